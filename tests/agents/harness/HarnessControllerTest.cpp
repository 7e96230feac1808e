/*
 * Runs a HarnessController against helper processes, mostly a scripted fake program and in the
 * parameterised tests the real one too, and checks launch, readiness, restart, host tools and
 * shutdown. The fixture owns the stores, credentials and temporary folder that the controller
 * works on; a test adds agents, builds the controller, starts it, then polls with waitUntil
 * because the helpers run as separate processes. A test steers the fake through scenario.json in
 * the agent's folder and reads back what it saw from launch.json and answers.jsonl there. Where a
 * test hands over the ManualClock, restart and kill delays pass only when the test advances it.
 */
#include "HarnessController.h"

#include "FakeAnthropic.h"
#include "FakeHttpPlainResponses.h"
#include "FakeOpenAIAuth.h"
#include "GatewayAgentStore.h"
#include "HarnessAgentConfig.h"
#include "HarnessBackendRow.h"
#include "HostLocationProvider.h"
#include "InMemoryCredentialStore.h"
#include "LogCapture.h"
#include "NembaProviderStore.h"
#include "NembaResponsesService.h"
#include "ScopedResponsesTransport.h"
#include "TestSupport.h"
#include "foundation/async/Cancellation.h"
#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"
#include "records/NembaSessionCreate.h"
#include "records/ResponseCreate.h"
#include "records/ResponseInputItem.h"
#include "services/BackendSpawnCarrier.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>

using namespace nemba;
using namespace nemba::test;

namespace {

// Answers location requests from a script, one outcome per call; "hold"
// waits until the request is cancelled.
class ScriptedLocation final : public HostLocating
{
public:
    // Taken from the front, so the order in which requests arrive decides which of them gets which
    // outcome.
    QStringList outcomes;

    QCoro::Task<HostLocation> location(CancellationToken token) override
    {
        // An empty list acts as "hold", so a request the test did not plan for waits instead of
        // getting a made-up place.
        const QString outcome = outcomes.isEmpty() ? QStringLiteral("hold") : outcomes.takeFirst();
        if (outcome == QLatin1String("here"))
            co_return HostLocation{52.5, 13.4, 20.0};
        // A place without accuracy: the answer on the wire must then leave the accuracy key out.
        if (outcome == QLatin1String("vague"))
            co_return HostLocation{1.0, 2.0, std::nullopt};
        if (outcome == QLatin1String("denied"))
            throw HostLocationError(HostLocationError::Kind::denied);
        // Nothing completes this result with a value; the cancel callback fails it, which resumes
        // the co_await below with a CancellationError. Any word not matched above ends here as
        // well.
        AsyncResult<HostLocation> never;
        // Kept in a named local, so it lives in the coroutine frame for as long as the wait lasts.
        const CancellationRegistration registration =
            token.onCancel([never] { never.fail(std::make_exception_ptr(CancellationError())); });
        co_return co_await never;
    }
};

// Tells whether a process has ended, counting one that has exited but was not yet reaped by its
// parent. Signal 0 only asks whether the process can be signalled and sends nothing. Such an
// unreaped process still answers it, so the state letter in /proc has the last word.
bool isGone(qint64 pid)
{
    // Zero and negative numbers must not reach kill, where they address process groups: 0 would
    // mean the test's own group.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process may vanish between the two looks, so a stat file that cannot be opened also
    // means gone.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may hold spaces or brackets itself, so the state
    // is found from the last ')'. In "42 (a) b) Z 1" that is index 8, and the letter sits two
    // further on, at 10.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "Z";
}

// Gives each test its own folder, stores and credentials, so agents and secrets of one test do not
// show up in the next.
class HarnessControllerTest : public ::testing::Test
{
protected:
    HarnessControllerTest()
    {
        // Planted in the test's own environment, so the launch test can show that a helper does
        // not inherit it.
        qputenv("NEMBA_PRIVATE_TOKEN", "must-not-leak");
        // Stored before any agent exists, because addAgent reads the secret back under the same
        // account name. Only the ids "a" and "b" have one.
        credentials->write(QStringLiteral("secret-a"), GatewayAgentStore::secretAccount(QStringLiteral("a")));
        credentials->write(QStringLiteral("secret-b"), GatewayAgentStore::secretAccount(QStringLiteral("b")));
    }
    ~HarnessControllerTest() override
    {
        // Also reached when an assertion ended the test early, so its helpers are stopped even
        // then. A test may have reset the controller already, hence the check; others have called
        // stop themselves, so a second stop must do no harm.
        if (controller)
            controller->stop(std::chrono::seconds(2));
    }

    [[nodiscard]] QString agentsFolder() const { return folder.path() + QStringLiteral("/Agents"); }
    // Decides by the program path, so a test that changes the program has to do so before it calls
    // addAgent.
    [[nodiscard]] bool runsRealHelper() const { return program == QLatin1String(NEMBA_AGENT_HELPER); }

    // Adds an agent to the store and prepares its state folder. Without a runtime it becomes an
    // agent of another kind, one the controller has to leave alone. A scenario is meant for the
    // fake helper, which finds it as scenario.json in that folder.
    void addAgent(const QString &id, std::optional<QString> runtime = QStringLiteral("nemba"),
                  const QJsonObject &scenario = {})
    {
        GatewayAgent agent;
        agent.id = id;
        agent.kind = runtime ? QStringLiteral("nemba") : QStringLiteral("hermes");
        agent.name = id;
        agent.runtime = std::move(runtime);
        store.add(agent, credentials->read(GatewayAgentStore::secretAccount(id)));
        if (runsRealHelper()) {
            // What the bot's setup writes: the model it answers with.
            QDir().mkpath(agentsFolder() + QLatin1Char('/') + id);
            HarnessAgentConfig config;
            config.sessionDefaults.model = QStringLiteral("anthropic/claude-haiku-4-5");
            HarnessAgentConfig::write(config, agentsFolder() + QLatin1Char('/') + id + QStringLiteral("/config.json"));
        }
        // An empty scenario writes no file, which leaves the fake to its default behaviour.
        if (!scenario.isEmpty()) {
            QDir().mkpath(agentsFolder() + QLatin1Char('/') + id);
            QFile file(agentsFolder() + QLatin1Char('/') + id + QStringLiteral("/scenario.json"));
            // A failed ASSERT returns from this function only; the calling test carries on with
            // the failure recorded.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(scenario).toJson());
        }
    }

    // `helperFound`: whether the helper program is there to be run.
    void makeController(Clock *clock = nullptr, bool helperFound = true)
    {
        // The option is a callback that the controller may call long after this function has
        // returned, so the lambda holds its own copy of the path. An empty optional plays the part
        // of a helper that is not installed.
        const std::optional<QString> executable = helperFound ? std::optional<QString>(program) : std::nullopt;
        HarnessController::Options options;
        options.appVersion = QStringLiteral("2.0 (7)");
        options.executable = [executable] { return executable; };
        options.clock = clock;
        options.location = &location;
        controller = std::make_unique<HarnessController>(store, providers, options);
    }

    // Falls back to a default agent, so asking for an id the store does not know cannot trip over
    // an empty optional.
    [[nodiscard]] QString url(const QString &id) const { return store.agent(id).value_or(GatewayAgent()).url; }

    // Reads the arguments and environment that the fake helper recorded about its own launch. A
    // file that is absent or does not parse gives an empty object, so the test fails on the
    // missing values.
    [[nodiscard]] QJsonObject launchRecord(const QString &id) const
    {
        QFile file(agentsFolder() + QLatin1Char('/') + id + QStringLiteral("/launch.json"));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    // Reads the whole file anew on each call, so it can be polled while the helper still appends.
    // No file yet means no answers.
    [[nodiscard]] QList<QJsonObject> answers(const QString &id) const
    {
        QFile file(agentsFolder() + QLatin1Char('/') + id + QStringLiteral("/answers.jsonl"));
        QList<QJsonObject> lines;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                // The newline after the last answer leaves an empty piece: two answers split into
                // three parts, of which two are kept.
                if (!line.isEmpty())
                    lines.append(QJsonDocument::fromJson(line).object());
            }
        }
        return lines;
    }

    // Declared first because the stores below build their paths from it, and destroyed last so the
    // folder outlives them.
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Shared by both stores and written by the constructor, so agent secrets and provider keys
    // come from one place.
    std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();
    GatewayAgentStore store{*defaults, credentials, folder.path() + QStringLiteral("/Agents")};
    NembaProviderStore providers{folder.path() + QStringLiteral("/Providers"), credentials};
    ScriptedLocation location;
    ManualClock manualClock;
    // The helper program the controller runs.
    QString program = QStringLiteral(NEMBA_FAKE_HARNESS);
    // Must stay the last member: it is destroyed first, while the stores, the location source and
    // the clock that it was given by reference or pointer still exist.
    std::unique_ptr<HarnessController> controller;
};

struct HelperProgram
{
    // Becomes the end of the test's name, so gtest needs it unique and made of letters, digits or
    // underscores.
    const char *name;
    const char *path;
};

// The tests that hold for any helper program: the fake one and ours.
class AnyHelperTest : public HarnessControllerTest, public ::testing::WithParamInterface<HelperProgram>
{
protected:
    // Runs before the test body, so addAgent and makeController both see the chosen program.
    AnyHelperTest() { program = QString::fromUtf8(GetParam().path); }
};

// Builds one request line as a helper would send it. A null name or empty arguments leave the key
// out altogether, which is how a request without a name is made.
QJsonObject request(const char *id, const char *name, const QJsonObject &arguments = {})
{
    QJsonObject line{{"type", "host_tool.request"}, {"id", id}};
    if (name)
        line.insert("name", name);
    if (!arguments.isEmpty())
        line.insert("arguments", arguments);
    return line;
}

} // namespace

// Follows two built-in agents from launch to a published address and checks exactly what their
// processes were given. A third agent without a runtime must get neither process nor address.
TEST_F(HarnessControllerTest, EveryBuiltInAgentGetsAHelperWithOnlyItsOwnEnvironment)
{
    addAgent(QStringLiteral("a"), QStringLiteral("nemba"), QJsonObject{{"readiness", "split"}});
    addAgent(QStringLiteral("b"));
    addAgent(QStringLiteral("h"), std::nullopt);
    // Installed before the start, since the key travels in the environment that a helper gets at
    // launch.
    ASSERT_TRUE(providers.install(QStringLiteral("anthropic"), std::nullopt, QStringLiteral("sk-ant")));
    makeController();
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return !url(QStringLiteral("a")).isEmpty() && !url(QStringLiteral("b")).isEmpty(); }));
    EXPECT_EQ(controller->runningAgents(), (QStringList{"a", "b"}));
    EXPECT_TRUE(url(QStringLiteral("a")).startsWith(QStringLiteral("http://127.0.0.1:")));
    EXPECT_TRUE(url(QStringLiteral("h")).isEmpty());

    const QJsonObject launch = launchRecord(QStringLiteral("a"));
    // Port 0 asks the system for a free port. The real one is known only once the helper reports
    // it, so the address check above stops at the colon.
    EXPECT_EQ(launch.value("arguments").toArray(),
              QJsonArray({"app-server", "--agent-id", "a", "--state-dir", agentsFolder() + QStringLiteral("/a"),
                          "--listen", "127.0.0.1:0"}));
    const QJsonObject environment = launch.value("environment").toObject();
    EXPECT_EQ(environment.value("NEMBA_AGENT_API_KEY").toString(), QStringLiteral("secret-a"));
    EXPECT_EQ(environment.value("NEMBA_APP_VERSION").toString(), QStringLiteral("2.0 (7)"));
    // Compared as text, so the JSON must be compact and hold just the one installed provider.
    EXPECT_EQ(environment.value("NEMBA_PROVIDER_KEYS").toString(), QStringLiteral(R"({"anthropic":"sk-ant"})"));
    EXPECT_FALSE(environment.contains("NEMBA_PROVIDER_CREDENTIALS"));
    EXPECT_EQ(environment.value("NEMBA_PROVIDERS_CONFIG").toString(), providers.configPath());
    EXPECT_EQ(environment.value("NEMBA_PROVIDER_MODELS").toString(), providers.modelsPath());
    EXPECT_EQ(environment.value("NEMBA_HOST_TOOLS").toString(), QStringLiteral("1"));
    const QMap<QString, QString> base = BackendSpawnCarrier::childBaseEnvironment();
    for (const QString &name : environment.keys()) {
        // The loader may add a variable or two of its own; nothing of ours leaks.
        if (!name.startsWith(QLatin1String("NEMBA_"))) {
            EXPECT_TRUE(base.contains(name) || name == QLatin1String("PWD") || name == QLatin1String("SHLVL"))
                << name.toStdString();
        }
    }
    // The loop above passes over names with this prefix, so the planted variable needs a check of
    // its own.
    EXPECT_FALSE(environment.contains("NEMBA_PRIVATE_TOKEN"));
    EXPECT_EQ(launchRecord(QStringLiteral("b")).value("environment").toObject().value("NEMBA_AGENT_API_KEY").toString(),
              QStringLiteral("secret-b"));

    // An agent that is no built-in bot any more loses its helper for good.
    const qint64 pid = controller->processId(QStringLiteral("b"));
    // This is a copy; the store, and through it the controller, learns of the change only by the
    // update call.
    GatewayAgent changed = *store.agent(QStringLiteral("b"));
    changed.runtime.reset();
    store.update(changed, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return controller->runningAgents() == QStringList{"a"}; }));
    ASSERT_TRUE(waitUntil([&] { return isGone(pid); }));
    // Lets late process events come in, so a restart set off by the helper's exit would show in
    // the next check.
    pumpEvents();
    EXPECT_FALSE(controller->hasPendingRestart(QStringLiteral("b")));
}

// The clock is never advanced here, so the retry stays pending and can be looked at without a
// second launch. That is why the restart count must be exactly 1.
TEST_F(HarnessControllerTest, BadReadinessTerminatesTheHelperAndRetries)
{
    ManualClock &clock = manualClock;
    struct Case
    {
        // Serves both as the agent's id and as the readiness word in its scenario.
        const char *readiness;
        const char *logged;
    };
    const QList<Case> cases{{"bad", "The bot helper sent an invalid readiness record."},
                            {"text", "agent text: "}};
    for (const Case &c : cases)
        addAgent(QString::fromLatin1(c.readiness), QStringLiteral("nemba"), QJsonObject{{"readiness", c.readiness}});
    LogCapture log;
    makeController(&clock);
    controller->start();
    for (const Case &c : cases) {
        const QString id = QString::fromLatin1(c.readiness);
        ASSERT_TRUE(waitUntil([&] { return controller->hasPendingRestart(id); })) << c.readiness;
        EXPECT_TRUE(url(id).isEmpty());
        EXPECT_EQ(controller->restartCount(id), 1);
        EXPECT_TRUE(log.lines().join('\n').contains(QString::fromUtf8(c.logged))) << log.lines().join('\n').toStdString();
    }
    // The line carries the log category and the agent's id, so messages from several agents can be
    // told apart.
    EXPECT_TRUE(log.lines().join('\n').contains(QStringLiteral("com.quellbrook.nemba.harness: agent bad: ")));
}

// With no helper to be found, each launch fails inside the call that tries it. No process is
// involved, and the attempts can be counted from the log without waiting.
TEST_F(HarnessControllerTest, RestartsBackOffOnTheClockAndNeverReset)
{
    ManualClock &clock = manualClock;
    addAgent(QStringLiteral("a"));
    LogCapture log;
    makeController(&clock, false);
    const auto attempts = [&] {
        return log.lines().filter(QStringLiteral("agent a: Nemba's bot helper is missing.")).size();
    };
    controller->start();
    EXPECT_EQ(attempts(), 1);
    // The delay doubles from 500 ms up to 8000 ms and stays there, which the repeated last value
    // shows. For each step the clock first stops one millisecond short, where nothing may happen,
    // and the last millisecond must bring exactly one attempt.
    for (const int delay : {500, 1000, 2000, 4000, 8000, 8000}) {
        const qsizetype before = attempts();
        clock.advance(std::chrono::milliseconds(delay - 1));
        EXPECT_EQ(attempts(), before) << delay;
        clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(attempts(), before + 1) << delay;
    }
    // One failed attempt at the start and six after the delays make seven, each of which scheduled
    // a restart.
    EXPECT_EQ(controller->restartCount(QStringLiteral("a")), 7);
    // The agent says why it cannot start, naming where the helper is looked for.
    EXPECT_EQ(store.helperProblem(QStringLiteral("a")), HarnessController::missingHelperSentence());
    EXPECT_TRUE(HarnessController::missingHelperSentence().endsWith(QStringLiteral("/lib/nemba/nemba-agent.")));
}

TEST_P(AnyHelperTest, ARestartHookLaunchesAtOnceAndTheOldHelperIsForgotten)
{
    ManualClock &clock = manualClock;
    addAgent(QStringLiteral("a"));
    makeController(&clock);
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return controller->isReady(QStringLiteral("a")); }));
    const qint64 first = controller->processId(QStringLiteral("a"));

    // The store hands out a callable, which is called at once with the agent's id.
    store.restartManagedAgent()(QStringLiteral("a"));
    // Checked without waiting: the old address has to go in the same call, before anyone can send
    // to the helper that is ending.
    EXPECT_TRUE(url(QStringLiteral("a")).isEmpty());
    const qint64 second = controller->processId(QStringLiteral("a"));
    EXPECT_NE(second, first);
    // The old helper ends (at the kill deadline at the latest); its end changes nothing.
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(waitUntil([&] { return isGone(first); }));
    ASSERT_TRUE(waitUntil([&] { return controller->isReady(QStringLiteral("a")); }));
    pumpEvents();
    EXPECT_FALSE(controller->hasPendingRestart(QStringLiteral("a")));
    // The exit of the first process must not be taken for the end of the second. The asked-for
    // restart also does not count as a failure, so the count stays 0.
    EXPECT_EQ(controller->processId(QStringLiteral("a")), second);
    EXPECT_EQ(controller->restartCount(QStringLiteral("a")), 0);
}

// Sets a helper that ends when its input closes beside one that ignores this and has started a
// process of its own. Both, and the grandchild, must be gone after one stop.
TEST_F(HarnessControllerTest, QuitClosesInputsAndKillsWhatIgnoresIt)
{
    addAgent(QStringLiteral("polite"));
    addAgent(QStringLiteral("stubborn"), QStringLiteral("nemba"), QJsonObject{{"onEOF", "ignore"}, {"grandchild", true}});
    makeController();
    controller->start();
    ASSERT_TRUE(waitUntil([&] {
        return controller->isReady(QStringLiteral("polite")) && controller->isReady(QStringLiteral("stubborn"));
    }));
    // The process ids are taken before the stop, which empties the controller's list of agents.
    const qint64 polite = controller->processId(QStringLiteral("polite"));
    const qint64 stubborn = controller->processId(QStringLiteral("stubborn"));
    QFile pidFile(agentsFolder() + QStringLiteral("/stubborn/grandchild.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const qint64 grandchild = pidFile.readAll().toLongLong();

    controller->stop(std::chrono::seconds(2));
    EXPECT_TRUE(controller->runningAgents().isEmpty());
    // Killed with its group: gone without any further wait.
    ASSERT_TRUE(waitUntil([&] { return isGone(polite) && isGone(stubborn) && isGone(grandchild); },
                          std::chrono::seconds(1)));
    // Destroys the stopped controller inside the test and leaves the fixture's destructor nothing
    // to stop.
    controller.reset();
}

// Whatever ends a helper, what it started ends with it, though it ignores
// SIGTERM, in the helper's group or in a session of its own: the bot's
// removal from the roster (at the kill delay) and the quit's stop, where the
// helper itself ends politely on its closed input.
TEST_F(HarnessControllerTest, EveryRoadThatEndsAHelperEndsWhatItStarted)
{
    ManualClock &clock = manualClock;
    addAgent(QStringLiteral("a"), QStringLiteral("nemba"), QJsonObject{{"stubbornDescendants", true}});
    addAgent(QStringLiteral("b"), QStringLiteral("nemba"), QJsonObject{{"stubbornDescendants", true}});
    makeController(&clock);
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return controller->isReady(QStringLiteral("a")) && controller->isReady(QStringLiteral("b")); }));
    // Lists the helper's own process id first, then those the fake wrote down for what it started,
    // one per line. It has to be read while the helper runs, since the controller forgets the id
    // later.
    const auto treeOf = [&](const QString &id) {
        QList<qint64> tree{controller->processId(id)};
        QFile pids(agentsFolder() + u'/' + id + QStringLiteral("/stubborn.pids"));
        if (pids.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : pids.readAll().split('\n'))
                if (!line.isEmpty())
                    tree.append(line.toLongLong());
        }
        return tree;
    };
    const QList<qint64> removed = treeOf(QStringLiteral("a"));
    const QList<qint64> quit = treeOf(QStringLiteral("b"));
    // The helper and two descendants. A shorter list would let the later checks pass without
    // having looked at them.
    ASSERT_EQ(removed.size(), 3);
    ASSERT_EQ(quit.size(), 3);
    // These processes ignore SIGTERM, so whatever a failed check leaves behind is ended with
    // SIGKILL.
    const auto cleanUp = qScopeGuard([&] {
        for (const qint64 pid : removed + quit)
            ::kill(pid_t(pid), SIGKILL);
    });
    const auto allGone = [](const QList<qint64> &pids) {
        return std::all_of(pids.cbegin(), pids.cend(), [](qint64 pid) { return isGone(pid); });
    };

    store.remove(QStringLiteral("a"));
    pumpEvents();
    // The manual clock has not moved, so the kill delay is still running and at least one of the
    // three must be alive.
    EXPECT_FALSE(allGone(removed));
    // Takes the delay from the default options, which makeController leaves as they are, so the
    // test follows a change of the default.
    clock.advance(HarnessController::Options().killDelay);
    EXPECT_TRUE(waitUntil([&] { return allGone(removed); }, std::chrono::seconds(1)));

    // The manual clock stands still from here on, so the stop has to finish its work without
    // anyone advancing it.
    controller->stop(std::chrono::seconds(2));
    EXPECT_TRUE(waitUntil([&] { return allGone(quit); }, std::chrono::seconds(1)));
}

// One helper sends a batch of requests and the controller's answers are checked one by one, while
// a second helper shows what a new credential sets off elsewhere.
TEST_F(HarnessControllerTest, HostToolsAreAnsweredOnStandardInput)
{
    const QJsonObject credential{{"type", "oauth"}, {"access", "a"}, {"refresh", "r"}, {"expires", 1.5e9},
                                 {"accountId", "u"}};
    // Differs from the good credential in one value only, text where a number belongs, so r8 is
    // refused for that alone.
    QJsonObject broken = credential;
    broken.insert("expires", "soon");
    // The order matters: r1 to r4 use up the four scripted locations in turn, and the cancel has
    // to come after r4, which is then waiting. r7 carries a good credential for the wrong provider
    // name, r8 a broken one for the right name, and r9 is good in both.
    const QJsonArray requests{
        request("r1", "location.current"),
        request("r2", "location.current"),
        request("r3", "location.current"),
        request("r4", "location.current"),
        QJsonObject{{"type", "host_tool.cancel"}, {"id", "r4"}},
        request("r5", "weather.now"),
        request("r6", nullptr),
        request("r7", "provider.credentials.update", {{"provider", "openai"}, {"credential", credential}}),
        request("r8", "provider.credentials.update", {{"provider", "openai-codex"}, {"credential", broken}}),
        request("r9", "provider.credentials.update", {{"provider", "openai-codex"}, {"credential", credential}}),
    };
    // None is set aside for r0: its name differs in case, so it is refused before the location
    // source is asked. Otherwise r1 would not get "here".
    location.outcomes = {QStringLiteral("here"), QStringLiteral("vague"), QStringLiteral("denied"),
                         QStringLiteral("hold")};
    addAgent(QStringLiteral("b"));
    makeController();
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return controller->isReady(QStringLiteral("b")); }));
    const qint64 before = controller->processId(QStringLiteral("b"));
    // The asking helper joins once the other one runs.
    addAgent(QStringLiteral("a"), QStringLiteral("nemba"),
             QJsonObject{{"early", QJsonArray{request("r0", "Location.Current")}}, {"requests", requests}});

    // Ten requests go out, r0 to r9. The cancelled r4 and the nameless r6 get no answer, which
    // leaves eight.
    ASSERT_TRUE(waitUntil([&] { return answers(QStringLiteral("a")).size() >= 8; }));
    // Gives a ninth answer the chance to arrive, so the exact list of ids below would catch it.
    pumpEvents();
    // Answers may come back in another order than the requests. The map finds them by id and also
    // gives its keys sorted, as the list below expects.
    QMap<QString, QJsonObject> byID;
    for (const QJsonObject &answer : answers(QStringLiteral("a"))) {
        EXPECT_EQ(answer.value("type").toString(), QStringLiteral("host_tool.response"));
        byID.insert(answer.value("id").toString(), answer);
    }
    EXPECT_EQ(byID.keys(), (QStringList{"r0", "r1", "r2", "r3", "r5", "r7", "r8", "r9"}));
    EXPECT_EQ(byID.value("r0").value("error").toObject().value("message").toString(),
              QStringLiteral("The Nemba host does not support Location.Current."));
    EXPECT_EQ(byID.value("r1").value("result").toObject(),
              (QJsonObject{{"latitude", 52.5}, {"longitude", 13.4}, {"accuracyMeters", 20.0}}));
    EXPECT_EQ(byID.value("r2").value("result").toObject(), (QJsonObject{{"latitude", 1.0}, {"longitude", 2.0}}));
    EXPECT_EQ(byID.value("r3").value("error").toObject(),
              (QJsonObject{{"code", "denied"}, {"message", "Location is denied."}}));
    EXPECT_EQ(byID.value("r5").value("error").toObject().value("code").toString(), QStringLiteral("unsupported"));
    for (const char *invalid : {"r7", "r8"})
        EXPECT_EQ(byID.value(invalid).value("error").toObject(),
                  (QJsonObject{{"code", "invalid"}, {"message", "The credential update is invalid."}}));
    EXPECT_EQ(byID.value("r9").value("result").toObject(), QJsonObject());
    EXPECT_TRUE(providers.chatGPTCredential());

    // The other helper restarts with the new credential; the asking one keeps running.
    ASSERT_TRUE(waitUntil([&] { return controller->isReady(QStringLiteral("b")); }));
    EXPECT_NE(controller->processId(QStringLiteral("b")), before);
    // The launch test sees this variable missing while no sign-in is stored, so its presence shows
    // that the new process was started with the credential.
    EXPECT_TRUE(launchRecord(QStringLiteral("b")).value("environment").toObject().contains("NEMBA_PROVIDER_CREDENTIALS"));
    EXPECT_TRUE(controller->isReady(QStringLiteral("a")));
}

// Sends one message through the local transport, service and backend to a running helper, and
// checks both the finished text and the events on the way.
TEST_P(AnyHelperTest, TheFactoryRowRunsATurnThroughTheLocalRoute)
{
    // Our helper answers from a model provider; the fake one from its script.
    FakeAnthropic anthropic(QStringLiteral("sk-ant"));
    anthropic.ownScript.reply = QStringLiteral("Hello from the fake helper.");
    // Points the provider at the local fake server. This comes before the start, so the helper
    // finds it in place at launch.
    ASSERT_TRUE(providers.install(QStringLiteral("anthropic"), anthropic.url().toString(), QStringLiteral("sk-ant")));
    addAgent(QStringLiteral("a"));
    makeController();
    controller->start();
    NembaResponsesService service(
        GatewayInbox(folder.path() + QStringLiteral("/Inbox")),
        [this](QString agentID) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
            const GatewayAgent agent = store.agent(agentID).value();
            co_return makeHarnessBackend(agent, BackendID{QStringLiteral("managed.local.") + agentID},
                                         BackendDescriptor{BackendKind::nemba(), agent.name, agent.strengths},
                                         store.credentials().read(GatewayAgentStore::secretAccount(agentID)));
        });
    ScopedResponsesTransport local(&service, QStringLiteral("a"), QStringLiteral("local"));

    // Asks right after the start, when the helper may or may not be ready. Success gives an empty
    // string, and the only failure accepted is the one that says the agent is still starting.
    const auto starting = [&]() -> QString {
        try {
            (void)runSync(local.capabilities(QStringLiteral("a")));
        } catch (const NembaError &error) {
            return error.description();
        }
        return QString();
    }();
    if (!starting.isEmpty()) {
        EXPECT_TRUE(starting.endsWith(QStringLiteral("This Nemba agent is still starting."))) << starting.toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return controller->isReady(QStringLiteral("a")); }));

    const NembaSession session =
        runSync(local.createSession(NembaSessionCreate{QStringLiteral("a"), QStringLiteral("Chat"), std::nullopt},
                                    QStringLiteral("k-1")));
    ResponseCreate create;
    // For the real helper this is the model that addAgent wrote into its config.
    create.model = runsRealHelper() ? QStringLiteral("anthropic/claude-haiku-4-5") : QStringLiteral("anthropic/fake-1");
    create.input = {ResponseInputItem::userMessage(QStringLiteral("hello"), {})};
    QStringList types;
    const OpenResponse response = runSync(local.createResponse(
        create, session.id, QStringLiteral("turn-1"), [&types](ResponseStreamEvent event) -> QCoro::Task<> {
            types.append(event.type);
            co_return;
        }));
    QString text;
    for (const ResponseItem &item : response.output)
        text += item.outputText();
    EXPECT_TRUE(text.contains(QStringLiteral("Hello from the fake helper."))) << text.toStdString();
    // The finished text alone would not show streaming; a delta event proves that pieces arrived
    // before the end.
    EXPECT_TRUE(types.contains(QStringLiteral("response.output_text.delta"))) << types.join(',').toStdString();
}

TEST_P(AnyHelperTest, RemovingABuiltInAgentStopsItsHelperAndTrashesItsState)
{
    // Null when the variable is not set, which the end of the test needs to know to put things
    // back as they were.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // The Trash on the same disk as the state folder.
    // A data folder that does not exist sends Qt to the user's own Trash.
    qputenv("XDG_DATA_HOME", (folder.path() + QStringLiteral("/data")).toUtf8());
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("data")));
    addAgent(QStringLiteral("a"));
    // The manual clock is never advanced here, so the helper has to end by itself and not by
    // reaching the kill delay.
    makeController(&manualClock);
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return controller->isReady(QStringLiteral("a")); }));
    const qint64 pid = controller->processId(QStringLiteral("a"));
    ASSERT_TRUE(QFileInfo::exists(agentsFolder() + QStringLiteral("/a")));

    store.remove(QStringLiteral("a"));
    // This and the next three checks do not wait: removal takes the agent from the store and the
    // controller and moves its folder within the one call.
    EXPECT_FALSE(store.agent(QStringLiteral("a")));
    EXPECT_TRUE(controller->runningAgents().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(agentsFolder() + QStringLiteral("/a")));
    // Each helper keeps files of its own there: the folder is what is trashed.
    EXPECT_TRUE(QFileInfo(folder.path() + QStringLiteral("/data/Trash/files/a")).isDir());
    ASSERT_TRUE(waitUntil([&] { return isGone(pid); }));
    pumpEvents();
    EXPECT_FALSE(controller->hasPendingRestart(QStringLiteral("a")));
    // Setting an empty value is not the same as having none, so a variable that was unset is
    // removed again.
    if (dataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataHome);
}

TEST_P(AnyHelperTest, EveryBuiltInAgentsHelperIsReadyAndEndsAtOnceAtQuit)
{
    addAgent(QStringLiteral("a"));
    addAgent(QStringLiteral("b"));
    makeController();
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return controller->isReady(QStringLiteral("a")) && controller->isReady(QStringLiteral("b")); }));
    for (const QString &id : {QStringLiteral("a"), QStringLiteral("b")})
        EXPECT_TRUE(url(id).startsWith(QStringLiteral("http://127.0.0.1:"))) << url(id).toStdString();
    // Each helper listens on a port of its own.
    EXPECT_NE(url(QStringLiteral("a")), url(QStringLiteral("b")));
    const qint64 a = controller->processId(QStringLiteral("a"));
    const qint64 b = controller->processId(QStringLiteral("b"));
    QElapsedTimer quitting;
    quitting.start();
    controller->stop(std::chrono::seconds(2));
    // Each ended when its input closed, long before the limit.
    EXPECT_LT(quitting.elapsed(), 1500);
    // Checked without polling: stop must not return before both processes have ended.
    EXPECT_TRUE(isGone(a) && isGone(b));
    controller.reset();
}

// Takes a stored sign-in through a turn with the real helper, which renews it and hands the new
// one back to the app. Two local servers stand in for the model service and the sign-in service.
TEST_F(HarnessControllerTest, OurHelpersRenewedSignInIsKeptForTheNextLaunch)
{
    // Set before addAgent, which then writes a config for the real helper.
    program = QStringLiteral(NEMBA_AGENT_HELPER);
    FakeHttpServer chatGPT;
    FakeModelScript script;
    FakeHttpPlainResponses responses(chatGPT, QStringLiteral("access-1"));
    responses.script = &script;
    responses.models = {QStringLiteral("gpt-5.6-sol")};
    FakeHttpServer auth;
    FakeOpenAIAuth service(auth, QStringLiteral("client-for-tests"));
    service.acceptRefresh(QStringLiteral("old-refresh"));
    // The store starts out with old-access, so finding access-1 there later can only come from a
    // renewal.
    ASSERT_TRUE(providers.saveChatGPTCredential(
        ChatGPTCredential{QStringLiteral("oauth"), QStringLiteral("old-access"), QStringLiteral("old-refresh"), 1000.0,
                          QStringLiteral("acct")}));
    addAgent(QStringLiteral("a"));
    HarnessAgentConfig config;
    config.sessionDefaults.model = QStringLiteral("openai/gpt-5.6-sol");
    // Replaces the config that addAgent wrote, because this test needs a model of the other
    // provider.
    HarnessAgentConfig::write(config, agentsFolder() + QStringLiteral("/a/config.json"));

    HarnessController::Options options;
    options.executable = [this] { return std::optional<QString>(program); };
    options.location = &location;
    // Starts from the usual base for child processes and not from an empty map, so the helper
    // keeps its ordinary variables beside the addresses of the local servers.
    QMap<QString, QString> environment = BackendSpawnCarrier::childBaseEnvironment();
    environment.insert(QStringLiteral("NEMBA_CHATGPT_API_URL"), chatGPT.url(QStringLiteral("/v1")).toString());
    environment.insert(QStringLiteral("NEMBA_CHATGPT_AUTH_URL"), auth.url().toString());
    environment.insert(QStringLiteral("NEMBA_CHATGPT_CLIENT_ID"), QStringLiteral("client-for-tests"));
    options.baseEnvironment = environment;
    controller = std::make_unique<HarnessController>(store, providers, options);
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return controller->isReady(QStringLiteral("a")); }));

    const GatewayAgent agent = store.agent(QStringLiteral("a")).value();
    const std::shared_ptr<AgentBackend> backend =
        makeHarnessBackend(agent, BackendID{QStringLiteral("managed.local.a")},
                           BackendDescriptor{BackendKind::nemba(), agent.name, agent.strengths},
                           store.credentials().read(GatewayAgentStore::secretAccount(QStringLiteral("a"))));
    const QString session = runSync(backend->createSession(QStringLiteral("Chat"), std::nullopt)).id;
    BackendInput input;
    input.text = QStringLiteral("Hello");
    const BackendResult result =
        runSync(backend->send(session, input, [](BackendUpdate) -> QCoro::Task<> { co_return; }));
    EXPECT_EQ(result.text, script.reply);
    // The helper handed the renewed sign-in over; the app keeps it for every later launch.
    ASSERT_TRUE(waitUntil([&] { return providers.chatGPTCredential().value_or(ChatGPTCredential()).access
                                       == QLatin1String("access-1"); }));
    EXPECT_EQ(providers.chatGPTCredential()->refresh, QStringLiteral("refresh-1"));
    EXPECT_EQ(providers.chatGPTCredential()->accountId, QStringLiteral("acct"));
    // Handing over its own renewed sign-in must not cost the helper a restart.
    EXPECT_TRUE(controller->isReady(QStringLiteral("a")));
}

// Runs every AnyHelperTest once per program, with the name from the pair at the end of the test's
// name, as in "/Fake" and "/Ours". Both paths are macros set by the build.
INSTANTIATE_TEST_SUITE_P(Helpers, AnyHelperTest,
                         ::testing::Values(HelperProgram{"Fake", NEMBA_FAKE_HARNESS}, HelperProgram{"Ours", NEMBA_AGENT_HELPER}),
                         [](const ::testing::TestParamInfo<HelperProgram> &info) { return std::string(info.param.name); });
