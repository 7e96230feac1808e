#include "OmpBackendHarness.h"
#include "OmpInstallationScanner.h"
#include "OmpLaunch.h"

#include "BackendError.h"
#include "ResponsesTransportError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

class OmpLaunchTest : public ::testing::Test
{
protected:
    OmpLaunchTest()
        : defaults(UserDefaults::inMemory())
        , store(*defaults)
    {
        home = dir.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        places = {dir.filePath(QStringLiteral("OmpAgents")), home, {{QStringLiteral("PATH"), QStringLiteral("/usr/bin")}}};
    }

    QString makeFolder(const QString &relative) const
    {
        const QString path = QDir(dir.path()).filePath(relative);
        QDir().mkpath(path);
        return path;
    }

    void keep(const QString &botID, const QByteArray &json)
    {
        defaults->set(OmpLaunchStore::keyPrefix + botID, json);
    }

    QTemporaryDir dir;
    QString home;
    OmpLaunchPlaces places;
    std::unique_ptr<UserDefaults> defaults;
    OmpLaunchStore store;
};

TEST_F(OmpLaunchTest, RecordsAreReadLeniently)
{
    struct Case
    {
        const char *name;
        QByteArray stored;
        std::optional<OmpLaunch> launch;
    };
    const Case cases[] = {
        {"both fields", R"({"version":2,"executable":"/bin/omp","workingDirectory":"/work"})",
         OmpLaunch{QStringLiteral("/bin/omp"), QStringLiteral("/work")}},
        {"no version", R"({"executable":"/bin/omp"})", OmpLaunch{QStringLiteral("/bin/omp"), std::nullopt}},
        {"a newer version", R"({"version":3,"executable":"/bin/omp"})", std::nullopt},
        {"no executable", R"({"version":2,"workingDirectory":"/work"})", std::nullopt},
        {"a number for a path", R"({"version":2,"executable":7})", std::nullopt},
        {"not JSON", "omp", std::nullopt},
    };
    for (const Case &c : cases) {
        keep(QStringLiteral("bot"), c.stored);
        EXPECT_EQ(store.launch(QStringLiteral("bot")), c.launch) << c.name;
    }
    EXPECT_EQ(store.launch(QStringLiteral("nobody")), std::nullopt);
    keep(QStringLiteral("a..b"), R"({"executable":"/bin/omp"})");
    EXPECT_EQ(store.launch(QStringLiteral("a..b")), std::nullopt);
}

TEST_F(OmpLaunchTest, TheTargetRunsOmpInItsRpcModeWithPathAlone)
{
    const QString project = makeFolder(QStringLiteral("project"));
    const QString state = QDir(places.stateRoot).filePath(QStringLiteral("ada"));
    struct Case
    {
        const char *name;
        std::optional<QString> workingDirectory;
        QStringList arguments;
        QString folder;
    };
    const Case cases[] = {
        {"the bot's own workspace", std::nullopt,
         {QStringLiteral("--mode"), QStringLiteral("rpc"), QStringLiteral("--session-dir"), state + QStringLiteral("/sessions"),
          QStringLiteral("--cwd"), state + QStringLiteral("/workspace")},
         state + QStringLiteral("/workspace")},
        {"a chosen project folder", project,
         {QStringLiteral("--mode"), QStringLiteral("rpc"), QStringLiteral("--session-dir"), state + QStringLiteral("/sessions"),
          QStringLiteral("--cwd"), project, QStringLiteral("--allow-home")},
         project},
    };
    for (const Case &c : cases) {
        const BackendProcessTarget target =
            OmpLaunch{QStringLiteral(NEMBA_FAKE_OMP), c.workingDirectory}.processTarget(QStringLiteral("ada"), places);
        EXPECT_EQ(target.executable, QStringLiteral(NEMBA_FAKE_OMP)) << c.name;
        EXPECT_EQ(target.arguments, c.arguments) << c.name;
        EXPECT_EQ(target.environment.keys(), QStringList{QStringLiteral("PATH")}) << c.name;
        EXPECT_EQ(target.environment.value(QStringLiteral("PATH")),
                  (OmpInstallationScanner{home, places.environment}.searchPath()))
            << c.name;
        EXPECT_TRUE(target.environment.value(QStringLiteral("PATH")).startsWith(QStringLiteral("/usr/bin"))) << c.name;
        EXPECT_TRUE(target.unsetEnvironment.isEmpty()) << c.name;
        EXPECT_EQ(target.workingDirectory, c.folder) << c.name;
        EXPECT_TRUE(QFileInfo(state + QStringLiteral("/sessions")).isDir()) << c.name;
    }
}

TEST_F(OmpLaunchTest, LaunchFailuresNameWhatIsMissing)
{
    const QString notExecutable = dir.filePath(QStringLiteral("omp"));
    QFile(notExecutable).open(QIODevice::WriteOnly);
    const QString gone = dir.filePath(QStringLiteral("deleted"));
    const auto sentence = [&](const OmpLaunch &launch, const QString &botID = QStringLiteral("ada")) {
        try {
            (void)launch.processTarget(botID, places);
        } catch (...) {
            return describeError(std::current_exception());
        }
        return QString();
    };
    EXPECT_EQ(sentence({notExecutable, std::nullopt}), QStringLiteral("There is no omp at ") + notExecutable + QLatin1Char('.'));
    EXPECT_EQ(sentence({dir.path(), std::nullopt}), QStringLiteral("There is no omp at ") + dir.path() + QLatin1Char('.'));
    EXPECT_EQ(sentence({QStringLiteral(NEMBA_FAKE_OMP), gone}),
              QStringLiteral("The project folder ") + gone + QStringLiteral(" is gone."));
    // The state folders are made all the same.
    EXPECT_TRUE(QFileInfo(places.stateRoot + QStringLiteral("/ada/workspace")).isDir());
    for (const char *id : {"", "../x", "a/b"}) {
        EXPECT_TRUE(sentence({QStringLiteral(NEMBA_FAKE_OMP), std::nullopt}, QString::fromUtf8(id))
                        .startsWith(QStringLiteral("nemba:agent_not_configured")))
            << id;
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
}

TEST_F(OmpLaunchTest, TheSearchPathListsPathThenVersionManagersThenStandardFoldersOnceWhenPresent)
{
    const QString pathA = makeFolder(QStringLiteral("a"));
    const QString pathB = makeFolder(QStringLiteral("b"));
    const QString local = makeFolder(QStringLiteral("home/.local/bin"));
    const QString nvm = makeFolder(QStringLiteral("home/.nvm/versions/node/v20/bin"));
    const QString nvmInstall = makeFolder(QStringLiteral("home/.nvm/versions/node/v20/installation/bin"));
    const QString fnm = makeFolder(QStringLiteral("data/fnm/node-versions/v22/bin"));
    const QString volta = makeFolder(QStringLiteral("home/.volta/bin"));
    makeFolder(QStringLiteral("home/.bun"));

    OmpInstallationScanner scanner{home,
                                   {{QStringLiteral("PATH"), QStringLiteral(":") + pathA + QStringLiteral("::") + pathB
                                                                 + QLatin1Char(':') + pathA + QLatin1Char(':') + local
                                                                 + QStringLiteral(":/missing:")},
                                    {QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data"))}}};
    QStringList expected{pathA, pathB, local, nvmInstall, nvm, fnm, volta};
    for (const QString &standard : {QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin"),
                                    QStringLiteral("/usr/bin")}) {
        if (QFileInfo::exists(standard))
            expected.append(standard);
    }
    EXPECT_EQ(scanner.searchDirectories(), expected);
    EXPECT_EQ(scanner.searchPath(), expected.join(QLatin1Char(':')));

    // Without PATH the search starts with the version managers' folders.
    scanner.environment.remove(QStringLiteral("PATH"));
    EXPECT_EQ(scanner.searchDirectories().value(0), nvmInstall);
}

} // namespace
