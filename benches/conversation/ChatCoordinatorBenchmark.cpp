// Main-thread cost of the chat window's two busiest moves on a long chat:
// switching to it (its agent made and its messages projected) and sending in it.

#include "ChatCoordinator.h"
#include "ChatStore.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "DeletedOriginStore.h"
#include "ExchangeProjection.h"
#include "RoutineDeliveryService.h"

#include "BenchChats.h"
#include "QuietRegistry.h"

#include "BackendRegistry.h"
#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

using namespace nemba;
using namespace nemba::bench;

namespace {

constexpr int kLongChatMessages = 10000;

// Stands in for the manager agent: it reads the chat through the conversation
// store and the exchange projection when made and on every change of its
// chat, and stores a sent message as the real one does.
class ProjectingAgent final : public AbstractManagerAgent
{
public:
    ProjectingAgent(ConversationStore &store, QString chatID)
        : m_store(store)
        , m_chatID(std::move(chatID))
    {
        reload();
    }

    QString chatID() const override { return m_chatID; }
    MessageList messages() const override { return m_messages; }
    bool isResponding() const override { return m_responding; }
    std::optional<TaskHandle<>> turn() const override { return std::nullopt; }
    void attach() override
    {
        m_listening = m_store.connectChatChanges(m_chatID, this, [this] { reload(); });
        reload();
    }
    void stopListening() override { QObject::disconnect(m_listening); }
    void detach() override { stopListening(); }
    void prewarm(const QString &) override {}
    void send(const QString &text, const QList<FileReference> &attachments, const std::optional<BackendID> &,
              const BackendSessionConfigurationChange &) override
    {
        m_store.addMessage(m_chatID, text.trimmed(), attachments);
        m_responding = true;
    }
    void endTurn() { m_responding = false; }

private:
    void reload()
    {
        m_messages = ExchangeProjection::messages(m_store.messages(m_chatID), m_store.threadsByChat(m_chatID),
                                                  m_store.cacheTest());
        Q_EMIT messagesChanged();
    }

    ConversationStore &m_store;
    QString m_chatID;
    MessageList m_messages;
    bool m_responding = false;
    QMetaObject::Connection m_listening;
};

// The long chat and three short ones, so that the long chat's agent can be
// pushed out of the two recent ones between switches.
struct Window
{
    QTemporaryDir root;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<BackendRegistry> registry;
    std::unique_ptr<ChatStore> chats;
    std::unique_ptr<DelegationStore> delegationStore;
    std::unique_ptr<DelegationCenter> center;
    std::unique_ptr<DeletedOriginStore> deletedOrigins;
    NullRoutineDeliveryService routines;
    std::unique_ptr<ChatCoordinator> coordinator;

    Window()
    {
        const QString folder = root.filePath(QStringLiteral("Conversations"));
        QDir().mkpath(folder);
        writeChat(folder, QStringLiteral("long"), QStringLiteral("long"), chatMessages(kLongChatMessages, 0));
        for (int i = 0; i < 3; ++i) {
            const QString id = QStringLiteral("short-%1").arg(i);
            writeChat(folder, id, id, chatMessages(4, 100000 + i * 10));
        }

        registry = makeQuietRegistry(clock, *defaults);
        chats = std::make_unique<ChatStore>(root.path(), QStringLiteral("Conversations"));
        delegationStore = std::make_unique<DelegationStore>(root.filePath(QStringLiteral("Delegations")));
        DelegationCenter::Services centerServices;
        centerServices.clock = &clock;
        center = std::make_unique<DelegationCenter>(*registry, *delegationStore, centerServices);
        deletedOrigins = std::make_unique<DeletedOriginStore>(*defaults);

        ChatCoordinator::Services services;
        services.makeAgent = [](BackendRegistry &, ConversationStore &store, const QString &chatID, bool attach) {
            auto agent = std::make_shared<ProjectingAgent>(store, chatID);
            if (attach)
                agent->attach();
            return std::static_pointer_cast<AbstractManagerAgent>(agent);
        };
        services.clock = &clock;
        services.deletedOrigins = deletedOrigins.get();
        services.suggestTitle = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        services.sweepMedia = [](const QList<FileReference> &, const QStringList &) {};
        services.rebindSidebar = [](const QMap<BackendID, BackendID> &) {};
        coordinator = std::make_unique<ChatCoordinator>(*registry, *chats, *center, *delegationStore, routines, services);
    }

    ~Window()
    {
        coordinator.reset();
        chats->waitForWrites();
    }
};

// Opening the long chat when its agent is not kept: made, loaded and projected.
void BM_OpenLongChat(benchmark::State &state)
{
    Window window;
    double mainNanoseconds = 0;
    for (auto _ : state) {
        window.coordinator->openBotChat(QStringLiteral("short-0"));
        window.coordinator->openBotChat(QStringLiteral("short-1"));
        window.coordinator->openBotChat(QStringLiteral("short-2"));
        QElapsedTimer timer;
        timer.start();
        window.coordinator->openBotChat(QStringLiteral("long"));
        mainNanoseconds += double(timer.nsecsElapsed());
        benchmark::DoNotOptimize(window.coordinator->agent().messages().size());
    }
    state.counters["main_ms"] = mainNanoseconds / double(state.iterations()) / 1e6;
}
BENCHMARK(BM_OpenLongChat)->Unit(benchmark::kMillisecond)->Iterations(10);

// Opening the long chat for the first time in a run: a start leaves its
// stored messages undecoded, so this open decodes them too.
void BM_OpenLongChatFirstTime(benchmark::State &state)
{
    double mainNanoseconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<Window>();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        window->coordinator->openBotChat(QStringLiteral("long"));
        mainNanoseconds += double(timer.nsecsElapsed());
        benchmark::DoNotOptimize(window->coordinator->agent().messages().size());
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    state.counters["main_ms"] = mainNanoseconds / double(state.iterations()) / 1e6;
}
BENCHMARK(BM_OpenLongChatFirstTime)->Unit(benchmark::kMillisecond)->Iterations(5);

// Sending in the long chat: the message stored, the draft cleared, the chat marked recent.
void BM_SendInLongChat(benchmark::State &state)
{
    Window window;
    window.coordinator->openBotChat(QStringLiteral("long"));
    double mainNanoseconds = 0;
    for (auto _ : state) {
        window.coordinator->setDraftText(QStringLiteral("One more question about the plan"));
        QElapsedTimer timer;
        timer.start();
        window.coordinator->send({});
        mainNanoseconds += double(timer.nsecsElapsed());
        static_cast<ProjectingAgent &>(window.coordinator->agent()).endTurn();
    }
    state.counters["main_ms"] = mainNanoseconds / double(state.iterations()) / 1e6;
    window.chats->waitForWrites();
}
BENCHMARK(BM_SendInLongChat)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
