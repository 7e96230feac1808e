#pragma once

#include "BackendID.h"
#include "Chat.h"
#include "ChatMessage.h"
#include "DelegationThread.h"
#include "DelegationTurn.h"
#include "Exchange.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace nemba {

class BackendRegistry;
class ChatStore;
class DelegationThreadFeed;

// Chats and delegation threads seen together, on the main thread. Mirrors the
// chat store's chats (with each chat's session id filled in from its threads)
// and the published threads (grouped per chat), says which chats changed, and
// makes every change of a chat's messages: each change starts from the chat's
// visible messages and hands the whole list to the chat store only when it
// differs. Never writes the mirrored chats back.
class ConversationStore : public QObject
{
    Q_OBJECT

public:
    using DateSource = std::function<QDateTime()>;

    // An open question or approval and the exchange it belongs to.
    struct PendingInteraction
    {
        Exchange exchange;
        BackendInteraction interaction;
    };

    ConversationStore(ChatStore &chatStore, DelegationThreadFeed &threads, const BackendRegistry &registry,
                      QObject *parent = nullptr);
    // `now` dates new messages; `isCached` answers the projection's cache checks.
    ConversationStore(ChatStore &chatStore, DelegationThreadFeed &threads, const BackendRegistry &registry,
                      DateSource now, FileOnDiskTest isCached, QObject *parent = nullptr);

    [[nodiscard]] const QList<Chat> &cachedChats() const { return m_cachedChats; }
    [[nodiscard]] const QList<DelegationThread> &cachedThreads() const { return m_cachedThreads; }
    // The chat's threads in published order; empty when it has none.
    [[nodiscard]] QList<DelegationThread> threadsByChat(const QString &chatID) const
    {
        return m_threadsByChat.value(chatID);
    }
    // The chats whose last turn of some thread is running.
    [[nodiscard]] const QSet<QString> &runningChats() const { return m_runningChats; }
    [[nodiscard]] ChatStore &chatStore() const { return m_chatStore; }
    [[nodiscard]] const FileOnDiskTest &cacheTest() const { return m_isCached; }

    // --- Queries ---

    [[nodiscard]] QList<Chat> activeChats() const;
    // The ids of activeChats(), the first `limit` of them (all when negative), without copying the chats.
    [[nodiscard]] QStringList activeChatIDs(qsizetype limit = -1) const;
    [[nodiscard]] std::optional<Chat> chat(const QString &chatID) const;
    [[nodiscard]] std::optional<Chat> dmChat(const BackendID &backendID) const;
    [[nodiscard]] QStringList archivedBefore(const QDateTime &date) const;
    [[nodiscard]] std::optional<QString> chatIDForSession(const QString &sessionID, const BackendID &backendID) const;
    // The visible messages of the chat; empty when there is no such chat.
    [[nodiscard]] MessageList messages(const QString &chatID) const;
    [[nodiscard]] bool hasRunningTurn(const QString &chatID) const;
    [[nodiscard]] std::optional<PendingInteraction> pendingInteraction(const QString &chatID) const;
    // The first thread of the chat whose turns or queued requests hold the id.
    [[nodiscard]] std::optional<DelegationThread> threadForTurn(const QString &turnID, const QString &chatID) const;
    // Calls `slot` once for each announcement on `changes` that names the chat.
    QMetaObject::Connection connectChatChanges(const QString &chatID, const QObject *context,
                                               std::function<void()> slot);

    // --- Changes of a chat's messages ---

    // Appends unless the chat holds a message of that id; creates a chat that
    // is not stored yet. Whether the chat was written.
    bool appendMessageIfMissing(const ChatMessage &message, const QString &chatID,
                                const std::optional<BackendID> &backendID, bool isDM);
    // The user's message and the manager's streaming placeholder after it; the
    // placeholder's id.
    QString addMessage(const QString &chatID, const QString &text, const QList<FileReference> &attachments);
    void interruptReply(const QString &chatID, const QString &messageID);
    // Settles the messages that wait for a finished turn.
    void recordTurnReply(const QString &chatID, const QString &turnID);
    // Clears `isSending` of messages whose attachments all arrived.
    void markDelivered(const QString &chatID, const QSet<QString> &attachmentIDs);

    // The marks that make a message the owner of a delegated request.
    void awaitDelegatedReply(const QString &chatID, const QString &messageID, const std::optional<QString> &threadID,
                             const QString &turnID);
    void noteDelegation(const QString &chatID, const QString &messageID, const QString &text,
                        const DelegationThread &thread);
    void settleMessage(const QString &chatID, const QString &messageID, const MessageOrigin &origin,
                       const QString &text);

    // A stored message list as it is handed out: an awaiting message that a
    // later message of the manager answers is settled (and dropped when empty),
    // and empty notes of a delegation without a turn are dropped. Returns the
    // list itself when nothing changes.
    [[nodiscard]] static MessageList visibleMessages(const MessageList &messages);

Q_SIGNALS:
    // The chats whose messages or threads changed; sent for every new chat or
    // thread list, also when empty.
    void changes(const QSet<QString> &chatIDs);
    // The mirrored chats or threads were replaced.
    void cachesChanged();

private:
    [[nodiscard]] const Chat *findChat(const QString &chatID) const;
    // Whether any exchange of the threads can hold an open question or
    // approval: their items are the turns' items and the cached history's tools.
    [[nodiscard]] bool mayHoldPendingInteraction(const QList<DelegationThread> &threads) const;
    void cacheChats(const QList<Chat> &chats);
    // The session id the chat's threads give it.
    [[nodiscard]] std::optional<QString> sessionFromThreads(const Chat &chat) const;
    void rebuildThreadIndex();
    // Follows threads that changed in place (same ids, chats and order);
    // false when the list's shape changed.
    bool updateChangedThreads(const QList<DelegationThread> &threads, QSet<QString> &changedChats);
    void updateRunning(const QString &chatID);
    void chatsChanged(const QList<Chat> &chats);
    void threadsChanged(const QList<DelegationThread> &threads);
    // Of the given chats only, when given.
    void adoptThreadBackends(const std::optional<QSet<QString>> &chatIDs = std::nullopt);
    // Hands `after` to the chat store when it differs from `before`.
    bool write(const QString &chatID, const MessageList &before, const MessageList &after,
               const std::optional<BackendID> &backendID = std::nullopt, bool isDM = false);
    // Changes the first visible message of the id; optionally then clears
    // `isSending` everywhere; writes when anything changed.
    void changeMessage(const QString &chatID, const QString &messageID, bool clearSending,
                       const std::function<void(ChatMessage &)> &change);

    ChatStore &m_chatStore;
    const BackendRegistry &m_registry;
    DateSource m_now;
    FileOnDiskTest m_isCached;
    QList<Chat> m_cachedChats;
    // The first cached chat of each id.
    QHash<QString, qsizetype> m_chatIndex;
    bool m_hasRepeatedChatIDs = false;
    QList<DelegationThread> m_cachedThreads;
    QHash<QString, QList<DelegationThread>> m_threadsByChat;
    // Where each cached thread sits in its chat's group.
    QList<qsizetype> m_groupIndex;
    QSet<QString> m_runningChats;
    // Each chat's visible messages with the stored list they came from: asked
    // again while that list is the same, as on every streamed update, they are
    // not worked out again.
    struct VisibleMessages
    {
        MessageList stored;
        MessageList visible;
    };
    mutable QHash<QString, VisibleMessages> m_visibleByChat;
    // Per thread id, which of its turns (and whether its history) may hold
    // something to answer, with the lists that was read from.
    struct AnswerableScan
    {
        QList<DelegationTurn> turns;
        std::vector<bool> flags;
        qsizetype answerableTurns = 0;
        QList<ConversationTurn<FileReference>> history;
        bool historyScanned = false;
        bool historyAnswerable = false;
    };
    mutable QHash<QString, AnswerableScan> m_answerableByThread;
};

} // namespace nemba
