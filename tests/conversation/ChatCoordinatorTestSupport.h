/*
 * Sets up the bench on which a ChatCoordinator is tested without real agents, network or time. A
 * test first writes chats and threads as files into a temporary folder, then `start` builds the
 * registry, stores and center and last the coordinator, handing it callbacks that record each
 * request in fixture lists. The coordinator makes fake agents through one of those callbacks, and
 * the test finds them again to end turns or read what was asked. Time moves only by hand, and
 * gates hold asynchronous answers back until the test resolves them. `stop` and `restart` tear the
 * run down in dependency order but keep the folder and the recorded lists.
 */
#pragma once

#include "ChatCoordinator.h"
#include "ChatStore.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "DeletedOriginStore.h"
#include "RoutineDeliveryService.h"
#include "RoutineDeliveryTarget.h"

#include "ConversationTestSupport.h"
#include "ScriptedBackend.h"

#include "FileRepository.h"

#include "BackendRegistry.h"
#include "BackendStore.h"
#include "InMemoryCredentialStore.h"
#include "TestSupport.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace nemba::test {

// A manager agent that records what the coordinator asks of it. Its messages
// are the conversation store's; a send stores the user's message there as
// the real agent does and runs a turn until the test ends it.
class FakeAgent final : public AbstractManagerAgent
{
public:
    // Construction itself counts as a prewarm with an empty draft, so `prewarms` starts with one
    // entry and the first call to `prewarm` lands at index 1. The store is kept by reference and
    // must outlive the agent.
    FakeAgent(ConversationStore &store, QString chatID, bool attached)
        : m_store(store)
        , m_chatID(std::move(chatID))
    {
        isAttached = attached;
        prewarms.append(QString());
    }

    // Resolves a gate that is still held, so the coroutine of an unfinished turn isn't left
    // suspended for good.
    ~FakeAgent() override
    {
        if (m_gate)
            m_gate->resolve();
    }

    QString chatID() const override { return m_chatID; }
    MessageList messages() const override
    {
        ++messageReads;
        return m_store.messages(m_chatID);
    }
    bool isResponding() const override { return m_responding; }
    std::optional<TaskHandle<>> turn() const override { return m_turn; }

    void attach() override { isAttached = true; }
    void stopListening() override { isAttached = false; }
    // Cancels the turn but leaves `m_responding` and the gate as they are: `isResponding` stays
    // true until `endTurn`.
    void detach() override
    {
        isAttached = false;
        isDetached = true;
        if (m_turn)
            m_turn->cancel();
    }
    void prewarm(const QString &draft) override { prewarms.append(draft); }
    // Ignores blank text without attachments, and any send while a turn runs. `sent` keeps the
    // text as given while the store gets it trimmed: "  hi " is recorded with its spaces and
    // stored as "hi".
    void send(const QString &text, const QList<FileReference> &attachments, const std::optional<BackendID> &recipient,
              const BackendSessionConfigurationChange &) override
    {
        if ((text.trimmed().isEmpty() && attachments.isEmpty()) || m_responding)
            return;
        sent.append(text);
        recipients.append(recipient);
        m_store.addMessage(m_chatID, text.trimmed(), attachments);
        m_responding = true;
        // The turn waits on a copy of this gate and `endTurn` resolves the one in `m_gate`, so
        // this relies on copies sharing one result.
        AsyncResult<void> gate;
        m_gate = gate;
        m_turn = startTask([gate](CancellationToken) -> QCoro::Task<> { co_await gate; });
        // Emitted last, so a listener already sees the stored message, the running turn and
        // `isResponding` as true.
        Q_EMIT isRespondingChanged();
    }

    // Ends the running turn as the real agent does when its reply is in.
    void endTurn()
    {
        m_responding = false;
        // Emptied before it is resolved, so code that resumes here, a second `endTurn` or the
        // destructor finds no gate to resolve again. `m_turn` is kept, and `turn` goes on
        // returning the ended turn.
        if (m_gate)
            std::exchange(m_gate, std::nullopt)->resolve();
        Q_EMIT isRespondingChanged();
    }

    bool isAttached = false;
    bool isDetached = false;
    QStringList prewarms;
    QStringList sent;
    // Runs parallel to `sent`: the entry at an index is the recipient of the text at the same
    // index, or nullopt when none was named.
    QList<std::optional<BackendID>> recipients;
    // How often the chat's messages were read: by the coordinator, a pane, its transcript.
    mutable int messageReads = 0;

private:
    ConversationStore &m_store;
    QString m_chatID;
    bool m_responding = false;
    std::optional<AsyncResult<void>> m_gate;
    std::optional<TaskHandle<>> m_turn;
};

// Records calls and delivers nothing. The targets are held weakly, so a test can also see from an
// expired entry that the target is gone.
class FakeRoutineService final : public RoutineDeliveryService
{
public:
    void attach(std::weak_ptr<RoutineDeliveryTarget> target) override { attached.append(std::move(target)); }
    void noteChats(const QString &chatID) override { noted.append(chatID); }

    QList<std::weak_ptr<RoutineDeliveryTarget>> attached;
    QStringList noted;
};

// The coordinator over a real chat store, delegation store and center in a
// temporary folder, a registry with two bots, fake agents and routine
// service, and a manual clock. Chats are seeded as files before `start`.
class ChatCoordinatorFixture : public ::testing::Test
{
protected:
    const BackendID botA{QStringLiteral("bot-a")};
    const BackendID botB{QStringLiteral("bot-b")};

    // Declared before the stores so that it is destroyed after them, since members go in reverse
    // order and the folder is removed with this object.
    QTemporaryDir root;
    ManualClock clock;
    // The time the center and the coordinator read through `now`. It is separate from `clock`:
    // `advance` doesn't move it, so a test that needs a later date assigns it.
    QDateTime wallClock = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<TestBackendFactory> factory = std::make_shared<TestBackendFactory>();
    QHash<QString, std::shared_ptr<ScriptedBackend>> backends;
    std::unique_ptr<BackendRegistry> registry;
    std::unique_ptr<ChatStore> chats;
    std::unique_ptr<DelegationStore> delegationStore;
    std::unique_ptr<DelegationCenter> center;
    std::unique_ptr<DeletedOriginStore> deletedOrigins;
    FakeRoutineService routines;
    std::unique_ptr<ChatCoordinator> coordinator;

    // Holds no ownership: an entry turns null when its agent is destroyed. Only the default agent
    // factory adds to it.
    QList<QPointer<FakeAgent>> made;
    QList<QList<FileReference>> sweeps;
    // Set before `start`: each sweep then removes unused files from the media folder.
    bool sweepsFiles = false;
    QList<TaskHandle<>> sweepTasks;
    QList<QMap<BackendID, BackendID>> sidebarRebinds;
    // While unset, a cache rebind answers at once with an empty set. When set, it waits for the
    // test to resolve the gate with the set to return.
    std::optional<AsyncResult<QSet<FileReference>>> cacheRebindGate;
    // What the title generator answers; it waits for `titleGate` when one is set.
    std::optional<QString> suggestedTitle = QStringLiteral("Generated");
    std::optional<AsyncResult<void>> titleGate;
    QStringList titleRequests;
    // Set before `start`: the agents the coordinator makes instead of fakes.
    ManagerAgentFactory agentFactory;

    void SetUp() override
    {
        // Routes the registry through `backendOf`, so a test can script a bot's back end before
        // the registry first asks for it and both use the same object.
        factory->make = [this](const BackendConfiguration &configuration) -> std::shared_ptr<AgentBackend> {
            return backendOf(configuration.id);
        };
    }

    void TearDown() override
    {
        // Sweeps finish first, then the coordinator goes before the center it refers to, and the
        // stores write last, while the folder still exists.
        finishSweeps();
        coordinator.reset();
        center.reset();
        if (delegationStore)
            delegationStore->flush();
        if (chats)
            chats->waitForWrites();
        if (titleGate)
            titleGate->resolve();
    }

    // The bot's back end, made on first use by the registry or the test.
    [[nodiscard]] std::shared_ptr<ScriptedBackend> backendOf(const BackendID &id)
    {
        // The lookup inserts an empty pointer for an unknown id, and the reference lets the new
        // back end fill that very slot.
        auto &backend = backends[id.rawValue];
        if (!backend)
            backend = std::make_shared<ScriptedBackend>(id, BackendDescriptor{BackendKind::responses(), id.rawValue, QString()});
        return backend;
    }

    // Starts again over the same folder, as a new launch would.
    void restart()
    {
        // Defaults, credentials, back ends and the recorded lists outlive the run, so counts such
        // as the size of `sweeps` include the earlier one.
        stop();
        start();
    }

    // Ends the run and lets every write land, so the folder can be changed.
    void stop()
    {
        // Users go before what they use: the coordinator refers to all the rest, and the center to
        // the registry and the delegation store. Each store is written out before it is destroyed.
        // The null checks let this run before the first `start`.
        coordinator.reset();
        center.reset();
        if (delegationStore)
            delegationStore->flush();
        delegationStore.reset();
        if (chats)
            chats->waitForWrites();
        chats.reset();
        registry.reset();
    }

    // Old bot ids that the registry reports as changed at start.
    void storeIdentityRebinds(const QMap<BackendID, BackendID> &rebinds)
    {
        // Goes through a short-lived store over the same defaults that the registry is given in
        // `start`, so it must be called before that.
        BackendStore(*defaults, credentials).saveIdentityRebinds(rebinds);
    }

    void seed(const QString &id, const MessageList &messages, std::optional<BackendID> backendID = std::nullopt,
              bool isDM = false, std::optional<QDateTime> archivedAt = std::nullopt, const QString &draft = {})
    {
        Chat chat;
        chat.id = id;
        chat.title = QStringLiteral("Title ") + id;
        chat.messages = messages;
        // Follows the last message in the list: with messages created at seconds 5 and 9, the chat
        // counts as updated at second 9. An empty chat gets second 0.
        chat.updatedAt = messages.isEmpty() ? at(0) : messages.constLast().createdAt;
        chat.backendID = std::move(backendID);
        chat.isDM = isDM;
        chat.archivedAt = archivedAt;
        chat.draft = draft;
        writeChatFile(id, Chat::encodeFile(chat));
    }

    // A chat with one user message at `second`; later seconds sort first.
    void seedChat(const QString &id, qint64 second, std::optional<BackendID> backendID = std::nullopt, bool isDM = false,
                  std::optional<QDateTime> archivedAt = std::nullopt)
    {
        seed(id, {chatMessage(id + QStringLiteral("-m"), MessageOrigin::user(), QStringLiteral("Hello"), second)},
             std::move(backendID), isDM, archivedAt);
    }

    // Saves threads as a previous run would have left them for the chat.
    void seedThreads(const QString &chatID, const QList<DelegationThread> &threads)
    {
        // A store of its own, since the fixture's doesn't exist before `start`. The flush puts the
        // file on disk before the next run reads the folder.
        DelegationStore store(root.filePath(QStringLiteral("Delegations")));
        store.save(threads, chatID);
        store.flush();
    }

    [[nodiscard]] bool threadFileExists(const QString &chatID) const
    {
        // Saves may still be pending, so they are written before the disk is checked. Needs a
        // started fixture.
        delegationStore->flush();
        return QFile::exists(root.filePath(QStringLiteral("Delegations/") + DelegationStore::fileName(chatID)));
    }

    [[nodiscard]] static QString mediaPath(const QString &name) { return FileRepository::mediaFolder() + u'/' + name; }

    // Where the bot's file is kept once fetched.
    [[nodiscard]] static QString cachedPath(const FileReference &reference)
    {
        return FileRepository::cacheFolder() + u'/'
            + FileRepository::cacheFileName(reference, FileRepresentation::original);
    }

    // The parent folder must exist, as QFile doesn't create it. A failed assertion marks the test
    // as failed but leaves only this helper; the caller carries on.
    static void writeFile(const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("file");
    }

    // Lets every sweep started so far finish its removals.
    void finishSweeps()
    {
        pumpEvents();
        // Takes the list out before waiting, so a sweep that starts meanwhile goes into a fresh
        // list instead of changing the one being walked.
        for (const TaskHandle<> &task : std::exchange(sweepTasks, {}))
            runSync(task.result());
    }

    // Takes raw bytes, so a test can also write a file that doesn't decode as a chat. The folder
    // is made here because seeding comes before the chat store, and its name must match the one in
    // `start`.
    void writeChatFile(const QString &id, const QByteArray &bytes)
    {
        QDir().mkpath(root.filePath(QStringLiteral("Conversations")));
        QFile file(root.filePath(QStringLiteral("Conversations/") + id + QStringLiteral(".json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    [[nodiscard]] bool chatFileExists(const QString &id) const
    {
        chats->waitForWrites();
        return QFile::exists(root.filePath(QStringLiteral("Conversations/") + id + QStringLiteral(".json")));
    }

    // Call `stop` before calling this again: the registry is replaced first, while a live center
    // and coordinator would still refer to the old one.
    void start()
    {
        RegistryDependencies deps;
        deps.credentials = credentials;
        deps.backendFactory = factory;
        deps.computerTransport = std::make_shared<TestComputerTransport>();
        deps.monitorsNetwork = false;
        deps.now = [this] { return clock.now(); };
        deps.clock = &clock;
        registry = std::make_unique<BackendRegistry>(
            deps, *defaults, [](const RegistryDependencies &) { return std::make_unique<TestConnectionSupervisor>(); });
        // Both bots are registered before the coordinator is built, so they are known to it from
        // its first moment. They differ only in id and name.
        for (const auto &[id, name] : {std::pair{botA, QStringLiteral("Bot A")}, std::pair{botB, QStringLiteral("Bot B")}}) {
            registry->addDirectConfiguration(BackendConfiguration::direct(id, BackendKind::responses(), name,
                                                                          QStringLiteral("ns"), QStringLiteral("s"),
                                                                          QStringLiteral("https://bot.example")),
                                             QStringLiteral("key"));
        }
        chats = std::make_unique<ChatStore>(root.path(), QStringLiteral("Conversations"));
        delegationStore = std::make_unique<DelegationStore>(root.filePath(QStringLiteral("Delegations")));
        DelegationCenter::Services centerServices;
        centerServices.clock = &clock;
        centerServices.now = [this] { return wallClock; };
        center = std::make_unique<DelegationCenter>(*registry, *delegationStore, centerServices);
        deletedOrigins = std::make_unique<DeletedOriginStore>(*defaults);

        ChatCoordinator::Services services;
        services.makeAgent = [this](BackendRegistry &, ConversationStore &store, const QString &chatID, bool attach) {
            auto agent = std::make_shared<FakeAgent>(store, chatID, attach);
            // The caller gets the only owning pointer, so keeping a weak one here lets a test
            // notice when the agent is dropped.
            made.append(agent.get());
            return agent;
        };
        services.clock = &clock;
        services.now = [this] { return wallClock; };
        services.deletedOrigins = deletedOrigins.get();
        services.suggestTitle = [this](QString text) -> QCoro::Task<std::optional<QString>> {
            titleRequests.append(text);
            if (titleGate) {
                AsyncResult<void> gate = *titleGate;
                co_await gate;
            }
            // Read after the wait, so a test can still change the answer while the gate is closed.
            co_return suggestedTitle;
        };
        services.sweepMedia = [this](const QList<FileReference> &inUse, const QStringList &damagedFiles) {
            sweeps.append(inUse);
            if (sweepsFiles) {
                // The lists are captured by copy because the task can outlive this call and the
                // references passed to it.
                sweepTasks.append(startTask([inUse, damagedFiles](CancellationToken) {
                    return FileRepository::sweep(inUse, FileRepository::SweepOptions{damagedFiles, {}});
                }));
            }
        };
        services.rebindSidebar = [this](const QMap<BackendID, BackendID> &ids) { sidebarRebinds.append(ids); };
        services.applyCacheRebind = [this](CacheRebindBatch) -> QCoro::Task<QSet<FileReference>> {
            if (!cacheRebindGate)
                co_return QSet<FileReference>{};
            AsyncResult<QSet<FileReference>> gate = *cacheRebindGate;
            co_return co_await gate;
        };
        // Replaces the default factory, so `made` stays empty and `madeFor` finds nothing.
        if (agentFactory)
            services.makeAgent = agentFactory;
        coordinator = std::make_unique<ChatCoordinator>(*registry, *chats, *center, *delegationStore, routines, services);
    }

    [[nodiscard]] FakeAgent *fake(const AbstractManagerAgent *agent) const
    {
        // Gives null for a null agent or one that isn't a FakeAgent, as with a custom
        // `agentFactory`. Casting const away is sound because the fakes are created as non-const
        // objects.
        return const_cast<FakeAgent *>(dynamic_cast<const FakeAgent *>(agent));
    }
    [[nodiscard]] FakeAgent *activeAgent() const { return fake(&coordinator->agent()); }
    [[nodiscard]] FakeAgent *agentOf(const QString &chatID) const
    {
        // An unknown chat yields an empty pointer and so null. The result isn't owning: it is
        // valid only while the agent is kept alive elsewhere.
        return fake(coordinator->chatAgents().value(chatID).get());
    }
    // The agents made for the chat, oldest first.
    [[nodiscard]] QList<FakeAgent *> madeFor(const QString &chatID) const
    {
        QList<FakeAgent *> agents;
        for (const QPointer<FakeAgent> &agent : made) {
            // Destroyed agents are skipped, so the size is the number still alive, not the number
            // ever made for the chat.
            if (agent && agent->chatID() == chatID)
                agents.append(agent.data());
        }
        return agents;
    }
    [[nodiscard]] QStringList agentIDs() const
    {
        QStringList ids = coordinator->chatAgents().keys();
        // Sorted so that a test can compare with a fixed list, whatever order the keys come in.
        ids.sort();
        return ids;
    }
    // Asks the running coordinator rather than the disk; `chatFileExists` checks the file.
    [[nodiscard]] std::optional<Chat> stored(const QString &id) const { return coordinator->conversations().chat(id); }

    // Each call adds its pause to the clock, so two drafts with 300 ms each move it by 600 ms.
    // Even a pause of zero processes pending events.
    void typeDraft(const QString &text, std::chrono::milliseconds pause = std::chrono::milliseconds(0))
    {
        coordinator->setDraftText(text);
        advance(pause);
    }

    void advance(std::chrono::milliseconds by)
    {
        // The clock moves first, so that work queued by timers falling due is processed before
        // this returns.
        clock.advance(by);
        pumpEvents();
    }
};

} // namespace nemba::test
