/*
 * Runs the Hermes launch discovery model over a temporary home with a scripted checker, and the
 * migration of older Hermes bots over a real store. The model tests scan first, take the
 * launchable installations, pass them to setUp, and then compare the run's stages with what the
 * agent store and the launch store hold. Rig ties these together: both stores share one in-memory
 * UserDefaults, and the profile listing and checker are kept at hand so that a test can hold a
 * scan or make a home fail.
 */
#include "BackendError.h"
#include "DiscoveryTestSupport.h"
#include "GatewayAgentRoster.h"
#include "GatewayAgentStore.h"
#include "HermesLaunchChecker.h"
#include "HermesLaunchDiscoveryModel.h"
#include "HermesLaunchStore.h"
#include "HermesMigration.h"
#include "InMemoryCredentialStore.h"

#include "foundation/system/Log.h"

#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace nemba;
using namespace nemba::test;

namespace {

// Counts the scans (each asks it once) and lets the folder be read.
class CountingProfiles final : public HermesProfileListing
{
public:
    // Counts before it waits, so a held scan is already in the count. Returning nothing leaves the
    // scanner to find the profiles in the folder, which is where "alpha" and "beta" come from. The
    // wait ends after 30,000 sleeps of a millisecond, about 30 seconds, so a test that never lets
    // go can't hang for good.
    std::optional<QStringList> profiles() const override
    {
        ++asked;
        // Held, the scan stays in flight until the test lets it go.
        for (int waited = 0; held && waited < 30'000; ++waited)
            QThread::msleep(1);
        return std::nullopt;
    }
    // Atomic, because the scan runs beside the test's thread, which reads it; mutable, because
    // profiles() is const.
    mutable std::atomic<int> asked = 0;
    std::atomic<bool> held = false;
};

// Fails the homes it is told to, as the gateway would.
class ScriptedChecker final : public HermesLaunchChecking
{
public:
    // Keyed by the home's local path, just as check receives it. An exception_ptr can be thrown
    // again for each check of that home.
    QHash<QString, std::exception_ptr> failures;
    // How each home is reached; started unless named.
    QHash<QString, HermesGatewayRoad> roads;
    QStringList checked;

    // The road is reported before the failure is thrown, so a home that fails has still said how
    // it was reached. The arguments are taken by value, so the coroutine holds its own copies.
    QCoro::Task<> check(QString executable, QString home, std::function<void(HermesGatewayRoad)> reached) override
    {
        checked.append(home);
        // Follows the interpreter link, so this also checks that the fake it points to is there
        // and may be run.
        EXPECT_TRUE(QFileInfo(executable).isExecutable());
        if (reached)
            reached(roads.value(home, HermesGatewayRoad::started));
        if (const auto failure = failures.constFind(home); failure != failures.cend())
            std::rethrow_exception(*failure);
        // Makes the function a coroutine: an exception thrown above is kept in the task and
        // reaches whoever awaits it.
        co_return;
    }
};

// Members are built in the order they are declared, and later ones use earlier ones: store needs
// defaults and agentStates, roster needs store, launches needs defaults. Changing the order would
// hand out objects that are not built yet.
struct Rig
{
    HermesHome home;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    QTemporaryDir agentStates;
    GatewayAgentStore store{*defaults, std::make_shared<InMemoryCredentialStore>(), agentStates.path()};
    StoreRoster roster{store};
    HermesLaunchStore launches{*defaults};
    std::shared_ptr<CountingProfiles> profiles = std::make_shared<CountingProfiles>();
    std::shared_ptr<ScriptedChecker> checker = std::make_shared<ScriptedChecker>();

    Rig()
    {
        // Three installations result: the root itself, "alpha" and "beta", all with the same
        // interpreter.
        home.addMarker();
        home.addProfile("alpha");
        home.addProfile("beta");
        home.linkInterpreter();
    }

    // HERMES_HOME names the temporary root and the user's home is a folder nobody creates, so a
    // Hermes on the machine stays out of the test. The model works on the rig's stores; create the
    // rig first so that it lives longer.
    std::unique_ptr<HermesLaunchDiscoveryModel> model()
    {
        HermesInstallationScanner scanner(HermesLocation::fromEnvironment({{"HERMES_HOME", home.root()}}, home.outside("user")),
                                          HermesCommand{home.outside("user"), {}}, profiles);
        return std::make_unique<HermesLaunchDiscoveryModel>(roster, scanner, launches, checker);
    }
};

// An installation without a profile is the root, shown as "(home)".
QStringList profilesOf(const QList<HermesTUIInstallation> &installations)
{
    QStringList names;
    for (const HermesTUIInstallation &installation : installations)
        names.append(installation.profile.value_or("(home)"));
    return names;
}

} // namespace

TEST(HermesLaunchDiscoveryModel, ScansAtOnceShareOneScanAndACancelledQuietOneDropsItsResult)
{
    Rig rig;
    const auto model = rig.model();
    // Cancelled before the scan begins. The scan still asks the listing once; only its result is
    // dropped.
    const CancellationToken cancelled = CancellationToken::create();
    cancelled.cancel();
    runSync(model->scan(true, cancelled));
    EXPECT_EQ(rig.profiles->asked, 1);
    EXPECT_TRUE(model->candidates().isEmpty()) << "a cancelled quiet scan publishes nothing";

    // Set before both calls, so that the first scan can't end before the second is asked for. The
    // count then goes from 1 to 2, not 3.
    rig.profiles->held = true;
    const auto first = observe(model->scan(false));
    const auto second = observe(model->scan(false));
    EXPECT_TRUE(model->isScanning());
    rig.profiles->held = false;
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(rig.profiles->asked, 2) << "the second caller joined the first scan";
    EXPECT_FALSE(model->isScanning());
    EXPECT_EQ(profilesOf(model->candidates()), (QStringList{"(home)", "alpha", "beta"}));
}

// One home of three fails its check. The other two still become agents with launch records, and
// the failed one stays on offer.
TEST(HermesLaunchDiscoveryModel, SetsUpWhatStartsAndNoLongerOffersIt)
{
    Rig rig;
    // Keyed by the profile's folder; the text expected in issues() is this error's message after
    // the name "Beta".
    rig.checker->failures.insert(rig.home.profile("beta"),
                                 std::make_exception_ptr(BackendError::notConfigured(QStringLiteral("Hermes"))));
    const auto model = rig.model();
    runSync(model->scan(false));
    const QList<HermesTUIInstallation> chosen = model->launchableInstallations();
    ASSERT_EQ(chosen.size(), 3);

    model->setRun(HermesLaunchDiscovering::startingRun(chosen));
    runSync(model->setUp(chosen, {}));

    ASSERT_TRUE(model->run());
    const SetupRun &run = *model->run();
    ASSERT_EQ(run.stages.size(), 2);
    EXPECT_EQ(run.stages[0].label(), "Starting gateway");
    // Three homes were chosen and one failed, which makes the stage partial and not failed, so
    // "Adding bots" still runs for the other two.
    EXPECT_EQ(run.stages[0].status,
              (GatewaySetupStageStatus{GatewaySetupStageStatus::Kind::partial, QStringLiteral("1 of 3 could not be set up")}));
    EXPECT_EQ(run.stages[1].label(), "Adding bots");
    EXPECT_EQ(run.stages[1].status.kind, GatewaySetupStageStatus::Kind::done);
    EXPECT_EQ(run.issues(), QStringList{"Beta: No model provider is configured. Add one in Hermes, then try again."});
    EXPECT_FALSE(model->isSettingUp());

    const QList<GatewayAgent> agents = rig.store.agents();
    ASSERT_EQ(agents.size(), 2);
    EXPECT_EQ(agents[0].name, "Hermes");
    EXPECT_EQ(agents[0].memoryNamespace, "hermes-launch-default");
    EXPECT_EQ(agents[1].name, "Alpha");
    EXPECT_EQ(agents[1].memoryNamespace, "hermes-launch-alpha");
    for (const GatewayAgent &agent : agents) {
        EXPECT_EQ(agent.kind, "hermes");
        // No address is stored: the launch record, found by the agent's id, holds the interpreter
        // and the home instead.
        EXPECT_EQ(agent.url, "");
        EXPECT_EQ(agent.strengths, HermesLaunchDiscoveryModel::strengths);
    }
    EXPECT_EQ(rig.launches.launch(agents[0].id), (HermesLaunch{rig.home.interpreter(), rig.home.root()}));
    EXPECT_EQ(rig.launches.launch(agents[1].id), (HermesLaunch{rig.home.interpreter(), rig.home.profile("alpha")}));
    // The closing scan: only the one that failed is still offered.
    EXPECT_EQ(profilesOf(model->launchableInstallations()), QStringList{"beta"});
}

// The check's row says what is done: a home a gateway serves already is
// attached to, and nothing is started for it.
TEST(HermesLaunchDiscoveryModel, TheCheckRowSaysAttachingWhileEveryHomeIsServedAlready)
{
    using Road = HermesGatewayRoad;
    // roads gives the answer for each chosen home in order; labels is what the first stage reads
    // over time, with repeats in a row left out.
    struct Case
    {
        QList<Road> roads;
        QStringList labels;
    };
    // In the second case the row begins with "Starting gateway", changes when the first home turns
    // out to be attached, and changes back when the second had to be started. Standard streams
    // don't count as attached, so the third case never changes.
    const QList<Case> cases{
        {{Road::attached, Road::attached}, {"Starting gateway", "Attaching to running gateway"}},
        {{Road::attached, Road::started}, {"Starting gateway", "Attaching to running gateway", "Starting gateway"}},
        {{Road::standardStreams}, {"Starting gateway"}},
    };
    for (const Case &row : cases) {
        Rig rig;
        const auto model = rig.model();
        runSync(model->scan(false));
        // Takes as many installations as the case has roads, so the two lists can be matched by
        // index.
        const QList<HermesTUIInstallation> chosen = model->launchableInstallations().mid(0, row.roads.size());
        for (qsizetype i = 0; i < chosen.size(); ++i)
            rig.checker->roads.insert(chosen.at(i).home.toLocalFile(), row.roads.at(i));
        QStringList labels;
        // Connected after the scan and before setUp, so that it follows the whole run. There is no
        // run until setUp makes one, hence the first check.
        QObject::connect(model.get(), &DiscoveryModel::changed, [&] {
            if (model->run() && (labels.isEmpty() || labels.constLast() != model->run()->stages[0].label()))
                labels.append(model->run()->stages[0].label());
        });
        runSync(model->setUp(chosen, {}));
        EXPECT_EQ(labels, row.labels);
        EXPECT_EQ(model->run()->stages[0].status.kind, GatewaySetupStageStatus::Kind::done);
    }
}

// Leaves out the root with mid(1), so "alpha" and "beta" are chosen and both fail.
TEST(HermesLaunchDiscoveryModel, WhenEveryCheckFailsNothingIsAddedAndLaterStagesAreSkipped)
{
    Rig rig;
    const auto model = rig.model();
    runSync(model->scan(false));
    const QList<HermesTUIInstallation> chosen = model->launchableInstallations().mid(1);
    for (const HermesTUIInstallation &installation : chosen)
        rig.checker->failures.insert(installation.home.toLocalFile(),
                                     std::make_exception_ptr(BackendError::unreachable("Enter a Hermes home Nemba can find.")));
    runSync(model->setUp(chosen, {}));
    const SetupRun &run = *model->run();
    // When nothing passes, the stage gives the first failure with its name, here Alpha's, in place
    // of a count such as "1 of 3". The next stage has nothing to work on and is marked as skipped.
    EXPECT_EQ(run.stages[0].status, (GatewaySetupStageStatus{GatewaySetupStageStatus::Kind::failed,
                                                             QStringLiteral("Alpha: Enter a Hermes home Nemba can find.")}));
    EXPECT_EQ(run.stages[1].status,
              (GatewaySetupStageStatus{GatewaySetupStageStatus::Kind::failed, QStringLiteral("Skipped")}));
    EXPECT_TRUE(rig.store.agents().isEmpty());
    EXPECT_TRUE(rig.launches.botIDs().isEmpty());

    // Nothing happens for an empty list.
    runSync(model->setUp({}, {}));
    EXPECT_EQ(*model->run(), run);
}

// Two agents take two of the three homes in different ways, which leaves only the root on offer.
TEST(HermesLaunchDiscoveryModel, AHomeIsTakenByItsNamespaceOrByARecordNamingIt)
{
    Rig rig;
    ASSERT_TRUE(QFile::link(rig.home.root(), rig.home.outside("link")));
    // Its namespace matches no profile, so only the launch record saved under "r" can tie it to
    // "alpha".
    GatewayAgent byRecord{"r", "hermes", "Old", "", "", "hermes-launch-something-else", std::nullopt, std::nullopt};
    rig.store.add(byRecord, QString());
    // The path goes through a link and ends in a slash. As text it differs from the profile's
    // path, so the match has to be made on the folder it leads to.
    rig.launches.save(rig.home.interpreter(), rig.home.outside("link") + "/profiles/alpha/", "r");
    // Has no launch record; the "beta" at the end of its namespace is enough.
    GatewayAgent byNamespace{"n", "hermes", "Beta", "", "", "hermes-launch-beta", std::nullopt, std::nullopt};
    rig.store.add(byNamespace, QString());
    const auto model = rig.model();
    runSync(model->scan(false));
    EXPECT_EQ(profilesOf(model->launchableInstallations()), QStringList{"(home)"});
}

// Each row is one agent before and after the migration. Those that qualify get a "hermes-launch-"
// namespace, an empty URL and a launch record; the rest must come out unchanged.
TEST(HermesMigration, MovesOlderHermesBotsToLaunchRecords)
{
    Rig rig;
    rig.home.addProfile("gamma"); // no record yet, migrated from its folder
    // A complete record for an agent whose profile folder does not exist. It must be used as it
    // is, so "kept" moves although "gone" can't be found.
    rig.launches.save("/opt/python", "/recorded/home", "kept");
    // A record that can't be read, for an agent whose profile "beta" does exist. The agent is left
    // alone and not given a new record over the old one.
    rig.defaults->set("hermes.launch.unreadable", QByteArray(R"({"version":2})"));
    struct Case
    {
        const char *id;
        const char *kind;
        const char *memoryNamespace;
        const char *namespaceAfter; // the same when the agent stays
        QString homeAfter;          // empty: no record
    };
    // What follows "hermes-local-" names the profile, with "default" for the root. Nothing after
    // it, a missing folder or a capital letter as in "Alpha" leaves the agent as it was, and so
    // does a kind other than "hermes". "new" already has the newer prefix, so it gets no record
    // even though its folder exists.
    const QList<Case> cases{
        {"work", "hermes", "hermes-local-alpha", "hermes-launch-alpha", rig.home.profile("alpha")},
        {"root", "hermes", "hermes-local-default", "hermes-launch-default", rig.home.root()},
        {"kept", "hermes", "hermes-local-gone", "hermes-launch-gone", "/recorded/home"},
        {"empty", "hermes", "hermes-local-", "hermes-local-", ""},
        {"missing", "hermes", "hermes-local-nope", "hermes-local-nope", ""},
        {"invalid", "hermes", "hermes-local-Alpha", "hermes-local-Alpha", ""},
        {"unreadable", "hermes", "hermes-local-beta", "hermes-local-beta", ""},
        {"other", "omp", "hermes-local-alpha", "hermes-local-alpha", ""},
        {"new", "hermes", "hermes-launch-gamma", "hermes-launch-gamma", ""},
    };
    for (const Case &row : cases)
        rig.store.add({row.id, row.kind, row.id, "http://user:pw@127.0.0.1:8642", "", row.memoryNamespace, std::nullopt,
                       std::nullopt},
                      QString());

    QMutex mutex;
    QStringList lines;
    // The sink holds references to mutex and lines, so it has to be taken out again before they
    // go. The lock is there because messages may come from other threads.
    LogForwarding::install([&](LogLevel, const char *category, const QString &message) {
        QMutexLocker lock(&mutex);
        lines.append(QString::fromUtf8(category) + ": " + message);
    });
    migrateHermesAgents(rig.store, rig.launches,
                        HermesLocation::fromEnvironment({{"HERMES_HOME", rig.home.root()}}, rig.home.outside("user")));
    LogForwarding::install({});

    for (const Case &row : cases) {
        SCOPED_TRACE(row.id);
        const std::optional<GatewayAgent> agent = rig.store.agent(row.id);
        ASSERT_TRUE(agent);
        EXPECT_EQ(agent->memoryNamespace, row.namespaceAfter);
        // Worked out from the table: the namespace changes exactly for the rows that migrate, and
        // only those lose their URL.
        const bool migrated = QString(row.namespaceAfter) != QString(row.memoryNamespace);
        EXPECT_EQ(agent->url, migrated ? "" : "http://user:pw@127.0.0.1:8642");
        const std::optional<HermesLaunch> launch = rig.launches.launch(row.id);
        // A missing record reads as a null string, which compares equal to the empty homeAfter.
        EXPECT_EQ(launch ? launch->home : QString(), row.homeAfter);
    }
    EXPECT_EQ(rig.launches.launch("kept"), (HermesLaunch{"/opt/python", "/recorded/home"})) << "a complete record stays";
    EXPECT_EQ(rig.launches.launch("work")->executable, rig.home.interpreter());
    QMutexLocker lock(&mutex);
    const QStringList migration = lines.filter("hermes-migration");
    // One line for each agent moved, in roster order: "work", "root" and "kept". The rows left
    // alone write none in this category.
    ASSERT_EQ(migration.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(migration[0].startsWith("com.quellbrook.nemba.hermes-migration: migrated hermes agent work from "));
    EXPECT_TRUE(migration[0].endsWith(" to " + rig.home.profile("alpha")));
    EXPECT_FALSE(migration[0].contains("pw")) << "the former URL is scrubbed";
    EXPECT_TRUE(migration[2].endsWith(" to /recorded/home"));
}

// A roster that can't be read must not be taken for an empty one, since saving over it would lose
// the bots it holds.
TEST(HermesMigration, AnIncompleteRosterChangesNothing)
{
    HermesHome home;
    home.addProfile("alpha");
    home.linkInterpreter();
    const std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    defaults->set(GatewayAgentStore::defaultsKey, QByteArray("not a roster"));
    QTemporaryDir states;
    GatewayAgentStore store(*defaults, std::make_shared<InMemoryCredentialStore>(), states.path());
    // Makes sure that the bytes above really leave the store incomplete; otherwise the checks
    // below would prove nothing.
    ASSERT_FALSE(store.isComplete());
    HermesLaunchStore launches(*defaults);
    migrateHermesAgents(store, launches, HermesLocation::fromEnvironment({{"HERMES_HOME", home.root()}}, "/home/u"));
    EXPECT_TRUE(launches.botIDs().isEmpty());
    // Compares the stored bytes themselves, so that a rewrite of the roster would show too.
    EXPECT_EQ(defaults->data(GatewayAgentStore::defaultsKey), QByteArray("not a roster"));
}
