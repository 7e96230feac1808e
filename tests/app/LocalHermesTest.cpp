// A Hermes bot of this computer from the registry down to a real child: the
// live gateway side, the delegate and its local bridge over temporary
// folders, the real registry and Responses back end, and the fake Hermes
// gateway started through its launch record.
#include "GatewayAppDelegate.h"
#include "LiveGatewaySide.h"
#include "LocalAgentBridge.h"

#include "GatewayAgentStore.h"

#include "BackendRegistry.h"
#include "CronJobOriginStore.h"
#include "HermesLaunchStore.h"

#include "LocalRouteRegistry.h"
#include "TestSupport.h"
#include "foundation/NembaError.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <stdexcept>

namespace nemba::test {
namespace {

const QString agentID = QStringLiteral("desk");
const BackendID botID{QStringLiteral("managed.local.desk")};

QJsonObject reply(QJsonValue value)
{
    return {{QStringLiteral("reply"), value}};
}

QJsonObject event(const char *type, QJsonObject payload = {}, const char *session = "h1")
{
    return {{QStringLiteral("event"), QString::fromUtf8(type)},
            {QStringLiteral("payload"), payload},
            {QStringLiteral("session_id"), QString::fromUtf8(session)}};
}

QJsonObject calls(QJsonArray lists)
{
    return {{QStringLiteral("calls"), lists}};
}

QJsonObject cronJob(const char *id, const char *name)
{
    return {{"job_id", id}, {"name", name}, {"schedule", "every 15m"}, {"deliver", "local"}};
}

// What the fake answers for the whole test.
QJsonObject hermesScenario()
{
    const QJsonObject ok;
    QJsonObject methods{
        {"setup.status", QJsonArray{reply(QJsonObject{{"provider_configured", true}})}},
        {"model.options", QJsonArray{reply(ok)}},
        {"commands.catalog", QJsonArray{reply(ok)}},
        {"config.get", QJsonArray{reply(ok)}},
        {"session.create", QJsonArray{reply(QJsonObject{{"stored_session_id", "d1"}, {"session_id", "h1"}})}},
        {"session.title", QJsonArray{reply(ok)}},
        {"session.resume", QJsonArray{reply(QJsonObject{{"session_id", "h1"}})}},
        {"session.interrupt", QJsonArray{reply(ok), event("message.complete")}},
        {"prompt.submit",
         calls({QJsonArray{reply(ok), event("message.delta", {{"text", "Hel"}}), event("message.delta", {{"text", "lo"}}),
                           event("message.complete")},
                QJsonArray{reply(ok), event("message.delta", {{"text", "thinking"}})}})},
        {"cron.manage",
         calls({QJsonArray{reply(QJsonObject{{"success", true}, {"job_id", "j1"}, {"job", cronJob("j1", "Morning")}})},
                QJsonArray{reply(QJsonObject{{"jobs", QJsonArray{cronJob("j1", "Morning")}}})},
                QJsonArray{reply(QJsonObject{{"success", true}, {"job_id", "j2"}, {"job", cronJob("j2", "Evening")}})},
                QJsonArray{reply(QJsonObject{{"success", true}})},
                QJsonArray{reply(QJsonObject{{"jobs", QJsonArray{cronJob("j2", "Evening")}}})},
                QJsonArray{reply(QJsonObject{{"success", true}})}})},
    };
    return {{"start", QJsonArray{QJsonObject{{"event", "gateway.ready"}}}}, {"methods", methods}};
}

class LocalHermes : public ::testing::Test
{
protected:
    LocalHermes()
    {
        QDir(root.path()).mkpath(QStringLiteral("hermes"));
        QFile scenario(hermesHome() + QStringLiteral("/fake-hermes.json"));
        EXPECT_TRUE(scenario.open(QIODevice::WriteOnly));
        scenario.write(QJsonDocument(hermesScenario()).toJson());
        scenario.close();
        records->set(HermesLaunchStore::keyPrefix + agentID,
                     QJsonDocument(QJsonObject{{"version", 1},
                                               {"executable", QStringLiteral(NEMBA_FAKE_HERMES)},
                                               {"home", hermesHome()}})
                         .toJson(QJsonDocument::Compact));
        // Nothing of the app's own environment but the listed variables reaches the child.
        qputenv("NEMBA_CANARY", "leaked");

        factory = std::make_unique<LiveGatewaySideFactory>(LiveGatewaySideFactory::Setup{
            true, root.filePath(QStringLiteral("Agents")), root.filePath(QStringLiteral("Media")),
            root.filePath(QStringLiteral("Files")), []() -> OpenClawDeviceIdentity { throw std::runtime_error("no OpenClaw gateway here"); },
            &launches, &origins});
        delegate = std::make_unique<GatewayAppDelegate>(
            *factory, true, GatewayAppDelegate::Places{root.path(), root.filePath(QStringLiteral("Omp"))});
        factory->agentStore()->add(GatewayAgent{agentID, QStringLiteral("hermes"), QStringLiteral("Desk Hermes"), QString(),
                                                QString(), QString(), std::nullopt, std::nullopt},
                                   QString());

        registry = makeLocalRouteRegistry(*registryDefaults);
        delegate->installLocalBridge(*registry);
        delegate->service()->start();
    }

    ~LocalHermes() override
    {
        registry.reset();
        delegate.reset();
        qunsetenv("NEMBA_CANARY");
    }

    [[nodiscard]] QString hermesHome() const { return root.filePath(QStringLiteral("hermes")); }

    [[nodiscard]] QStringList fakeLog() const
    {
        QFile file(hermesHome() + QStringLiteral("/fake-hermes.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The parameters of every request of `method` the fake received.
    [[nodiscard]] QList<QJsonObject> params(const QString &method) const
    {
        QList<QJsonObject> found;
        for (const QString &line : fakeLog()) {
            if (!line.startsWith(QLatin1String("request: ")))
                continue;
            const QJsonObject request = QJsonDocument::fromJson(line.mid(9).toUtf8()).object();
            if (request.value(QLatin1String("method")).toString() == method)
                found.append(request.value(QLatin1String("params")).toObject());
        }
        return found;
    }

    std::shared_ptr<AgentBackend> bot() { return registry->backend(botID); }

    QTemporaryDir root;
    std::unique_ptr<UserDefaults> records = UserDefaults::inMemory();
    HermesLaunchStore launches{*records};
    CronJobOriginStore origins{*records};
    std::unique_ptr<UserDefaults> registryDefaults = UserDefaults::inMemory();
    std::unique_ptr<LiveGatewaySideFactory> factory;
    std::unique_ptr<GatewayAppDelegate> delegate;
    std::unique_ptr<BackendRegistry> registry;
};

// Runs the task on, and says when it settled.
QCoro::Task<> settle(QCoro::Task<BackendResult> task, std::shared_ptr<bool> done)
{
    try {
        (void)co_await std::move(task);
    } catch (...) {
    }
    *done = true;
}

BackendRoutineDraft draft(const char *name)
{
    BackendRoutineDraft made;
    made.name = QString::fromUtf8(name);
    made.prompt = QStringLiteral("Sum up the news.");
    made.timing = BackendRoutineTiming::every(std::chrono::minutes(15));
    made.isEnabled = true;
    return made;
}

} // namespace

TEST_F(LocalHermes, AHermesBotOfTheRosterServesTheRegistrysLocalRoute)
{
    ASSERT_TRUE(bot());
    const BackendCapabilities capabilities = runSync(bot()->capabilities());
    EXPECT_TRUE(capabilities.routines);

    // One session per key.
    const BackendSession session = runSync(bot()->createSessionWithKey(QStringLiteral("Plans"), std::nullopt,
                                                                       QStringLiteral("key-1")));
    const BackendSession again = runSync(bot()->createSessionWithKey(QStringLiteral("Plans"), std::nullopt,
                                                                     QStringLiteral("key-1")));
    EXPECT_EQ(session.id, "d1");
    EXPECT_EQ(again.id, "d1");
    EXPECT_EQ(params(QStringLiteral("session.create")).size(), 1);

    // A turn streams its deltas.
    QStringList deltas;
    BackendInput input;
    input.text = QStringLiteral("Hi");
    const BackendResult result = runSync(bot()->send(session.id, input, [&deltas](BackendUpdate update) -> QCoro::Task<> {
        if (const QString *delta = update.asDelta())
            deltas.append(*delta);
        co_return;
    }));
    EXPECT_EQ(result.text, "Hello");
    EXPECT_EQ(deltas.join(QString()), "Hello");

    // The child got its two arguments, its home, Nemba's skill and only the listed variables.
    const QStringList log = fakeLog();
    EXPECT_EQ(log.filter(QStringLiteral("argument: ")), (QStringList{"argument: -m", "argument: tui_gateway.entry"}));
    EXPECT_TRUE(log.contains(QStringLiteral("environment: HERMES_HOME=") + hermesHome()));
    const QStringList skills = log.filter(QStringLiteral("environment: HERMES_TUI_SKILLS="));
    ASSERT_EQ(skills.size(), 1);
    EXPECT_TRUE(skills.first().endsWith(QLatin1String("nemba-agent-backend"))) << skills.first().toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("NEMBA_CANARY")).isEmpty());
    EXPECT_TRUE(log.filter(QStringLiteral("environment: PYTHONPATH")).isEmpty());
}

TEST_F(LocalHermes, RoutinesAreCreatedEditedListedAndDeleted)
{
    const BackendRoutine created = runSync(bot()->createRoutine(draft("Morning")));
    EXPECT_EQ(created.id, "j1");
    const BackendRoutine edited = runSync(bot()->updateRoutine(created.id, draft("Evening")));
    EXPECT_EQ(edited.id, "j2");
    const QList<BackendRoutine> listed = runSync(bot()->routines());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().name, "Evening");
    runSync(bot()->deleteRoutine(edited.id));

    QStringList actions;
    for (const QJsonObject &request : params(QStringLiteral("cron.manage")))
        actions.append(request.value(QLatin1String("action")).toString() + u' '
                       + request.value(QLatin1String("name")).toString());
    EXPECT_EQ(actions, (QStringList{"add Morning", "list ", "add Evening", "remove j1", "list ", "remove j2"}));
}

TEST_F(LocalHermes, AStopReachesHermesAsAnInterrupt)
{
    const BackendSession session = runSync(bot()->createSessionWithKey(QStringLiteral("Plans"), std::nullopt,
                                                                       QStringLiteral("key-1")));
    BackendInput first;
    first.text = QStringLiteral("Hi");
    (void)runSync(bot()->send(session.id, first, [](BackendUpdate) -> QCoro::Task<> { co_return; }));

    const CancellationToken stop = CancellationToken::create();
    bool streaming = false;
    BackendInput input;
    input.text = QStringLiteral("Think long");
    auto settled = std::make_shared<bool>(false);
    settle(bot()->send(
               session.id, input,
               [&streaming](BackendUpdate) -> QCoro::Task<> {
                   streaming = true;
                   co_return;
               },
               stop),
           settled);
    ASSERT_TRUE(waitUntil([&] { return streaming; }));
    stop.cancel();
    ASSERT_TRUE(waitUntil([&] { return !params(QStringLiteral("session.interrupt")).isEmpty(); }));
    EXPECT_EQ(params(QStringLiteral("session.interrupt")).first(), (QJsonObject{{"session_id", "h1"}}));
    ASSERT_TRUE(waitUntil([&] { return *settled; }));
}

TEST_F(LocalHermes, AKilledChildIsLaunchedAgainAndARemovedAgentIsRetired)
{
    (void)runSync(bot()->capabilities());
    const QStringList pids = fakeLog().filter(QStringLiteral("pid: "));
    ASSERT_EQ(pids.size(), 1);
    ::kill(pids.first().mid(5).toInt(), SIGKILL);

    // The next request finds the connection ended and builds anew.
    ASSERT_TRUE(waitUntil([&] {
        try {
            (void)runSync(bot()->capabilities());
        } catch (...) {
            return false;
        }
        return fakeLog().filter(QStringLiteral("pid: ")).size() == 2;
    }));

    origins.record(QStringLiteral("chat"), QStringLiteral("j9"), botID);
    factory->agentStore()->remove(agentID);
    ASSERT_TRUE(waitUntil([&] { return !registry->configuration(botID); }));
    EXPECT_EQ(launches.launch(agentID), std::nullopt);
    EXPECT_TRUE(origins.originMap(botID).isEmpty());
    // The retired back end took its child down.
    ASSERT_TRUE(waitUntil([&] { return ::kill(fakeLog().filter(QStringLiteral("pid: ")).last().mid(5).toInt(), 0) != 0; }));
}

} // namespace nemba::test
