/*
 * Drives OmpDiscoveryModel through scan and setUp and checks what ends up in its run, in the agent
 * store and in the launch store. The rig links a fake omp into a temporary folder and points the
 * scanner there, or takes a stubbed scan that the test can hold back. A scan sorts installations
 * by whether they gave a version. setUp then turns the usable ones into saved bots with launch
 * records and notes the others as failures in the run, which later calls continue.
 */
#include "DiscoveryTestSupport.h"
#include "InMemoryCredentialStore.h"
#include "OmpDiscoveryModel.h"
#include "OmpLaunch.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace nemba;
using namespace nemba::test;

namespace {

using Kind = GatewaySetupStageStatus::Kind;

struct OmpRig
{
    // Members are built in this order and destroyed in reverse: the store needs the folder's path
    // and the defaults, the roster needs the store, and the launches share the same defaults.
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    GatewayAgentStore store{*defaults, std::make_shared<InMemoryCredentialStore>(), folder.filePath("agents")};
    StoreRoster roster{store};
    OmpLaunchStore launches{*defaults};

    [[nodiscard]] QString bin() const { return folder.filePath("bin"); }
    [[nodiscard]] QString omp() const { return folder.filePath("bin/omp"); }

    // The fake omp as "omp" in a bin folder of PATH, answering "--version" as `mode` says.
    void installOmp(const std::optional<QByteArray> &mode)
    {
        QDir().mkpath(bin());
        ASSERT_TRUE(QFile::link(QStringLiteral(NEMBA_FAKE_OMP), omp()));
        // An empty QByteArray still writes the file, and only std::nullopt leaves it out; the
        // silent omp below depends on that difference.
        if (mode)
            writeText(folder.filePath("bin/fake-omp-version"), *mode);
    }

    std::unique_ptr<OmpDiscoveryModel> model(OmpInstallationScanner scanner = {})
    {
        // A stubbed scanner is passed on untouched. Otherwise home and PATH both point into the
        // temporary folder instead of the machine's own.
        if (!scanner.stubbedScan) {
            scanner.home = folder.filePath("home");
            scanner.environment = {{"PATH", bin()}};
        }
        return std::make_unique<OmpDiscoveryModel>(roster, std::move(scanner), launches);
    }
};

} // namespace

TEST(OmpDiscoveryModel, ScansAtOnceShareOneTaskAndACancelledQuietOneDropsItsResult)
{
    OmpRig rig;
    // Atomic because the stub loops on held while the test body changes it, so the two must run on
    // different threads.
    std::atomic<int> scans = 0;
    std::atomic<bool> held = false;
    OmpInstallationScanner scanner;
    scanner.stubbedScan = [&]() -> std::optional<OmpInstallation> {
        ++scans;
        // At most 30,000 sleeps of 1 ms, so a failing test ends after roughly half a minute
        // instead of hanging.
        for (int waited = 0; held && waited < 30'000; ++waited)
            QThread::msleep(1);
        return OmpInstallation{"/x/omp", std::nullopt};
    };
    const auto model = rig.model(scanner);
    const CancellationToken cancelled = CancellationToken::create();
    cancelled.cancel();
    runSync(model->scan(true, cancelled));
    EXPECT_TRUE(model->candidates().isEmpty()) << "a cancelled quiet scan publishes nothing";

    // Set only now, since the cancelled scan above would otherwise have waited in the stub too.
    // Holding the stub keeps the first scan running while the second caller arrives.
    held = true;
    const auto quiet = observe(model->scan(true));
    const auto visible = observe(model->scan(false));
    EXPECT_TRUE(model->isScanning());
    held = false;
    ASSERT_TRUE(waitUntil([&] { return quiet->done && visible->done; }));
    // One call for the cancelled scan, which ran but published nothing, and one shared by both
    // callers. A third would mean the visible scan had started its own.
    EXPECT_EQ(scans, 2) << "the second caller joined the first scan";
    EXPECT_FALSE(model->isScanning());
    EXPECT_EQ(model->candidates(), (QList<OmpInstallation>{{"/x/omp", std::nullopt}}));
    EXPECT_EQ(model->unansweredInstallations(), model->candidates());
    EXPECT_TRUE(model->usableInstallations().isEmpty());
}

TEST(OmpDiscoveryModel, ASilentOmpIsNotAddedAndFailsWithItsReason)
{
    OmpRig rig;
    rig.installOmp(QByteArray());
    const auto model = rig.model();
    runSync(model->scan(false));
    ASSERT_EQ(model->unansweredInstallations(), (QList<OmpInstallation>{{rig.omp(), std::nullopt}}));

    // The installation without a version is passed on deliberately: setUp itself has to refuse it,
    // not just the list it came from.
    runSync(model->setUp(model->unansweredInstallations(), QUrl::fromLocalFile(rig.folder.path()), {}));
    ASSERT_TRUE(model->run());
    ASSERT_EQ(model->run()->stages.size(), 1);
    EXPECT_EQ(model->run()->stages[0].label(), "Adding bots");
    EXPECT_EQ(model->run()->stages[0].status,
              (GatewaySetupStageStatus{Kind::failed, QStringLiteral("OMP: omp did not answer --version here.")}));
    EXPECT_TRUE(rig.store.agents().isEmpty());
    EXPECT_TRUE(rig.launches.botIDs().isEmpty());
    EXPECT_FALSE(model->isSettingUp());
}

TEST(OmpDiscoveryModel, AnAnsweringOmpBecomesABotNamedByItsProjectFolderWithItsLaunchRecord)
{
    OmpRig rig;
    rig.installOmp(QByteArray("omp 14.2.0\n"));
    const QString site = rig.folder.filePath("site");
    QDir().mkpath(site);
    const auto model = rig.model();
    runSync(model->scan(false));
    const QList<OmpInstallation> chosen = model->usableInstallations();
    ASSERT_EQ(chosen, (QList<OmpInstallation>{{rig.omp(), QStringLiteral("omp 14.2.0")}}));

    // The sheet's fresh run, without labels: continued and named.
    model->setRun(SetupRun::starting({rig.omp()}, {"connect"}));
    // The trailing slash is there to be dropped: the launch record below must hold the path
    // without it, and the name its last part.
    runSync(model->setUp(chosen, QUrl::fromLocalFile(site + "/"), {}));
    EXPECT_EQ(model->run()->stages[0].label(), "Adding bots");
    EXPECT_EQ(model->run()->stages[0].status, (GatewaySetupStageStatus{Kind::done, std::nullopt}));
    const QList<GatewayAgent> agents = rig.store.agents();
    ASSERT_EQ(agents.size(), 1);
    const GatewayAgent &bot = agents[0];
    EXPECT_EQ(bot.name, QStringLiteral("OMP \u2014 site"));
    EXPECT_EQ(bot.kind, "omp");
    EXPECT_EQ(bot.url, "");
    EXPECT_EQ(bot.strengths, OmpDiscoveryModel::strengths);
    EXPECT_EQ(bot.memoryNamespace, "omp-launch-" + bot.id);
    // 36 characters is a UUID in text form without braces, 32 digits and 4 hyphens; the letters
    // must be upper case.
    EXPECT_EQ(bot.id, bot.id.toUpper());
    EXPECT_EQ(bot.id.size(), 36);
    EXPECT_EQ(rig.launches.launch(bot.id), (OmpLaunch{rig.omp(), site}));
    EXPECT_EQ(model->candidates(), chosen) << "a fresh scan followed";
}

TEST(OmpDiscoveryModel, AContinuedRunDoesNotRetryItsFailuresAndCountsThem)
{
    OmpRig rig;
    // None of these paths exist and no scan runs first, so the outcome rests on the versions
    // passed in: "1" and "3" succeed, the missing one fails.
    const QList<OmpInstallation> chosen{{"/a/omp", "1"}, {"/b/omp", std::nullopt}, {"/c/omp", "3"}};
    const auto model = rig.model();
    runSync(model->setUp(chosen, QUrl::fromLocalFile("/work/p"), {}));
    EXPECT_EQ(model->run()->stages[0].status,
              (GatewaySetupStageStatus{Kind::partial, QStringLiteral("1 of 3 could not be set up")}));
    EXPECT_EQ(model->run()->issues(), QStringList{"OMP: omp did not answer --version here."});
    EXPECT_EQ(rig.store.agents().size(), 2);

    // The same installations again: only those without a failure are set up again.
    runSync(model->setUp(chosen, QUrl::fromLocalFile("/work/p"), {}));
    // 2 bots from the first call plus 2 more for /a/omp and /c/omp. Installations that succeeded
    // are added again, while /b/omp keeps its single recorded failure.
    EXPECT_EQ(rig.store.agents().size(), 4);
    EXPECT_EQ(model->run()->failures.size(), 1);
}

TEST(OmpDiscoveryModel, TheWorkingFolderAndNameComeFromTheStandardisedFolder)
{
    struct Case
    {
        const char *folder;
        const char *working;
        const char *name;
    };
    // Dots are resolved in the text of the path: "/work/./a/../site" loses "." and "a/..". The
    // root has no last part to name the bot after, so it stays plain "OMP".
    const Case cases[] = {
        {"/work/site/", "/work/site", "OMP \u2014 site"},
        {"/work/./a/../site", "/work/site", "OMP \u2014 site"},
        {"/", "/", "OMP"},
        {"/work/my project", "/work/my project", "OMP \u2014 my project"},
    };
    for (const Case &c : cases) {
        const QUrl url = QUrl::fromLocalFile(QString::fromUtf8(c.folder));
        EXPECT_EQ(OmpDiscoveryModel::workingFolder(url), QString::fromUtf8(c.working)) << c.folder;
        EXPECT_EQ(OmpDiscoveryModel::agentName(url), QString::fromUtf8(c.name)) << c.folder;
    }
}
