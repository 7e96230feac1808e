/*
 * Builds a conversation store over a real chat store in a temporary folder, with fakes in place of
 * bots, computers and connections. A test first writes chat files with seed(), then calls start(),
 * which creates the stores and begins recording announcements. After acting on the store it can
 * compare the announced sets, or read the file back through onDisk().
 */
#pragma once

#include "BackendRegistry.h"
#include "ChatStore.h"
#include "ConversationStore.h"
#include "DelegationTestSupport.h"
#include "DelegationThreadFeed.h"
#include "fakes/TestAgentBackend.h"
#include "fakes/TestBackendFactory.h"
#include "fakes/TestComputerTransport.h"
#include "fakes/TestConnectionSupervisor.h"
#include "foundation/time/Clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace nemba::test {

// A registry whose one bot is "bot-a", named "Bot A".
inline std::unique_ptr<BackendRegistry> makeConversationRegistry()
{
    RegistryDependencies deps;
    deps.backendFactory = std::make_shared<TestBackendFactory>();
    deps.computerTransport = std::make_shared<TestComputerTransport>();
    // Keeps the host's network state from influencing a test.
    deps.monitorsNetwork = false;
    deps.now = [] { return Clock::system().now(); };
    return BackendRegistry::testRegistry(
        {std::make_shared<TestAgentBackend>(BackendID{QStringLiteral("bot-a")}, QStringLiteral("Bot A"))},
        QStringLiteral("local"), deps,
        [](const RegistryDependencies &) { return std::make_unique<TestConnectionSupervisor>(); });
}

inline ChatMessage chatMessage(const QString &id, MessageOrigin origin, const QString &content, qint64 seconds = 0)
{
    return ChatMessage::make(id, std::move(origin), content, false, false, false, at(seconds));
}

// A real chat store in a temporary folder, a thread feed and the conversation
// store over them, with every announcement on `changes` recorded.
class ConversationFixture
{
public:
    // Members are destroyed in reverse order, so the conversation store goes before the feed, chat
    // store and registry it was given by reference, and the folder goes after them all.
    QTemporaryDir root;
    std::unique_ptr<BackendRegistry> registry = makeConversationRegistry();
    std::unique_ptr<ChatStore> chats;
    DelegationThreadFeed feed;
    std::unique_ptr<ConversationStore> store;
    QList<QSet<QString>> announced;
    // Starts well after the small offsets that seeded messages usually carry, so times given out
    // by the store's clock sort later than those.
    qint64 nextSecond = 1000;

    // Writes a chat file for the store to load.
    void seed(const QString &id, const MessageList &messages, std::optional<BackendID> backendID = std::nullopt,
              bool isDM = false, std::optional<QDateTime> archivedAt = std::nullopt)
    {
        Chat chat;
        chat.id = id;
        chat.title = QStringLiteral("Title ") + id;
        chat.messages = messages;
        // Matches what decoding yields for a chat with messages; an empty chat gets the fixed base
        // time.
        chat.updatedAt = messages.isEmpty() ? at(0) : messages.constLast().createdAt;
        chat.backendID = std::move(backendID);
        chat.isDM = isDM;
        chat.archivedAt = archivedAt;
        QDir().mkpath(root.filePath(QStringLiteral("Conversations")));
        QFile file(root.filePath(QStringLiteral("Conversations/") + id + QStringLiteral(".json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(Chat::encodeFile(chat));
    }

    void start()
    {
        chats = std::make_unique<ChatStore>(root.path(), QStringLiteral("Conversations"));
        // Each reading of this clock moves it on by one second: the first gives at(1000), the next
        // at(1001). Two readings therefore never tie. The file predicate answers false for every
        // reference.
        store = std::make_unique<ConversationStore>(
            *chats, feed, *registry, [this] { return at(nextSecond++); }, [](const FileReference &) { return false; });
        QObject::connect(store.get(), &ConversationStore::changes,
                         [this](const QSet<QString> &ids) { announced.append(ids); });
    }

    // The chat as a fresh load reads it.
    [[nodiscard]] std::optional<Chat> onDisk(const QString &id) const
    {
        // Needs start() to have run. Without the wait, the file could still hold the state before
        // a pending save.
        chats->waitForWrites();
        QFile file(root.filePath(QStringLiteral("Conversations/") + id + QStringLiteral(".json")));
        // An empty result means the file could not be opened; a file with damaged content makes
        // decodeFile throw instead.
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return Chat::decodeFile(file.readAll());
    }
};

} // namespace nemba::test
