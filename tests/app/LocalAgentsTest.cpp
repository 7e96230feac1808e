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

#include <stdexcept>

namespace nemba::test {
namespace {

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
        setup.openClawIdentity = []() -> OpenClawDeviceIdentity { throw std::runtime_error("no OpenClaw gateway here"); };
        setup.hermesLaunchStore = &hermesLaunches;
        setup.cronOriginStore = &origins;
        setup.ompStateRoot = ompRoot();
        setup.ompLaunchStore = &ompLaunches;
        setup.appVersion = QStringLiteral("9.9 (1)");
        factory = std::make_unique<LiveGatewaySideFactory>(setup);
        delegate = std::make_unique<GatewayAppDelegate>(*factory, true, GatewayAppDelegate::Places{root.path(), ompRoot()});

        registry = makeLocalRouteRegistry(*registryDefaults);
        delegate->installLocalBridge(*registry);
    }

    ~LocalAgents() override
    {
        if (HelperProcesses *helpers = delegate->harness())
            helpers->stop(std::chrono::seconds(2));
        registry.reset();
        delegate.reset();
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
        BackendResult settled = runSync(backend->send(session.id, input, [&deltas](BackendUpdate update) -> QCoro::Task<> {
            if (const QString *delta = update.asDelta())
                deltas += *delta;
            co_return;
        }));
        if (result)
            *result = std::move(settled);
        return deltas;
    }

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
    ASSERT_TRUE(QDir().mkpath(project));
    const QString stateFolder = QDir(ompRoot()).filePath(agentID);
    ASSERT_TRUE(QDir().mkpath(stateFolder));
    const QJsonObject delta = line("message_update", {{"assistantMessageEvent",
                                                       QJsonObject{{"type", "text_delta"}, {"delta", "Hello from omp"}}}});
    const QJsonObject scenario{
        {"sessions", true},
        {"launchLog", root.filePath(QStringLiteral("omp-launch.log"))},
        {"model", QJsonObject{{"provider", "anthropic"}, {"id", "claude-x"}}},
        {"commands", QJsonObject{{"prompt", QJsonArray{QJsonObject{{"after", QJsonArray{delta, line("agent_end")}}}}}}}};
    QFile file(QDir(stateFolder).filePath(QStringLiteral("fake-omp.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(scenario).toJson());
    file.close();
    records->set(OmpLaunchStore::keyPrefix + agentID,
                 QJsonDocument(QJsonObject{{"version", 2}, {"executable", QStringLiteral(NEMBA_FAKE_OMP)},
                                           {"workingDirectory", project}})
                     .toJson(QJsonDocument::Compact));
    addAgent(agentID, QStringLiteral("omp"));

    ASSERT_TRUE(waitUntil([&] { return bot(agentID) != nullptr; }));
    EXPECT_EQ(chat(bot(agentID), QStringLiteral("Hi")), QStringLiteral("Hello from omp"));

    // The child ran in the project folder the record names.
    QFile launches(root.filePath(QStringLiteral("omp-launch.log")));
    ASSERT_TRUE(launches.open(QIODevice::ReadOnly));
    const QJsonObject launch = QJsonDocument::fromJson(launches.readLine()).object();
    EXPECT_EQ(launch.value(QStringLiteral("cwd")).toString(), project);
}

TEST_F(LocalAgents, ABuiltInBotChatsThroughItsHelper)
{
    qputenv("NEMBA_HARNESS_EXECUTABLE", NEMBA_FAKE_HARNESS);
    addAgent(QStringLiteral("helper"), QStringLiteral("nemba"), QStringLiteral("nemba"), QStringLiteral("agent-secret"));
    HelperProcesses *helpers = delegate->harness();
    ASSERT_TRUE(helpers);
    helpers->clearStopping();
    helpers->sync();

    // The helper publishes its address once it is ready; the bot answers then.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<GatewayAgent> agent = factory->agentStore()->agent(QStringLiteral("helper"));
        return agent && !agent->url.isEmpty();
    }));
    ASSERT_TRUE(waitUntil([&] { return bot(QStringLiteral("helper")) != nullptr; }));
    BackendResult result;
    const QString deltas = chat(bot(QStringLiteral("helper")), QStringLiteral("Hi"), &result);
    EXPECT_FALSE(deltas.isEmpty());
    EXPECT_EQ(result.text, deltas);

    // The helper was told the app's version.
    QFile launch(root.filePath(QStringLiteral("Agents/helper/launch.json")));
    ASSERT_TRUE(launch.open(QIODevice::ReadOnly)) << launch.fileName().toStdString();
    EXPECT_TRUE(launch.readAll().contains("9.9 (1)"));
}

} // namespace nemba::test
