#pragma once

#include "ChatMessage.h"
#include "DelegationThread.h"
#include "DelegationTurn.h"
#include "Exchange.h"

#include <QHash>
#include <QList>
#include <QVarLengthArray>

#include <memory>
#include <optional>

namespace nemba {

// Where a delegated request is in a list of threads: the thread's index, and
// its turn's index, or -1 while the request is queued.
struct RequestPosition
{
    qsizetype thread = -1;
    qsizetype turn = -1;

    friend bool operator==(const RequestPosition &, const RequestPosition &) = default;
};

// A delegated request of one thread: a turn, or a request still queued (a
// started request keeps its queued id as the turn's id).
struct RequestKey
{
    QString threadID;
    QString turnID;

    friend bool operator==(const RequestKey &, const RequestKey &) = default;
};

size_t qHash(const RequestKey &key, size_t seed = 0) noexcept;

// A message that names a thread without recording a turn: it names the turn
// that started nearest to it (times in ms since the epoch; no turn: the
// distance is the largest there is).
struct TimeNaming
{
    qsizetype message = 0;
    QString threadID;
    qint64 time = 0;
    qint64 distance = 0;
};

// Joins a chat's messages with its delegation threads. A message of the
// manager that owns a delegated request stands for the reply in the chat
// file; these operations fill it from the thread on every read: the partial
// reply while the turn runs, a sentence while the request is queued, the answer
// or a status sentence once the turn ended, and the bot's files. Keeps nothing
// between calls and writes nothing.
//
// `isCached` tells whether a file's original or preview is in the file cache;
// empty asks the file repository's cache folder. Only a bot's or remote
// attachment that the turn no longer lists is ever looked up.
class ExchangeProjection
{
public:
    ExchangeProjection() = delete;

    // The messages, same length and order, owners showing their request's state.
    [[nodiscard]] static MessageList messages(const MessageList &messages,
                                                     const QList<DelegationThread> &threads,
                                                     const FileOnDiskTest &isCached = {});
    // Per thread in order: one exchange per turn, per queued request, and per
    // history turn that no local turn stands for.
    [[nodiscard]] static QList<Exchange> exchanges(const MessageList &messages,
                                                   const QList<DelegationThread> &threads,
                                                   const FileOnDiskTest &isCached = {});

    // What a request waiting behind its bot's running turn shows.
    [[nodiscard]] static QString queuedSentence(const QString &botName);
    // The sentence a finished owner shows when it holds no text of its own.
    [[nodiscard]] static QString statusSentence(const DelegationTurnStatus &status, const QString &botName,
                                                const std::optional<QString> &answer);
    // The message's attachments with the turn's media merged in: a bot's or
    // remote file that is neither listed nor cached goes, listed media replace
    // attachments of their id in place, and new media are appended.
    [[nodiscard]] static QList<FileReference> mergedAttachments(const QList<FileReference> &media,
                                                                const QList<FileReference> &attachments,
                                                                const FileOnDiskTest &isCached);
    // Whether the original or the preview of the file is in the file cache.
    [[nodiscard]] static bool isInFileCache(const FileReference &reference);
};

// One chat's projected messages (what ExchangeProjection::messages gives), kept
// between updates so that a streamed update, a send or a recorded reply costs
// what it changed, not what the chat holds. While the threads keep their turns
// and queued requests (by id, start and order), or only gain turns after
// their others, the owners of the messages before the first that changed
// stay: of those, only owners whose requests changed, or whose files were
// looked up in the cache, are projected again, and the messages from the
// first that changed on are joined anew. Otherwise (or when a kept message
// names by time a thread that gained a turn) everything is.
class LiveMessageProjection
{
public:
    // Whether the projected messages changed.
    bool update(const MessageList &messages, const QList<DelegationThread> &threads,
                const FileOnDiskTest &isCached = {});
    [[nodiscard]] const MessageList &messages() const { return m_projected; }
    // Per bot, of the exchanges that have a status (turns and queued
    // requests), the one that started last, the first met of equal starts:
    // what the exchanges of the last update would give, made only for those.
    [[nodiscard]] QHash<BackendID, Exchange> latestExchanges() const;

    // Most owners own one request: it is held in place, without an
    // allocation of its own, which a long chat's many owners would add up.
    using RequestPositions = QVarLengthArray<RequestPosition, 1>;
    using RequestKeys = QVarLengthArray<RequestKey, 1>;
    struct Owner
    {
        qsizetype message = 0;
        RequestPositions requests;
        // The cache's answer may change without any thread changing.
        bool askedCache = false;
        // The requests it owns, found or not.
        RequestKeys keys;
    };

    // Each thread's turns by id (the first of an id), by the thread's place:
    // kept from one update to the next while the threads only gain turns
    // after their others, so a reply does not index every turn again.
    struct TurnIDs
    {
        QList<QHash<QString, qsizetype>> byThread;
        // How many of each thread's turns are in.
        QList<qsizetype> indexed;
    };

private:
    bool projectAll(const MessageList &messages, const QList<DelegationThread> &threads,
                    const FileOnDiskTest &isCached);
    bool projectChanged(const QList<DelegationThread> &threads, const FileOnDiskTest &isCached);
    bool projectFrom(const MessageList &messages, qsizetype same, const QList<DelegationThread> &threads,
                     const FileOnDiskTest &isCached, bool turnsAdded);

    MessageList m_messages;
    QList<DelegationThread> m_threads;
    MessageList m_projected;
    QList<Owner> m_owners;
    // Each owned request's owning message.
    QHash<RequestKey, qsizetype> m_ownedKeys;
    // The messages that name a thread without a recorded turn, in order.
    QList<TimeNaming> m_namedByTime;
    TurnIDs m_turnIDs;
    bool m_hasProjected = false;

    // Its owners are where a projection of the exchanges starts.
    friend class LiveExchangeProjection;
};

class LiveExchangeProjection;

// A projection's exchanges for holders that outlast its changes (the rows of
// a transcript): an exchange named by its place and stamp is read while the
// projection still has that value for it, wherever the exchange moved; none
// once the exchange changed or the projection is gone.
class ExchangeSource
{
public:
    [[nodiscard]] SharedExchange exchange(qsizetype index, quint64 stamp) const;

private:
    friend class LiveExchangeProjection;
    const LiveExchangeProjection *m_projection = nullptr;
};

// One chat's exchanges (what ExchangeProjection::exchanges gives), kept
// between updates in the same way: only the exchanges of changed turns, of
// owners projected differently, of owners among the messages from the first
// that changed on and of new turns are made; the others stay in place (new
// turns' exchanges are inserted after their thread's other turns).
//
// Only the newest exchanges, and those queued or running, are held: an older
// exchange that has ended is made when it is read, from the projection as it
// stands (a long chat's every exchange would cost more than its messages).
// Each exchange's value has a stamp, new whenever the exchange changes.
class LiveExchangeProjection
{
public:
    // What an update changed: the whole list (made again), or the listed
    // exchanges (ascending). Without `moved` they were replaced in place; with
    // it new exchanges were inserted (listed too), and the others, the same
    // as before, may have moved to other places and addresses. An exchange
    // that was not held counts as changed whenever what it is made of did.
    struct Changes
    {
        bool all = false;
        bool moved = false;
        // With `moved`: the new exchanges all came after the others, which
        // kept their places (not their addresses).
        bool appended = false;
        QList<qsizetype> exchanges;

        [[nodiscard]] bool any() const { return all || moved || !exchanges.isEmpty(); }
    };

    // How many of the newest exchanges are held at least.
    static constexpr qsizetype kHeldNewest = 128;

    explicit LiveExchangeProjection(qsizetype heldNewest = kHeldNewest);
    ~LiveExchangeProjection();
    LiveExchangeProjection(LiveExchangeProjection &&) noexcept;
    LiveExchangeProjection &operator=(LiveExchangeProjection &&) noexcept;

    // `projected`, when given, is the chat's messages projected: once its
    // last update was of these very lists, an update that makes every
    // exchange takes its owners instead of finding and projecting them again.
    Changes update(const MessageList &messages, const QList<DelegationThread> &threads,
                   const FileOnDiskTest &isCached = {}, const LiveMessageProjection *projected = nullptr);
    // The exchanges held, null where one is not. Replaced exchanges keep
    // their places in the list's storage while nobody shares the list; each
    // exchange is shared with whoever holds it, and a changed one is a new
    // exchange.
    [[nodiscard]] const QList<SharedExchange> &exchanges() const { return m_exchanges; }
    [[nodiscard]] qsizetype size() const { return m_exchanges.size(); }
    // The exchange at `index`, held or made now (the last few made are kept).
    [[nodiscard]] SharedExchange exchange(qsizetype index) const;
    // The stamp of the exchange's value at `index`.
    [[nodiscard]] quint64 stamp(qsizetype index) const { return m_stamps.at(index); }
    // The id of the exchange's last message not from the user, if any,
    // without making the exchange.
    [[nodiscard]] std::optional<QString> replyID(qsizetype index) const;
    // Reads this projection's exchanges for as long as it lives.
    [[nodiscard]] std::shared_ptr<const ExchangeSource> source() const { return m_source; }

private:
    friend class ExchangeSource;
    struct Slots;

    std::optional<Changes> projectChanged(const MessageList &messages, qsizetype keptMessages,
                                          const QList<DelegationThread> &threads, const FileOnDiskTest &isCached);
    // Whether the new turns' slots went after all the others.
    bool addTurnSlots(const QList<DelegationThread> &threads, const MessageList &messages, QList<qsizetype> &stale);
    bool appendTurnSlots(const QList<DelegationThread> &threads, const MessageList &messages, QList<qsizetype> &stale);
    Changes projectAll(const MessageList &messages, const QList<DelegationThread> &threads,
                       const FileOnDiskTest &isCached, const LiveMessageProjection *projected);

    MessageList m_messages;
    QList<DelegationThread> m_threads;
    MessageList m_projected;
    QList<LiveMessageProjection::Owner> m_owners;
    QHash<RequestKey, qsizetype> m_ownedKeys;
    QList<TimeNaming> m_namedByTime;
    LiveMessageProjection::TurnIDs m_turnIDs;
    // Makes the exchange at `index` held or not, by its place and state.
    void hold(qsizetype index, SharedExchange exchange);
    // Lets go of the exchanges that have fallen out of the newest once ended.
    void releaseOlder();
    // The exchange at `index` if held or made lately; none otherwise.
    [[nodiscard]] SharedExchange heldOrMade(qsizetype index) const;
    // The index of the exchange whose value has `stamp`; -1 when none has.
    [[nodiscard]] qsizetype indexOfStamp(quint64 stamp) const;

    std::unique_ptr<Slots> m_slots;
    QList<SharedExchange> m_exchanges;
    QList<quint64> m_stamps;
    quint64 m_nextStamp = 1;
    qsizetype m_heldNewest = kHeldNewest;
    // Below it, no exchange that has ended is held.
    qsizetype m_releasedBelow = 0;
    // Exchanges made for readers lately, by stamp, and the next to replace.
    mutable QList<std::pair<quint64, SharedExchange>> m_made;
    mutable qsizetype m_nextMade = 0;
    // Each stamp's index, made when a reader's index no longer holds its
    // stamp (the exchanges moved), until they move again.
    mutable std::optional<QHash<quint64, qsizetype>> m_stampIndex;
    std::shared_ptr<ExchangeSource> m_source;
    bool m_hasProjected = false;
};

} // namespace nemba
