// omp and built-in bots of this computer from the registry down to real
// children: the live gateway side, the delegate and its local bridge over
// temporary folders, the real registry, and the fake omp agent and the fake
// bot helper started as the app starts them.
#include "GatewayAppDelegate.h"
#include "LiveGatewaySide.h"

#include "GatewayAgentStore.h"

#include "BackendRegistry.h"
#include "CronJobOriginStore.h"
#include "HermesLaunchStore.h"
#include "OmpLaunch.h"

#include "DelegationCenter.h"
#include "DelegationStore.h"

#include "LocalRouteRegistry.h"
#include "StreamedReplyWatch.h"
#include "TestSupport.h"
#include "foundation/system/NembaError.h"
#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace nemba::test {
namespace {

// Fixture that joins the real parts: a bot is added to the factory's agent store, reaches the
// registry through the bridge the delegate installs, and is then used through `bot()` or a
// DelegationCenter. What it writes goes under `root` or into in-memory defaults, so tests share no
// state but the environment variable the destructor clears.
class LocalAgents : public ::testing::Test
{
protected:
    LocalAgents()
    {
        LiveGatewaySideFactory::Setup setup;
        setup.testHost = true;
        setup.agentsFolder = root.filePath(QStringLiteral("Agents"));
        setup.mediaFolder = root.filePath(QStringLiteral("Media"));
        setup.filesFolder = root.filePath(QStringLiteral("Files"));
        // Throws when called, so a path that asks for an OpenClaw identity shows up as an error
        // instead of going on with a made-up one.
        setup.openClawIdentity = []() -> OpenClawDeviceIdentity { throw std::runtime_error("no OpenClaw gateway here"); };
        // The setup takes plain pointers to the fixture's own stores, which therefore have to
        // outlive the factory; see the member order below.
        setup.hermesLaunchStore = &hermesLaunches;
        setup.cronOriginStore = &origins;
        // The same folder goes to the delegate's Places, and `addOmpBot` writes its scenario
        // beneath it. All three use `ompRoot()` so that they can't drift apart.
        setup.ompStateRoot = ompRoot();
        setup.ompLaunchStore = &ompLaunches;
        // ABuiltInBotChatsThroughItsHelper looks for this exact text in the helper's launch file.
        setup.appVersion = QStringLiteral("9.9 (1)");
        factory = std::make_unique<LiveGatewaySideFactory>(setup);
        delegate = std::make_unique<GatewayAppDelegate>(*factory, true, GatewayAppDelegate::Places{root.path(), ompRoot()});

        registry = makeLocalRouteRegistry(*registryDefaults);
        delegate->installLocalBridge(*registry);
    }

    ~LocalAgents() override
    {
        // Children are stopped first, with two seconds allowed, while the delegate that hands them
        // out still exists. `harness()` may be null, hence the check.
        if (HelperProcesses *helpers = delegate->harness())
            helpers->stop(std::chrono::seconds(2));
        // The registry goes before the delegate whose bridge was installed in it.
        registry.reset();
        delegate.reset();
        // The variable belongs to the whole process: left set, it would carry the fake helper over
        // into the next test. Clearing it is harmless for tests that never set it.
        qunsetenv("NEMBA_HARNESS_EXECUTABLE");
    }

    [[nodiscard]] QString ompRoot() const { return root.filePath(QStringLiteral("OmpAgents")); }

    void addAgent(const QString &id, const QString &kind, std::optional<QString> runtime = std::nullopt,
                  const QString &key = QString())
    {
        factory->agentStore()->add(GatewayAgent{id, kind, QStringLiteral("Desk ") + id, QString(), QString(), QString(),
                                                std::nullopt, std::move(runtime)},
                                   key);
    }

    // Null until the registry knows the agent, which happens some time after `addAgent`; callers
    // poll with `waitUntil` before they use the result.
    std::shared_ptr<AgentBackend> bot(const QString &id)
    {
        return registry->backend(BackendID::managed(QStringLiteral("local"), id));
    }

    // Sends `text` in a new session and gathers the streamed text.
    QString chat(const std::shared_ptr<AgentBackend> &backend, const QString &text, BackendResult *result = nullptr)
    {
        const BackendSession session = runSync(backend->createSessionWithKey(QStringLiteral("Plans"), std::nullopt,
                                                                             QStringLiteral("key-1")));
        QString deltas;
        BackendInput input;
        input.text = text;
        // The callback may capture `deltas` by reference because `runSync` returns only once the
        // send has settled. Updates that aren't text deltas are passed over.
        BackendResult settled = runSync(backend->send(session.id, input, [&deltas](BackendUpdate update) -> QCoro::Task<> {
            if (const QString *delta = update.asDelta())
                deltas += *delta;
            // Without a `co_return` the lambda would not be a coroutine, and the callback has to
            // return a task.
            co_return;
        }));
        if (result)
            *result = std::move(settled);
        return deltas;
    }

    // Sends `text` to the bot through a delegation center on a manual clock
    // and watches the owner of the turn while the bot streams.
    // The built-in bot "helper", its fake helper started; it answers once the
    // helper has published its address.
    void startHelperBot()
    {
        // The agent has to be in the store before `sync()`, and the fake's executable in the
        // environment before this method is called.
        addAgent(QStringLiteral("helper"), QStringLiteral("nemba"), QStringLiteral("nemba"), QStringLiteral("agent-secret"));
        HelperProcesses *helpers = delegate->harness();
        ASSERT_TRUE(helpers);
        helpers->clearStopping();
        helpers->sync();
        ASSERT_TRUE(waitUntil([&] {
            // `agent()` yields a snapshot, so it is fetched anew at each poll; one taken before
            // the loop would never show the address.
            const std::optional<GatewayAgent> agent = factory->agentStore()->agent(QStringLiteral("helper"));
            return agent && !agent->url.isEmpty();
        }));
        // The address in the store and the back end in the registry are separate conditions; a
        // caller that went on after the first could still get a null bot.
        ASSERT_TRUE(waitUntil([&] { return bot(QStringLiteral("helper")) != nullptr; }));
    }

    // An omp bot whose fake child plays `scenario`, launched in `project` by its record.
    void addOmpBot(const QString &agentID, const QString &project, const QJsonObject &scenario)
    {
        // For the id "site" this is OmpAgents/site under `root`, where the fake finds its
        // scenario.
        const QString stateFolder = QDir(ompRoot()).filePath(agentID);
        ASSERT_TRUE(QDir().mkpath(project));
        ASSERT_TRUE(QDir().mkpath(stateFolder));
        QFile file(QDir(stateFolder).filePath(QStringLiteral("fake-omp.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(scenario).toJson());
        // Closing flushes the scenario to disk before a child can be started to read it.
        file.close();
        // `ompLaunches` reads from these same defaults. The record is stored before the agent is
        // added, so the agent is never listed without a way to launch it.
        records->set(OmpLaunchStore::keyPrefix + agentID,
                     QJsonDocument(QJsonObject{{"version", 2}, {"executable", QStringLiteral(NEMBA_FAKE_OMP)},
                                               {"workingDirectory", project}})
                         .toJson(QJsonDocument::Compact));
        addAgent(agentID, QStringLiteral("omp"));
    }

    StreamedReply delegateAndWatch(const QString &id, const QString &text)
    {
        ManualClock clock;
        DelegationStore store(root.filePath(QStringLiteral("Delegations")));
        DelegationCenter::Services services;
        services.clock = &clock;
        StreamedReply reply;
        {
            // The inner block destroys the center before the flush below, so nothing it does on
            // its way out can reach the store afterwards; `reply` is declared outside to survive
            // it.
            DelegationCenter center(*registry, store, services);
            // One string names the owner for both the send and the watch. If the two differed, the
            // watch would look at a chat without the turn.
            const QString chat = QStringLiteral("chat-") + id;
            const DelegationCenter::SendResult sent = center.send(BackendID::managed(QStringLiteral("local"), id),
                                                                  TurnRequest{text, {}, {}}, std::nullopt, chat);
            reply = watchStreamedReply(center, clock, chat, sent.requestID);
        }
        store.flush();
        return reply;
    }

    // Order matters, as members are destroyed in reverse: `root` comes first so its folder is
    // deleted last, `records` precedes the stores that refer to it, and those precede the factory
    // that holds pointers to them.
    QTemporaryDir root;
    std::unique_ptr<UserDefaults> records = UserDefaults::inMemory();
    HermesLaunchStore hermesLaunches{*records};
    CronJobOriginStore origins{*records};
    OmpLaunchStore ompLaunches{*records};
    std::unique_ptr<UserDefaults> registryDefaults = UserDefaults::inMemory();
    std::unique_ptr<LiveGatewaySideFactory> factory;
    std::unique_ptr<GatewayAppDelegate> delegate;
    std::unique_ptr<BackendRegistry> registry;
};

// Builds one message of the fake's output: `line("agent_end")` gives {"type":"agent_end"}. A
// "type" already among `members` is replaced.
QJsonObject line(const char *type, QJsonObject members = {})
{
    members.insert(QStringLiteral("type"), QString::fromUtf8(type));
    return members;
}

} // namespace

TEST_F(LocalAgents, AnOmpBotChatsThroughItsLaunchRecord)
{
    const QString agentID = QStringLiteral("site");
    const QString project = root.filePath(QStringLiteral("site"));
    const QJsonObject delta = line("message_update", {{"assistantMessageEvent",
                                                       QJsonObject{{"type", "text_delta"}, {"delta", "Hello from omp"}}}});
    // A prompt is answered with one delta and then the end of the turn, so the streamed text is
    // exactly the delta's.
    const QJsonObject scenario{
        {"sessions", true},
        {"launchLog", root.filePath(QStringLiteral("omp-launch.log"))},
        {"model", QJsonObject{{"provider", "anthropic"}, {"id", "claude-x"}}},
        {"commands", QJsonObject{{"prompt", QJsonArray{QJsonObject{{"after", QJsonArray{delta, line("agent_end")}}}}}}}};
    addOmpBot(agentID, project, scenario);

    ASSERT_TRUE(waitUntil([&] { return bot(agentID) != nullptr; }));
    EXPECT_EQ(chat(bot(agentID), QStringLiteral("Hi")), QStringLiteral("Hello from omp"));

    // The child ran in the project folder the record names.
    QFile launches(root.filePath(QStringLiteral("omp-launch.log")));
    ASSERT_TRUE(launches.open(QIODevice::ReadOnly));
    // One JSON object per line; the first line is the first launch.
    const QJsonObject launch = QJsonDocument::fromJson(launches.readLine()).object();
    EXPECT_EQ(launch.value(QStringLiteral("cwd")).toString(), project);
}

// omp streams its reply as text deltas alone, one every 200 ms: the owner of
// the delegated turn shows each part as it comes, the first within 150 ms.
TEST_F(LocalAgents, AnOmpReplyGrowsInItsOwnerAsItStreams)
{
    const QString agentID = QStringLiteral("paced");
    const QString project = root.filePath(QStringLiteral("paced"));
    QJsonArray after;
    for (const char *piece : {"Streaming ", "from omp ", "at a ", "steady pace."}) {
        after.append(line("message_update", {{"assistantMessageEvent",
                                              QJsonObject{{"type", "text_delta"}, {"delta", piece}}}}));
        // The pause follows its piece, so the first goes out at once and the end comes 200 ms
        // after the last: about 800 ms of streaming in all.
        after.append(QJsonObject{{"$pauseMs", 200}});
    }
    after.append(line("agent_end"));
    const QJsonObject scenario{{"sessions", true},
                               {"model", QJsonObject{{"provider", "anthropic"}, {"id", "claude-x"}}},
                               {"commands", QJsonObject{{"prompt", QJsonArray{QJsonObject{{"after", after}}}}}}};
    addOmpBot(agentID, project, scenario);
    ASSERT_TRUE(waitUntil([&] { return bot(agentID) != nullptr; }));

    const StreamedReply reply = delegateAndWatch(agentID, QStringLiteral("Hi"));
    ASSERT_TRUE(reply.finished);
    const QString whole = QStringLiteral("Streaming from omp at a steady pace.");
    // Four pieces are sent and three shown states suffice, which leaves room for two pieces to
    // arrive together on a busy machine.
    EXPECT_GE(reply.shown.size(), 3) << reply.shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(eachGrows(reply.shown)) << reply.shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(whole.startsWith(reply.shown.value(0)));
    ASSERT_TRUE(reply.firstShownAfter.has_value());
    // 150 ms is less than the 200 ms between pieces, so a first part held back until the second
    // piece arrived would fail here.
    EXPECT_LE(*reply.firstShownAfter, std::chrono::milliseconds(150));
    EXPECT_EQ(reply.finalContent, whole);
}

// The built-in bot's helper streams reasoning and a tool before its text
// deltas: the text after the tool is the reply, and it grows in the owner.
TEST_F(LocalAgents, ABuiltInReplyGrowsInItsOwnerAsItStreams)
{
    qputenv("NEMBA_HARNESS_EXECUTABLE", NEMBA_FAKE_HARNESS);
    // The helper's folder is the agents folder plus the bot's id. The scenario has to be there
    // before `startHelperBot` launches the process.
    const QString state = root.filePath(QStringLiteral("Agents/helper"));
    ASSERT_TRUE(QDir().mkpath(state));
    QFile scenario(state + QStringLiteral("/scenario.json"));
    ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
    scenario.write(QJsonDocument(QJsonObject{{"chunkDelayMs", 200}}).toJson());
    scenario.close();
    startHelperBot();

    const StreamedReply reply = delegateAndWatch(QStringLiteral("helper"), QStringLiteral("Hi"));
    ASSERT_TRUE(reply.finished);
    // An exact list: reasoning or tool output shown as reply text would add or alter an entry, and
    // a reply shown only when complete would lack "Hello ".
    EXPECT_EQ(reply.shown, (QStringList{QStringLiteral("Hello "), QStringLiteral("Hello from the fake helper.")}));
    ASSERT_TRUE(reply.firstShownAfter.has_value());
    EXPECT_LE(*reply.firstShownAfter, std::chrono::milliseconds(150));
    EXPECT_EQ(reply.finalContent, QStringLiteral("Hello from the fake helper."));
}

TEST_F(LocalAgents, ABuiltInBotChatsThroughItsHelper)
{
    qputenv("NEMBA_HARNESS_EXECUTABLE", NEMBA_FAKE_HARNESS);
    startHelperBot();
    BackendResult result;
    const QString deltas = chat(bot(QStringLiteral("helper")), QStringLiteral("Hi"), &result);
    // Checked on its own because the comparison below would also hold for two empty strings.
    EXPECT_FALSE(deltas.isEmpty());
    EXPECT_EQ(result.text, deltas);

    // The helper was told the app's version.
    QFile launch(root.filePath(QStringLiteral("Agents/helper/launch.json")));
    ASSERT_TRUE(launch.open(QIODevice::ReadOnly)) << launch.fileName().toStdString();
    // A search in the raw bytes, so the test doesn't depend on where in the file the version
    // stands.
    EXPECT_TRUE(launch.readAll().contains("9.9 (1)"));
}

} // namespace nemba::test
