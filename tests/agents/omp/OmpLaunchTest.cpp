/*
 * Covers the way from a stored launch record to a process omp can be started with, and the search
 * for an installed omp. OmpLaunchStore reads and writes the record in the defaults, OmpLaunch
 * turns it into a process target for one bot, and OmpInstallationScanner finds the executable and
 * asks its version. Launch and scanner meet in the search path, which the target hands to omp as
 * PATH. The tests work in a temporary folder with its own home and in-memory defaults, but the
 * scanner also looks in the machine's standard folders, so some checks allow for what is there.
 */
#include "OmpBackendHarness.h"
#include "OmpInstallationScanner.h"
#include "OmpLaunch.h"

#include "BackendError.h"
#include "ResponsesTransportError.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Gives each test a fresh folder, home and store. The state root is named but not created, because
// making the folders below it is the work of processTarget.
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

    // Paths are relative to the temporary folder, so "home/..." lands in the home the scanner is
    // given.
    QString makeFolder(const QString &relative) const
    {
        const QString path = QDir(dir.path()).filePath(relative);
        QDir().mkpath(path);
        return path;
    }

    // Writes the bytes past the store, which lets a test plant records that save would not
    // produce.
    void keep(const QString &botID, const QByteArray &json)
    {
        defaults->set(OmpLaunchStore::keyPrefix + botID, json);
    }

    QTemporaryDir dir;
    QString home;
    OmpLaunchPlaces places;
    // Declared before the store, which is built on it, so it is also destroyed after it.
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
    // A missing version is accepted, and so is a missing folder. A newer version, a missing
    // executable or a value of the wrong type makes the whole record unreadable, which gives
    // nullopt and no exception.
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
    // The record itself is good; the bot id with ".." in it is what is refused.
    keep(QStringLiteral("a..b"), R"({"executable":"/bin/omp"})");
    EXPECT_EQ(store.launch(QStringLiteral("a..b")), std::nullopt);
}

TEST_F(OmpLaunchTest, TheTargetRunsOmpInItsRpcModeWithPathAlone)
{
    const QString project = makeFolder(QStringLiteral("project"));
    // The bot's own folder. Its sessions stay here even when the bot works in a chosen project
    // folder.
    const QString state = QDir(places.stateRoot).filePath(QStringLiteral("ada"));
    struct Case
    {
        const char *name;
        std::optional<QString> workingDirectory;
        QStringList arguments;
        QString folder;
    };
    // A chosen folder replaces the workspace in --cwd and as working directory, and adds
    // --allow-home; the session folder is the same in both cases.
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
        // Compares the full list of keys, so one more variable passed on to omp would fail here.
        EXPECT_EQ(target.environment.keys(), QStringList{QStringLiteral("PATH")}) << c.name;
        // omp gets the scanner's search path, which may hold more folders than the PATH in places.
        EXPECT_EQ(target.environment.value(QStringLiteral("PATH")),
                  (OmpInstallationScanner{home, places.environment}.searchPath()))
            << c.name;
        EXPECT_TRUE(target.environment.value(QStringLiteral("PATH")).startsWith(QStringLiteral("/usr/bin"))) << c.name;
        EXPECT_TRUE(target.unsetEnvironment.isEmpty()) << c.name;
        EXPECT_EQ(target.workingDirectory, c.folder) << c.name;
        // Nothing in the test makes this folder; processTarget does.
        EXPECT_TRUE(QFileInfo(state + QStringLiteral("/sessions")).isDir()) << c.name;
    }
}

TEST_F(OmpLaunchTest, LaunchFailuresNameWhatIsMissing)
{
    const QString notExecutable = dir.filePath(QStringLiteral("omp"));
    // Opening for writing creates an empty file, which has no execute permission.
    QFile(notExecutable).open(QIODevice::WriteOnly);
    const QString gone = dir.filePath(QStringLiteral("deleted"));
    // Returns the text of the error, or an empty string if nothing was thrown, so a launch that
    // succeeds by mistake fails the comparison.
    const auto sentence = [&](const OmpLaunch &launch, const QString &botID = QStringLiteral("ada")) {
        try {
            (void)launch.processTarget(botID, places);
        } catch (...) {
            return describeError(std::current_exception());
        }
        return QString();
    };
    EXPECT_EQ(sentence({notExecutable, std::nullopt}), QStringLiteral("There is no omp at ") + notExecutable + QLatin1Char('.'));
    // A folder exists at this path, but it does not pass for an executable.
    EXPECT_EQ(sentence({dir.path(), std::nullopt}), QStringLiteral("There is no omp at ") + dir.path() + QLatin1Char('.'));
    // A project folder that is gone stops the launch; it does not fall back to the workspace.
    EXPECT_EQ(sentence({QStringLiteral(NEMBA_FAKE_OMP), gone}),
              QStringLiteral("The project folder ") + gone + QStringLiteral(" is gone."));
    // The state folders are made all the same.
    EXPECT_TRUE(QFileInfo(places.stateRoot + QStringLiteral("/ada/workspace")).isDir());
    // These ids do not name one folder directly below the state root, so they are refused as an
    // agent that is not configured.
    for (const char *id : {"", "../x", "a/b"}) {
        EXPECT_TRUE(sentence({QStringLiteral(NEMBA_FAKE_OMP), std::nullopt}, QString::fromUtf8(id))
                        .startsWith(QStringLiteral("nemba:agent_not_configured")))
            << id;
    }
    // From "OmpAgents", the id "../x" would lead to this path, so its absence shows that the
    // refusal came before any folder was made.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
}

TEST_F(OmpLaunchTest, TheSearchPathListsPathThenVersionManagersThenStandardFoldersOnceWhenPresent)
{
    const QString pathA = makeFolder(QStringLiteral("a"));
    const QString pathB = makeFolder(QStringLiteral("b"));
    const QString local = makeFolder(QStringLiteral("home/.local/bin"));
    const QString nvm = makeFolder(QStringLiteral("home/.nvm/versions/node/v20/bin"));
    // Both folders of the same node version count, and installation/bin comes before bin.
    const QString nvmInstall = makeFolder(QStringLiteral("home/.nvm/versions/node/v20/installation/bin"));
    const QString fnm = makeFolder(QStringLiteral("data/fnm/node-versions/v22/bin"));
    const QString volta = makeFolder(QStringLiteral("home/.volta/bin"));
    // Has no bin folder inside, so it must not appear in the result.
    makeFolder(QStringLiteral("home/.bun"));

    // PATH holds empty entries, a folder twice and one that does not exist. What remains is a, b
    // and .local/bin, each at its first place.
    OmpInstallationScanner scanner{home,
                                   {{QStringLiteral("PATH"), QStringLiteral(":") + pathA + QStringLiteral("::") + pathB
                                                                 + QLatin1Char(':') + pathA + QLatin1Char(':') + local
                                                                 + QStringLiteral(":/missing:")},
                                    {QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data"))}}};
    QStringList expected{pathA, pathB, local, nvmInstall, nvm, fnm, volta};
    // These depend on the machine, so just those present are expected, at the end and in this
    // order.
    for (const QString &standard : {QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin"),
                                    QStringLiteral("/usr/bin")}) {
        if (QFileInfo::exists(standard))
            expected.append(standard);
    }
    EXPECT_EQ(scanner.searchDirectories(), expected);
    EXPECT_EQ(scanner.searchPath(), expected.join(QLatin1Char(':')));

    // Without PATH the search starts with the version managers' folders.
    scanner.environment.remove(QStringLiteral("PATH"));
    // value(0) gives an empty string for an empty list, so that case would fail the check and not
    // crash.
    EXPECT_EQ(scanner.searchDirectories().value(0), nvmInstall);
}

// Makes the parent folders as well. Without permissions the file keeps those it was created with,
// so it is not executable. A failed ASSERT leaves this helper but not the test that called it.
void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Search order decides which omp is taken. Asking for the version comes after that and does not
// change the choice.
TEST_F(OmpLaunchTest, TheFirstExecutableOmpInSearchOrderIsTakenAndAskedItsVersion)
{
    // Passed over: a folder named omp, a file omp without execute permission.
    const QString withFolder = makeFolder(QStringLiteral("a"));
    makeFolder(QStringLiteral("a/omp"));
    const QString withPlainFile = makeFolder(QStringLiteral("b"));
    writeFile(withPlainFile + QStringLiteral("/omp"), "#!/bin/sh\necho plain\n");
    const QString withFake = makeFolder(QStringLiteral("c"));
    ASSERT_TRUE(QFile::link(QStringLiteral(NEMBA_FAKE_OMP), withFake + QStringLiteral("/omp")));
    // Found later than PATH, so not taken.
    const QString nvmBin = makeFolder(QStringLiteral("home/.nvm/versions/node/v22/bin"));
    ASSERT_TRUE(QFile::link(QStringLiteral(NEMBA_FAKE_OMP), nvmBin + QStringLiteral("/omp")));

    OmpInstallationScanner scanner{home, {{QStringLiteral("PATH"), withFolder + QLatin1Char(':') + withPlainFile
                                                                       + QLatin1Char(':') + withFake}}};
    EXPECT_EQ(scanner.locateExecutable(), withFake + QStringLiteral("/omp")) << "links are followed, not resolved";
    scanner.environment.remove(QStringLiteral("PATH"));
    EXPECT_EQ(scanner.locateExecutable(), nvmBin + QStringLiteral("/omp")) << "an nvm install without PATH";

    // A case without a version means that omp was found but gave no usable answer, not that it is
    // missing.
    struct Case
    {
        const char *name;
        std::optional<QByteArray> mode; // the fake's "fake-omp-version"; none: its own answer
        std::optional<QString> version;
    };
    // White space is cut at both ends but kept inside: "omp\n14.2\n" becomes "omp\n14.2". Empty
    // output, a failing exit and a run past the limit all give no version.
    const Case cases[] = {
        {"its own answer", std::nullopt, QStringLiteral("omp 0.0.0-fake")},
        {"a version and a line end", QByteArray("  omp 14.2.0\n"), QStringLiteral("omp 14.2.0")},
        {"two lines stay two lines", QByteArray("omp\n14.2\n"), QStringLiteral("omp\n14.2")},
        {"nothing", QByteArray(), std::nullopt},
        {"only white space", QByteArray(" \n\t\n"), std::nullopt},
        {"exit 1", QByteArray("exit 1"), std::nullopt},
        {"sleeping past the limit", QByteArray("hang"), std::nullopt},
    };
    // Lies beside the link through which the fake is started, not beside the fake itself.
    const QString modeFile = nvmBin + QStringLiteral("/fake-omp-version");
    for (const Case &c : cases) {
        // Removed each time, so that a case without a mode gets the fake's own answer and not that
        // of the case before.
        QFile::remove(modeFile);
        if (c.mode)
            writeFile(modeFile, *c.mode);
        // A short limit only where it is reached whatever the machine's speed.
        scanner.probeLimit = c.mode == "hang" ? Duration(std::chrono::milliseconds(300)) : Duration(std::chrono::seconds(30));
        EXPECT_EQ(scanner.probeVersion(nvmBin + QStringLiteral("/omp")), c.version) << c.name;
        const std::optional<OmpInstallation> found = scanner.scan();
        ASSERT_TRUE(found) << c.name;
        // An omp whose version is unknown still counts as an installation.
        EXPECT_EQ(*found, (OmpInstallation{nvmBin + QStringLiteral("/omp"), c.version})) << c.name;
    }
    // A path that does not exist gives nullopt as well, and no exception.
    EXPECT_EQ(scanner.probeVersion(dir.filePath(QStringLiteral("missing"))), std::nullopt);

    // Leaves the scanner an empty home and a PATH whose omp is a folder. The standard folders are
    // searched all the same, so the check is skipped on a machine that has an omp in one of the
    // two tested here.
    scanner.home = makeFolder(QStringLiteral("empty-home"));
    scanner.environment = {{QStringLiteral("PATH"), withFolder}};
    if (!QFileInfo(QStringLiteral("/usr/bin/omp")).exists() && !QFileInfo(QStringLiteral("/usr/local/bin/omp")).exists()) {
        EXPECT_EQ(scanner.scan(), std::nullopt) << "no omp anywhere";
    }
    // Once set, the stub answers in place of the whole search, whatever home and environment hold.
    scanner.stubbedScan = [] { return std::optional(OmpInstallation{QStringLiteral("/stub/omp"), std::nullopt}); };
    EXPECT_EQ(scanner.scan(), (OmpInstallation{QStringLiteral("/stub/omp"), std::nullopt}));
}

TEST_F(OmpLaunchTest, TheProbeGetsTheSearchPathAndNoColourAndItsErrorsAreNotRead)
{
    const QString bin = makeFolder(QStringLiteral("bin"));
    // The script complains on its error output and prints three variables on its standard output,
    // so the answer shows both what the probe passes on and which output it reads.
    writeFile(bin + QStringLiteral("/omp"),
              "#!/bin/sh\necho failing loudly >&2\nprintf '%s|%s|%s' \"$NO_COLOR\" \"$PATH\" \"$KEPT\"\n", executable);
    // NO_COLOR is "0" here and arrives as "1", so the probe overrides it. KEPT passes through
    // unchanged, whereas a launch target carries PATH alone.
    const OmpInstallationScanner scanner{
        home, {{QStringLiteral("PATH"), bin}, {QStringLiteral("NO_COLOR"), QStringLiteral("0")}, {QStringLiteral("KEPT"), QStringLiteral("k")}}};
    EXPECT_EQ(scanner.probeVersion(bin + QStringLiteral("/omp")),
              QStringLiteral("1|") + scanner.searchPath() + QStringLiteral("|k"));
}

// Each case puts one record in place, saves the same launch over it and checks what is stored
// afterwards.
TEST_F(OmpLaunchTest, SavingWritesThreeKeysKeepsUnknownOnesAndNeverReplacesWhatItCannotRead)
{
    const QString key = OmpLaunchStore::keyPrefix + QStringLiteral("bot");
    // Reads the record as an object, so the order of keys and the spacing do not matter; a missing
    // record gives an empty object.
    const auto stored = [&] { return QJsonDocument::fromJson(defaults->data(key).value_or(QByteArray())).object(); };
    struct Case
    {
        const char *name;
        std::optional<QByteArray> before;
        QJsonObject after; // empty: the stored bytes stay as they were
        bool throws = false;
    };
    const QJsonObject written{{"version", 2}, {"executable", "/bin/omp"}, {"workingDirectory", "/work"}};
    QJsonObject kept = written;
    kept.insert("colour", "teal");
    // An unknown key survives, and a record without a version gains one when its executable
    // changes. If the launch is already the same, the bytes are left alone, even without a
    // version. A record that cannot be read is kept, and save throws.
    const Case cases[] = {
        {"no record", std::nullopt, written},
        {"an older executable and an unknown key", R"({"version":2,"executable":"/old/omp","colour":"teal"})", kept},
        {"no version", R"({"executable":"/old/omp"})", written},
        {"the same launch, written otherwise", "{ \"workingDirectory\": \"/work\",\n \"executable\": \"/bin/omp\" }", {}},
        {"a newer version", R"({"version":3,"executable":"/old/omp"})", {}, true},
        {"a number for a path", R"({"version":2,"executable":7})", {}, true},
        {"not JSON", "omp", {}, true},
    };
    for (const Case &c : cases) {
        defaults->remove(key);
        if (c.before)
            defaults->set(key, *c.before);
        bool threw = false;
        try {
            store.save(QStringLiteral("/bin/omp"), QStringLiteral("/work"), QStringLiteral("bot"));
        } catch (const OmpLaunchError &error) {
            // An OmpLaunchError of another kind leaves this false and fails the case.
            threw = error.kind() == OmpLaunchError::Kind::unreadableRecord;
        }
        EXPECT_EQ(threw, c.throws) << c.name;
        if (c.after.isEmpty()) {
            // Compares bytes and not JSON, so a rewrite with the same meaning would be noticed.
            EXPECT_EQ(defaults->data(key), c.before) << c.name;
        } else {
            EXPECT_EQ(stored(), c.after) << c.name;
        }
    }
    defaults->remove(key);
    // Without a folder the launch reads back with nullopt, which stands for the bot's own
    // workspace.
    store.save(QStringLiteral("/bin/omp"), std::nullopt, QStringLiteral("bot"));
    EXPECT_EQ(store.launch(QStringLiteral("bot")), (OmpLaunch{QStringLiteral("/bin/omp"), std::nullopt}));
}

} // namespace
