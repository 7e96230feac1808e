#pragma once

#include "ChatStore.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "DelegationCenterTestSupport.h"
#include "DelegationStore.h"
#include "DelegationThreadFeed.h"
#include "ManagerAgent.h"

#include "fakes/TestBackendFactory.h"

#include "BackendRegistry.h"
#include "BackendStore.h"
#include "InMemoryCredentialStore.h"
#include "TestSupport.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace nemba::test {

// What the scripted selectors of one test do and saw. A choice waits for
// `gate` when set (a cancelled token then gives the first candidate, as the
// real selector does), then fails with `error` or gives the candidate of id `choice`.
struct SelectorScript
{
    std::optional<AsyncResult<void>> gate;
    std::exception_ptr error;
    std::optional<BackendID> choice;
    int made = 0;
    int prewarms = 0;
    int selections = 0;
};

class ScriptedSelector final : public BackendSelecting
{
public:
    explicit ScriptedSelector(std::shared_ptr<SelectorScript> script)
        : m_script(std::move(script))
    {
    }

    void prewarm() override { ++m_script->prewarms; }

    QCoro::Task<BackendCandidate> select(QString, MessageList, QList<BackendCandidate> candidates,
                                         CancellationToken token) override
    {
        const std::shared_ptr<SelectorScript> script = m_script;
        ++script->selections;
        if (script->gate) {
            try {
                QCoro::Task<> waiting = untilCancelled(wait(*script->gate), token);
                co_await std::move(waiting);
            } catch (const CancellationError &) {
                co_return BackendCandidate(candidates.constFirst());
            }
        }
        if (script->error)
            std::rethrow_exception(script->error);
        for (const BackendCandidate &candidate : std::as_const(candidates)) {
            if (candidate.backendID == script->choice)
                co_return BackendCandidate(candidate);
        }
        throw std::runtime_error("no such candidate");
    }

private:
    static QCoro::Task<> wait(AsyncResult<void> gate) { co_await gate; }

    std::shared_ptr<SelectorScript> m_script;
};

// A manager agent over real components in a temporary folder: a registry of
// scripted bots "bot-a" (Ada) and "bot-b" (Bea), both connected, the chat
// and delegation stores, the delegation center with its thread feed, and the
// conversation store; a recording trace, and an on-device model that is
// available only when `modelAvailable` says so.
class ManagerAgentFixture : public ::testing::Test
{
protected:
    const BackendID botA{QStringLiteral("bot-a")};
    const BackendID botB{QStringLiteral("bot-b")};
    const QString chatID = QStringLiteral("chat-1");

    QTemporaryDir root;
    ManualClock clock;
    qint64 nextSecond = 100;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<TestBackendFactory> factory = std::make_shared<TestBackendFactory>();
    // What the registry builds back ends with; `factory` when null.
    std::shared_ptr<BackendFactory> backendFactory;
    // Where both bots are served.
    QString endpoint = QStringLiteral("https://bot.example");
    QHash<QString, std::shared_ptr<ScriptedBackend>> backends;
    std::shared_ptr<RecordingTracing> tracing = std::make_shared<RecordingTracing>();
    std::shared_ptr<SelectorScript> selector = std::make_shared<SelectorScript>();
    bool modelAvailable = false;

    std::unique_ptr<BackendRegistry> registry;
    std::unique_ptr<ChatStore> chats;
    std::unique_ptr<DelegationStore> delegationStore;
    std::unique_ptr<DelegationCenter> center;
    DelegationThreadFeed feed;
    std::unique_ptr<ConversationStore> store;
    std::shared_ptr<ManagerAgent> agent;

    void SetUp() override
    {
        factory->make = [this](const BackendConfiguration &configuration) -> std::shared_ptr<AgentBackend> {
            return backend(configuration.id);
        };
    }

    void TearDown() override
    {
        agent.reset();
        store.reset();
        center.reset();
        if (delegationStore)
            delegationStore->flush();
        if (chats)
            chats->waitForWrites();
    }

    [[nodiscard]] std::shared_ptr<ScriptedBackend> backend(const BackendID &id)
    {
        auto &made = backends[id.rawValue];
        if (!made)
            made = std::make_shared<ScriptedBackend>(id, BackendDescriptor{BackendKind::responses(), id.rawValue, {}});
        return made;
    }

    // Writes a chat file for the stores to load; before start().
    void seedChat(const MessageList &messages)
    {
        Chat chat;
        chat.id = chatID;
        chat.messages = messages;
        chat.updatedAt = at(1);
        QDir().mkpath(root.filePath(QStringLiteral("Conversations")));
        QFile file(root.filePath(QStringLiteral("Conversations/") + chatID + QStringLiteral(".json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Chat::encodeFile(chat));
    }

    // Builds the components; `managed` and `computers` are stored as an earlier run left them.
    void start(const QList<BackendConfiguration> &managed = {}, const QList<PairedComputer> &computers = {})
    {
        startRegistry(managed, computers);
        startCenter();
        // As the chat coordinator does: the store follows the center's threads.
        feed.publish(center->threads());
        QObject::connect(center.get(), &DelegationCenter::threadsChanged, &feed,
                         [this] { feed.publish(center->threads()); });
        store = std::make_unique<ConversationStore>(
            *chats, feed, *registry, [this] { return at(nextSecond++); }, [](const FileReference &) { return false; });
    }

    void startRegistry(const QList<BackendConfiguration> &managed = {}, const QList<PairedComputer> &computers = {})
    {
        BackendStore earlier(*defaults, credentials);
        earlier.saveManagedConfigurations(managed);
        earlier.savePairedComputers(computers);

        RegistryDependencies deps;
        deps.credentials = credentials;
        deps.backendFactory = backendFactory ? backendFactory : factory;
        deps.computerTransport = std::make_shared<TestComputerTransport>();
        deps.monitorsNetwork = false;
        deps.now = [this] { return clock.now(); };
        deps.clock = &clock;
        registry = std::make_unique<BackendRegistry>(
            deps, *defaults, [](const RegistryDependencies &) { return std::make_unique<TestConnectionSupervisor>(); });
        for (const auto &[id, name] : {std::pair{botA, QStringLiteral("Ada")}, std::pair{botB, QStringLiteral("Bea")}}) {
            registry->addDirectConfiguration(BackendConfiguration::direct(id, BackendKind::responses(), name,
                                                                          QStringLiteral("ns"), name + QStringLiteral(" strengths"),
                                                                          endpoint),
                                             QStringLiteral("key"));
            setStatus(id, BackendConnectionStatus::connected(QStringLiteral("m")));
        }
    }

    // The chat store, the delegation store and the center over them.
    void startCenter()
    {
        chats = std::make_unique<ChatStore>(root.path(), QStringLiteral("Conversations"));
        delegationStore = std::make_unique<DelegationStore>(root.filePath(QStringLiteral("Delegations")));
        DelegationCenter::Services services;
        services.clock = &clock;
        services.now = [] { return at(0); };
        services.tracing = tracing;
        center = std::make_unique<DelegationCenter>(*registry, *delegationStore, services);
    }

    [[nodiscard]] ManagerAgent::Services agentServices()
    {
        ManagerAgent::Services services;
        services.tracing = tracing;
        services.clock = &clock;
        services.modelIsAvailable = [this] { return modelAvailable; };
        services.makeSelector = [script = selector]() -> std::unique_ptr<BackendSelecting> {
            ++script->made;
            return std::make_unique<ScriptedSelector>(script);
        };
        return services;
    }

    void makeAgent(bool attach = true) { agent = ManagerAgent::make(*registry, *store, *center, chatID, attach, agentServices()); }

    void setStatus(const BackendID &id, const BackendConnectionStatus &status)
    {
        registry->setStatus(status, id, StatusChangeReason::checkSucceeded);
    }

    void send(const QString &text, const std::optional<BackendID> &recipient = std::nullopt)
    {
        agent->send(text, {}, recipient, {});
    }

    // Runs a delegated turn of the bot to its end, so the chat has a thread with a session of it.
    void bindSession(const BackendID &id)
    {
        backend(id)->turns.append(ScriptedBackend::Turn{{}, BackendResult{QStringLiteral("Done"), {}, {}}, {}});
        center->send(id, TurnRequest{QStringLiteral("Earlier"), {}, {}}, std::nullopt, chatID);
        pumpEvents();
    }

    // Lines of the trace log that start with `prefix`.
    [[nodiscard]] QStringList traced(const QString &prefix) const
    {
        QStringList lines;
        for (const QString &line : std::as_const(tracing->log)) {
            if (line.startsWith(prefix))
                lines.append(line);
        }
        return lines;
    }

    [[nodiscard]] ChatMessage lastMessage() const { return agent->messages().value(agent->messages().size() - 1); }
};

} // namespace nemba::test
