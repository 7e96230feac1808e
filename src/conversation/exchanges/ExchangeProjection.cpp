#include "ExchangeProjection.h"

#include "FailureText.h"
#include "FileRepository.h"
#include "foundation/text/Text.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace nemba {

size_t qHash(const RequestKey &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.threadID, key.turnID);
}

namespace {

const QString kQueuedSentence =
    QStringLiteral(" is still on the last one \u2014 I'll pass that straight on when it's free.");

// Midnight UTC on 1 January of year 1: where an exchange without any date starts.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

using ReplyKey = RequestKey;
using RequestPositions = LiveMessageProjection::RequestPositions;
using RequestKeys = LiveMessageProjection::RequestKeys;

// What one call needs of a thread, built the first time the thread is used.
struct ThreadLookup
{
    QHash<QString, qsizetype> turnByID;
    QSet<QString> pendingIDs;
    // (start in ms, turn index), sorted, for the nearest-start search; built on demand.
    std::vector<std::pair<qint64, qsizetype>> starts;
    bool startsBuilt = false;
};

// The threads of one call, indexed by id (the first of an id counts).
class ThreadIndex
{
public:
    // With `kept`, each thread's turns by id come from there, where only the
    // turns added since are indexed: the caller clears it unless the threads
    // kept their turns (by id and order) since it was last used.
    explicit ThreadIndex(const QList<DelegationThread> &threads, LiveMessageProjection::TurnIDs *kept = nullptr)
        : m_threads(threads)
        , m_kept(kept)
        , m_lookups(size_t(threads.size()))
        , m_built(size_t(threads.size()), false)
    {
        m_byID.reserve(threads.size());
        for (qsizetype i = 0; i < threads.size(); ++i)
            if (!m_byID.contains(threads.at(i).id))
                m_byID.insert(threads.at(i).id, i); // the first of an id counts
    }

    [[nodiscard]] qsizetype find(const QString &threadID) const { return m_byID.value(threadID, -1); }
    [[nodiscard]] const DelegationThread &thread(qsizetype index) const { return m_threads.at(index); }

    ThreadLookup &lookup(qsizetype index)
    {
        ThreadLookup &lookup = m_lookups[size_t(index)];
        if (!m_built[size_t(index)]) {
            m_built[size_t(index)] = true;
            const DelegationThread &thread = m_threads.at(index);
            if (m_kept) {
                if (m_kept->byThread.size() != m_threads.size()) {
                    m_kept->byThread.resize(m_threads.size());
                    m_kept->indexed.resize(m_threads.size(), 0);
                }
                QHash<QString, qsizetype> &turnByID = m_kept->byThread[index];
                qsizetype &indexed = m_kept->indexed[index];
                if (indexed > thread.turns.size()) {
                    turnByID.clear();
                    indexed = 0;
                }
                indexTurns(thread.turns, indexed, turnByID);
                indexed = thread.turns.size();
                // Shared, not copied; the next update adds to it alone.
                lookup.turnByID = turnByID;
            } else {
                indexTurns(thread.turns, 0, lookup.turnByID);
            }
            for (const PendingQueue::Entry &entry : thread.pending.entries)
                lookup.pendingIDs.insert(entry.id);
        }
        return lookup;
    }

    // The turn whose start lies nearest to `date`; of equal distances the
    // earlier turn in the list. None for a thread without turns.
    std::optional<qsizetype> nearestTurn(qsizetype index, const QDateTime &date)
    {
        ThreadLookup &entry = lookup(index);
        if (!entry.startsBuilt) {
            entry.startsBuilt = true;
            const QList<DelegationTurn> &turns = m_threads.at(index).turns;
            entry.starts.reserve(size_t(turns.size()));
            for (qsizetype t = 0; t < turns.size(); ++t)
                entry.starts.emplace_back(turns.at(t).startedAt.toMSecsSinceEpoch(), t);
            std::sort(entry.starts.begin(), entry.starts.end());
        }
        const auto &starts = entry.starts;
        if (starts.empty())
            return std::nullopt;
        const qint64 time = date.toMSecsSinceEpoch();
        const auto byTime = [](const std::pair<qint64, qsizetype> &a, qint64 b) { return a.first < b; };
        // The first turn starting at or after the date is the lowest index of its start time.
        const auto after = std::lower_bound(starts.begin(), starts.end(), time, byTime);
        std::optional<std::pair<qint64, qsizetype>> best;
        if (after != starts.end())
            best = std::make_pair(after->first - time, after->second);
        if (after != starts.begin()) {
            const qint64 beforeTime = std::prev(after)->first;
            const auto first = std::lower_bound(starts.begin(), after, beforeTime, byTime);
            const std::pair<qint64, qsizetype> candidate(time - beforeTime, first->second);
            if (!best || candidate < *best)
                best = candidate;
        }
        return best->second;
    }

private:
    // Adds the turns from `from` on, the first of an id counting.
    static void indexTurns(const QList<DelegationTurn> &turns, qsizetype from, QHash<QString, qsizetype> &turnByID)
    {
        turnByID.reserve(turns.size());
        for (qsizetype t = from; t < turns.size(); ++t) {
            if (!turnByID.contains(turns.at(t).id))
                turnByID.insert(turns.at(t).id, t);
        }
    }

    const QList<DelegationThread> &m_threads;
    LiveMessageProjection::TurnIDs *m_kept;
    QHash<QString, qsizetype> m_byID;
    std::vector<ThreadLookup> m_lookups;
    std::vector<bool> m_built;
};

using TimeNamings = QList<TimeNaming>;

struct OwnedKeys
{
    qsizetype messageIndex = 0;
    RequestKeys keys;
};

struct ReplyOwners
{
    QHash<ReplyKey, qsizetype> indexByKey;
    TimeNamings namedByTime;
    // The owning messages in order, with the keys each owns.
    QList<OwnedKeys> owners;
};

// The first message (not from the user) that names a request owns it. Without
// a recorded turn id a message names the turn that started nearest to it; a
// named thread without any turn gives it nothing to name, so no key.
// The owners among the messages from `from` on, in order: `owned` holds the
// requests the messages before own, and gets theirs; `namedByTime` gets each
// message that names a thread without a recorded turn.
QList<OwnedKeys> findOwners(const MessageList &messages, qsizetype from, QHash<ReplyKey, qsizetype> &owned,
                            TimeNamings &namedByTime, ThreadIndex &index)
{
    QList<OwnedKeys> owners;
    for (qsizetype i = from; i < messages.size(); ++i) {
        const ChatMessage &message = messages.at(i);
        if (message.origin.kind() == MessageOrigin::Kind::user || message.delegationIDs.isEmpty())
            continue;
        for (const QString &threadID : message.delegationIDs) {
            const qsizetype threadIndex = index.find(threadID);
            if (threadIndex < 0)
                continue;
            QString requestID;
            const auto recorded = message.delegationTurnIDs.constFind(threadID);
            if (recorded != message.delegationTurnIDs.constEnd()) {
                requestID = *recorded;
            } else {
                const std::optional<qsizetype> turn = index.nearestTurn(threadIndex, message.createdAt);
                const qint64 time = message.createdAt.toMSecsSinceEpoch();
                namedByTime.append(
                    {i, threadID, time,
                     turn ? std::abs(index.thread(threadIndex).turns.at(*turn).startedAt.toMSecsSinceEpoch() - time)
                          : std::numeric_limits<qint64>::max()});
                if (!turn)
                    continue;
                requestID = index.thread(threadIndex).turns.at(*turn).id;
            }
            ReplyKey key{threadID, requestID};
            // One lookup: a key already owned keeps its owner.
            const qsizetype ownedBefore = owned.size();
            qsizetype &owner = owned[key];
            if (owned.size() == ownedBefore)
                continue;
            owner = i;
            if (owners.isEmpty() || owners.constLast().messageIndex != i)
                owners.append(OwnedKeys{i, {}});
            owners.last().keys.append(std::move(key));
        }
    }
    return owners;
}

ReplyOwners replyOwners(const MessageList &messages, ThreadIndex &index)
{
    ReplyOwners result;
    result.owners = findOwners(messages, 0, result.indexByKey, result.namedByTime, index);
    return result;
}

// Where each key's request is: a queued request has no turn. Keys of requests
// that are gone are left out.
RequestPositions requestPositions(const RequestKeys &keys, ThreadIndex &index)
{
    RequestPositions positions;
    positions.reserve(keys.size());
    for (const ReplyKey &key : keys) {
        const qsizetype threadIndex = index.find(key.threadID);
        if (threadIndex < 0)
            continue;
        const ThreadLookup &lookup = index.lookup(threadIndex);
        if (lookup.pendingIDs.contains(key.turnID)) {
            positions.append(RequestPosition{threadIndex, -1});
            continue;
        }
        const auto turn = lookup.turnByID.constFind(key.turnID);
        if (turn != lookup.turnByID.constEnd())
            positions.append(RequestPosition{threadIndex, *turn});
    }
    return positions;
}

bool isFetchableMedia(const FileReference &reference)
{
    const FileSource::Kind kind = reference.source.kind();
    return kind == FileSource::Kind::backend || kind == FileSource::Kind::remote;
}

// The fence a Markdown text leaves open at its end ("```" or "~~~" and longer),
// empty when none: a reply stopped inside a code block.
QString openFence(const QString &text)
{
    QString open;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        qsizetype at = 0;
        while (at < line.size() && at < 3 && line.at(at) == QLatin1Char(' '))
            ++at;
        if (at == line.size() || (line.at(at) != QLatin1Char('`') && line.at(at) != QLatin1Char('~')))
            continue;
        const QChar mark = line.at(at);
        qsizetype length = 0;
        while (at + length < line.size() && line.at(at + length) == mark)
            ++length;
        if (length < 3)
            continue;
        const QStringView rest = line.mid(at + length).trimmed();
        if (open.isEmpty()) {
            // A backtick fence's info string holds no backtick.
            if (mark != QLatin1Char('`') || !rest.contains(QLatin1Char('`')))
                open = QString(length, mark);
        } else if (mark == open.at(0) && length >= open.size() && rest.isEmpty()) {
            open.clear();
        }
    }
    return open;
}

// What a finished owner without text of its own shows: the answer or the
// status sentence. A stopped or failed turn keeps the reply it showed while
// it ran, with the sentence as a line of its own below it.
QString finishedContent(const DelegationTurn &turn, const QString &botName)
{
    const QString sentence = ExchangeProjection::statusSentence(turn.status, botName, lastAnswerText(turn.items));
    const DelegationTurnStatus::Kind kind = turn.status.kind();
    if (kind != DelegationTurnStatus::Kind::cancelled && kind != DelegationTurnStatus::Kind::failed)
        return sentence;
    const std::optional<QString> shown = turnReplyText(turn.items);
    if (!shown)
        return sentence;
    QString content = *shown;
    if (const QString fence = openFence(content); !fence.isEmpty())
        content += QLatin1Char('\n') + fence;
    content += QStringLiteral("\n\n");
    if (kind == DelegationTurnStatus::Kind::cancelled)
        content += QLatin1Char('*') + sentence + QLatin1Char('*');
    else
        content += sentence;
    return content;
}

// The owner as its requests show it; none when that leaves it as it is (most
// owners of finished requests), so nothing is copied for those.
std::optional<ChatMessage> projectedMessage(const ChatMessage &original, const RequestPositions &positions,
                                            const QList<DelegationThread> &threads, const FileOnDiskTest &isCached)
{
    struct Link
    {
        const DelegationThread *thread = nullptr;
        const DelegationTurn *turn = nullptr; // none: still queued
    };
    QVarLengthArray<Link, 2> links;
    for (const RequestPosition &position : positions) {
        const DelegationThread &thread = threads.at(position.thread);
        links.append(Link{&thread, position.turn < 0 ? nullptr : &thread.turns.at(position.turn)});
    }

    const Link *running = nullptr;
    const Link *queued = nullptr;
    const Link *finished = nullptr;
    for (const Link &link : links) {
        if (!link.turn) {
            if (!queued)
                queued = &link;
        } else if (link.turn->status.kind() == DelegationTurnStatus::Kind::running) {
            if (!running)
                running = &link;
        } else if (!finished) {
            finished = &link;
        }
    }

    std::optional<QString> content;
    std::optional<bool> isStreaming;
    bool settledByAwaiting = false;
    if (original.awaitsDelegationResult) {
        // A turn the bot holds behind another of its own reads as a queued one.
        const bool runningWaits = running && running->turn->waitsForBot && !turnReplyText(running->turn->items);
        if (running && !runningWaits) {
            content = turnReplyText(running->turn->items).value_or(QString());
            isStreaming = true;
            settledByAwaiting = true;
        } else if (runningWaits) {
            if (isBlank(original.content))
                content = ExchangeProjection::queuedSentence(running->thread->backendName);
            isStreaming = true;
            settledByAwaiting = true;
        } else if (queued) {
            if (isBlank(original.content))
                content = ExchangeProjection::queuedSentence(queued->thread->backendName);
            isStreaming = true;
            settledByAwaiting = true;
        }
    }
    if (!settledByAwaiting && original.origin.kind() == MessageOrigin::Kind::manager && !original.wasInterrupted
        && finished && isBlank(original.content)) {
        content = finishedContent(*finished->turn, finished->thread->backendName);
        isStreaming = false;
    }
    std::optional<QList<FileReference>> attachments;
    for (const Link &link : links) {
        if (link.turn && !link.turn->media.isEmpty())
            attachments = ExchangeProjection::mergedAttachments(link.turn->media,
                                                                attachments ? *attachments : original.attachments,
                                                                isCached);
    }

    const bool changes = (content && *content != original.content)
        || (isStreaming && *isStreaming != original.isStreaming)
        || (attachments && *attachments != original.attachments);
    if (!changes)
        return std::nullopt;
    ChatMessage message = original;
    if (content)
        message.content = std::move(*content);
    if (isStreaming)
        message.isStreaming = *isStreaming;
    if (attachments)
        message.attachments = std::move(*attachments);
    return message;
}

struct Projection
{
    MessageList messages;
    ReplyOwners owners;
};

Projection project(const MessageList &messages, const QList<DelegationThread> &threads, ThreadIndex &index,
                   const FileOnDiskTest &isCached)
{
    Projection result{messages, replyOwners(messages, index)};
    for (const OwnedKeys &owned : std::as_const(result.owners.owners)) {
        // Only a message that changed is held apart from the caller's list.
        if (std::optional<ChatMessage> projected = projectedMessage(
                messages.at(owned.messageIndex), requestPositions(owned.keys, index), threads, isCached))
            result.messages.replace(owned.messageIndex, std::move(*projected));
    }
    return result;
}

FileOnDiskTest cacheTest(const FileOnDiskTest &isCached)
{
    return isCached ? isCached : FileOnDiskTest(&ExchangeProjection::isInFileCache);
}

std::optional<ExchangeStatus> exchangeStatus(const DelegationTurnStatus &status)
{
    switch (status.kind()) {
    case DelegationTurnStatus::Kind::running:
        return ExchangeStatus::running;
    case DelegationTurnStatus::Kind::completed:
        return ExchangeStatus::completed;
    case DelegationTurnStatus::Kind::cancelled:
        return ExchangeStatus::cancelled;
    case DelegationTurnStatus::Kind::failed:
        return ExchangeStatus::failed;
    }
    return std::nullopt;
}

Exchange threadExchange(const DelegationThread &thread, QString id)
{
    Exchange exchange;
    exchange.id = std::move(id);
    exchange.chatID = thread.chatID;
    exchange.threadID = thread.id;
    exchange.backendID = thread.backendID;
    exchange.backendName = thread.backendName;
    return exchange;
}

// Where one exchange comes from: a turn, a queued request or a history turn
// of a thread (`item` indexes its list), and the message that owns it with the
// user's message before that (-1: none).
struct ExchangeSlot
{
    enum class Kind { turn, queued, history };
    Kind kind = Kind::turn;
    qsizetype thread = 0;
    qsizetype item = 0;
    qsizetype owner = -1;
    qsizetype request = -1;
};

// Per thread in order: its turns, its queued requests, then its history turns
// that no turn stands for.
QList<ExchangeSlot> exchangeSlots(const QList<DelegationThread> &threads, const ReplyOwners &owners,
                                  const MessageList &messages)
{
    // The nearest user message before each message, found once for all exchanges.
    std::vector<qsizetype> previousUser(size_t(messages.size()), -1);
    qsizetype lastUser = -1;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        previousUser[size_t(i)] = lastUser;
        if (messages.at(i).origin.kind() == MessageOrigin::Kind::user)
            lastUser = i;
    }
    qsizetype count = 0;
    for (const DelegationThread &thread : threads)
        count += thread.turns.size() + thread.pending.entries.size() + thread.cachedConversation.size();
    QList<ExchangeSlot> slots;
    slots.reserve(count);
    for (qsizetype t = 0; t < threads.size(); ++t) {
        const DelegationThread &thread = threads.at(t);
        const auto slot = [&](ExchangeSlot::Kind kind, qsizetype item, const QString &requestID) {
            ExchangeSlot result{kind, t, item};
            if (kind == ExchangeSlot::Kind::history)
                return result;
            result.owner = owners.indexByKey.value(ReplyKey{thread.id, requestID}, -1);
            if (result.owner >= 0)
                result.request = previousUser[size_t(result.owner)];
            return result;
        };
        QSet<QString> representedHistory;
        for (qsizetype i = 0; i < thread.turns.size(); ++i) {
            const DelegationTurn &turn = thread.turns.at(i);
            if (turn.serverUserMessageID)
                representedHistory.insert(*turn.serverUserMessageID);
            slots.append(slot(ExchangeSlot::Kind::turn, i, turn.id));
        }
        for (qsizetype i = 0; i < thread.pending.entries.size(); ++i)
            slots.append(slot(ExchangeSlot::Kind::queued, i, thread.pending.entries.at(i).id));
        for (qsizetype i = 0; i < thread.cachedConversation.size(); ++i) {
            if (!representedHistory.contains(thread.cachedConversation.at(i).id))
                slots.append(slot(ExchangeSlot::Kind::history, i, QString()));
        }
    }
    return slots;
}

// Where a queued request's exchange starts: when its owner was written, else
// when the thread's last turn started, else before everything.
QDateTime queuedStart(const DelegationThread &thread, const ChatMessage *owner)
{
    if (owner)
        return owner->createdAt;
    return thread.turns.isEmpty() ? distantPast() : thread.turns.constLast().startedAt;
}

Exchange makeExchange(const ExchangeSlot &slot, const QList<DelegationThread> &threads,
                      const MessageList &projected)
{
    const DelegationThread &thread = threads.at(slot.thread);
    MessageList messages;
    if (slot.owner >= 0) {
        messages.reserve(2);
        if (slot.request >= 0)
            messages.append(projected.at(slot.request));
        messages.append(projected.at(slot.owner));
    }
    switch (slot.kind) {
    case ExchangeSlot::Kind::turn: {
        const DelegationTurn &turn = thread.turns.at(slot.item);
        Exchange exchange = threadExchange(thread, turn.id);
        exchange.status = exchangeStatus(turn.status);
        // Waiting for the bot to finish another chat's turn is not working on this one.
        if (exchange.status == ExchangeStatus::running && turn.waitsForBot)
            exchange.status = ExchangeStatus::queued;
        exchange.failureText = turn.status.failureText();
        exchange.waitingFor = turn.waitingFor;
        exchange.startedAt = turn.startedAt;
        exchange.finishedAt = turn.finishedAt;
        exchange.serverAnchorID = turn.serverUserMessageID;
        exchange.sentAfterServerID = turn.serverBoundaryID;
        exchange.messages = std::move(messages);
        exchange.items = turn.items;
        exchange.media = turn.media;
        exchange.requestAttachments = turn.attachments;
        return exchange;
    }
    case ExchangeSlot::Kind::queued: {
        const PendingQueue::Entry &entry = thread.pending.entries.at(slot.item);
        Exchange exchange = threadExchange(thread, entry.id);
        exchange.status = ExchangeStatus::queued;
        exchange.messages = std::move(messages);
        exchange.startedAt =
            queuedStart(thread, exchange.messages.isEmpty() ? nullptr : &exchange.messages.constLast());
        exchange.instructions = entry.instructions;
        exchange.configuration = entry.request.configuration;
        exchange.requestAttachments = entry.request.attachments;
        return exchange;
    }
    case ExchangeSlot::Kind::history:
        break;
    }
    const ConversationTurn<FileReference> &history = thread.cachedConversation.at(slot.item);
    Exchange exchange = threadExchange(thread, history.id);
    exchange.startedAt = history.startedAt ? *history.startedAt
        : history.finishedAt               ? *history.finishedAt
                                           : distantPast();
    exchange.finishedAt = history.finishedAt;
    exchange.serverAnchorID = history.id;
    exchange.items = turnItemsFromTools(history.tools);
    if (!isBlank(history.text))
        exchange.items.append(
            DelegationTurnItem::answer(DelegationText{history.responseID.value_or(history.id), history.text}));
    exchange.media = history.media;
    return exchange;
}

} // namespace

QString ExchangeProjection::queuedSentence(const QString &botName)
{
    return botName + kQueuedSentence;
}

QString ExchangeProjection::statusSentence(const DelegationTurnStatus &status, const QString &botName,
                                           const std::optional<QString> &answer)
{
    switch (status.kind()) {
    case DelegationTurnStatus::Kind::running:
        return botName + QStringLiteral(" is still working on that.");
    case DelegationTurnStatus::Kind::completed:
        return answer ? *answer : botName + QStringLiteral(" finished that task.");
    case DelegationTurnStatus::Kind::cancelled:
        return QStringLiteral("That task was stopped before ") + botName + QStringLiteral(" finished.");
    case DelegationTurnStatus::Kind::failed:
        break;
    }
    if (status.isClosedBeforeFinishing()) {
        return QStringLiteral("Nemba closed before ") + botName + QStringLiteral(" finished that. ") + botName
            + QStringLiteral(" did nothing wrong: send it again to get a full reply.");
    }
    return botName + QStringLiteral(" couldn't finish that. ") + friendlyFailureText(*status.failureText())
        + QStringLiteral(" Open its error badge for details.");
}

QList<FileReference> ExchangeProjection::mergedAttachments(const QList<FileReference> &media,
                                                           const QList<FileReference> &attachments,
                                                           const FileOnDiskTest &isCached)
{
    QSet<QString> mediaIDs;
    mediaIDs.reserve(media.size());
    for (const FileReference &reference : media)
        mediaIDs.insert(reference.id);

    QList<FileReference> result;
    result.reserve(attachments.size() + media.size());
    QHash<QString, qsizetype> firstByID;
    for (const FileReference &attachment : attachments) {
        // The disk is asked last, and only about a fetchable file the turn no longer lists.
        if (isFetchableMedia(attachment) && !mediaIDs.contains(attachment.id) && !isCached(attachment))
            continue;
        if (!firstByID.contains(attachment.id))
            firstByID.insert(attachment.id, result.size());
        result.append(attachment);
    }
    for (const FileReference &reference : media) {
        const auto existing = firstByID.constFind(reference.id);
        if (existing != firstByID.constEnd()) {
            result[*existing] = reference;
            continue;
        }
        firstByID.insert(reference.id, result.size());
        result.append(reference);
    }
    return result;
}

bool ExchangeProjection::isInFileCache(const FileReference &reference)
{
    return FileRepository::cachedURL(reference, FileRepresentation::original).has_value()
        || FileRepository::cachedURL(reference, FileRepresentation::preview).has_value();
}

MessageList ExchangeProjection::messages(const MessageList &messages,
                                                const QList<DelegationThread> &threads, const FileOnDiskTest &isCached)
{
    if (threads.isEmpty())
        return messages;
    ThreadIndex index(threads);
    return project(messages, threads, index, cacheTest(isCached)).messages;
}

QList<Exchange> ExchangeProjection::exchanges(const MessageList &messages,
                                              const QList<DelegationThread> &threads, const FileOnDiskTest &isCached)
{
    ThreadIndex index(threads);
    // The projection leaves every field the owners are found by alone, so the
    // owners of the projected list are those of the given one.
    const Projection projection = project(messages, threads, index, cacheTest(isCached));
    const QList<ExchangeSlot> slots = exchangeSlots(threads, projection.owners, projection.messages);
    // Reserved once: growing the list copies every exchange made so far.
    QList<Exchange> result;
    result.reserve(slots.size());
    for (const ExchangeSlot &slot : slots)
        result.append(makeExchange(slot, threads, projection.messages));
    return result;
}

// --- Kept between updates ---------------------------------------------------------

namespace {

using Owner = LiveMessageProjection::Owner;

// How the threads' requests changed between two lists: not at all (the same
// threads with the same turns and queued requests, by id, start and order:
// what finding and placing owners reads), only by turns added after each
// thread's others, or otherwise. A new turn that stands for a history turn
// changes which history turns show, so it counts as otherwise.
enum class RequestChange { none, turnsAdded, other };

RequestChange requestChange(const QList<DelegationThread> &before, const QList<DelegationThread> &after)
{
    if (before.size() != after.size())
        return RequestChange::other;
    RequestChange change = RequestChange::none;
    for (qsizetype t = 0; t < before.size(); ++t) {
        const DelegationThread &a = before.at(t);
        const DelegationThread &b = after.at(t);
        if (a.id != b.id || a.turns.size() > b.turns.size() || a.pending.entries.size() != b.pending.entries.size())
            return RequestChange::other;
        if (a.turns.constData() != b.turns.constData()) {
            for (qsizetype i = 0; i < a.turns.size(); ++i) {
                if (a.turns.at(i).id != b.turns.at(i).id || a.turns.at(i).startedAt != b.turns.at(i).startedAt)
                    return RequestChange::other;
            }
            for (qsizetype i = a.turns.size(); i < b.turns.size(); ++i) {
                if (b.turns.at(i).serverUserMessageID)
                    return RequestChange::other;
            }
        }
        for (qsizetype i = 0; i < a.pending.entries.size(); ++i) {
            if (a.pending.entries.at(i).id != b.pending.entries.at(i).id)
                return RequestChange::other;
        }
        if (b.turns.size() > a.turns.size())
            change = RequestChange::turnsAdded;
    }
    return change;
}

// Whether a thread of the later list holds more turns than in the earlier (same threads in both).
bool gainedTurns(const QList<DelegationThread> &before, const QList<DelegationThread> &after)
{
    for (qsizetype t = 0; t < before.size(); ++t) {
        if (after.at(t).turns.size() > before.at(t).turns.size())
            return true;
    }
    return false;
}

// The namings of the messages from `from` on go.
void dropNamingsFrom(TimeNamings &namedByTime, qsizetype from)
{
    while (!namedByTime.isEmpty() && namedByTime.constLast().message >= from)
        namedByTime.removeLast();
}

// Whether a message before `kept` names by time a thread that gained a turn
// which started nearer to it than the turn it names (of equal distances the
// earlier turn stays).
bool namesAddedTurns(const TimeNamings &namedByTime, qsizetype kept, const QList<DelegationThread> &before,
                     const QList<DelegationThread> &after)
{
    if (namedByTime.isEmpty() || namedByTime.constFirst().message >= kept)
        return false;
    QHash<QString, std::vector<qint64>> added;
    for (qsizetype t = 0; t < before.size(); ++t) {
        const QList<DelegationTurn> &turns = after.at(t).turns;
        for (qsizetype i = before.at(t).turns.size(); i < turns.size(); ++i)
            added[after.at(t).id].push_back(turns.at(i).startedAt.toMSecsSinceEpoch());
    }
    return std::any_of(namedByTime.cbegin(), namedByTime.cend(), [&](const TimeNaming &naming) {
        const auto starts = added.constFind(naming.threadID);
        return naming.message < kept && starts != added.cend()
            && std::any_of(starts->cbegin(), starts->cend(),
                           [&](qint64 start) { return std::abs(start - naming.time) < naming.distance; });
    });
}

// Owners whose requests were not all found look again: a turn may have
// started for one. The owners whose requests changed.
QList<qsizetype> findRequestsAgain(QList<Owner> &owners, ThreadIndex &index)
{
    QList<qsizetype> found;
    for (qsizetype o = 0; o < owners.size(); ++o) {
        Owner &owner = owners[o];
        if (owner.requests.size() == owner.keys.size())
            continue;
        RequestPositions positions = requestPositions(owner.keys, index);
        if (positions == owner.requests)
            continue;
        owner.requests = std::move(positions);
        found.append(o);
    }
    return found;
}

// Whether what the owner of the request is projected from changed.
bool requestChanged(const RequestPosition &position, const QList<DelegationThread> &before,
                    const QList<DelegationThread> &after)
{
    const DelegationThread &a = before.at(position.thread);
    const DelegationThread &b = after.at(position.thread);
    if (a.backendName != b.backendName)
        return true;
    return position.turn >= 0 && !(a.turns.at(position.turn) == b.turns.at(position.turn));
}

struct OwnerProjection
{
    QList<Owner> owners;
    // The owners' messages that differ from the stored ones, by message index, in order.
    std::vector<std::pair<qsizetype, ChatMessage>> changed;
};

// A new owner, with its message as its requests show it where that differs.
Owner newOwner(const OwnedKeys &owned, const MessageList &messages, ThreadIndex &index,
               const QList<DelegationThread> &threads, const FileOnDiskTest &isCached,
               std::optional<ChatMessage> &projected)
{
    bool asked = false;
    const FileOnDiskTest probe = [&](const FileReference &file) {
        asked = true;
        return isCached(file);
    };
    Owner owner{owned.messageIndex, requestPositions(owned.keys, index), false, owned.keys};
    projected = projectedMessage(messages.at(owner.message), owner.requests, threads, probe);
    owner.askedCache = asked;
    return owner;
}

// Projects every owner, noting which owners asked the file cache.
OwnerProjection ownerProjections(const MessageList &messages, const ReplyOwners &owners, ThreadIndex &index,
                                 const QList<DelegationThread> &threads, const FileOnDiskTest &isCached)
{
    OwnerProjection result;
    result.owners.reserve(owners.owners.size());
    for (const OwnedKeys &owned : owners.owners) {
        std::optional<ChatMessage> message;
        result.owners.append(newOwner(owned, messages, index, threads, isCached, message));
        if (message)
            result.changed.emplace_back(owned.messageIndex, std::move(*message));
    }
    std::sort(result.changed.begin(), result.changed.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    return result;
}

// Projects every owner into `projected` (a copy of the messages), noting
// which owners asked the file cache.
QList<Owner> projectOwners(const MessageList &messages, const ReplyOwners &owners, ThreadIndex &index,
                           const QList<DelegationThread> &threads, const FileOnDiskTest &isCached,
                           MessageList &projected)
{
    OwnerProjection projection = ownerProjections(messages, owners, index, threads, isCached);
    for (auto &[at, message] : projection.changed)
        projected.replace(at, std::move(message));
    return std::move(projection.owners);
}

// Projects the owner again into `projected`; whether its message changed.
bool reprojectOwner(Owner &owner, const MessageList &messages, const QList<DelegationThread> &threads,
                    const FileOnDiskTest &isCached, MessageList &projected)
{
    bool asked = false;
    const FileOnDiskTest probe = [&](const FileReference &file) {
        asked = true;
        return isCached(file);
    };
    const ChatMessage &original = messages.at(owner.message);
    std::optional<ChatMessage> message = projectedMessage(original, owner.requests, threads, probe);
    owner.askedCache = asked;
    const ChatMessage &now = message ? *message : original;
    if (now == projected.at(owner.message))
        return false;
    projected.replace(owner.message, now);
    return true;
}

quint64 turnKey(qsizetype thread, qsizetype turn)
{
    return (quint64(thread) << 32) | quint64(quint32(turn));
}

// How many messages at the start of both lists are equal.
qsizetype sameStart(const MessageList &a, const MessageList &b)
{
    return a.sameStart(b);
}

// What of a thread its exchanges read besides its turns.
bool sameBesidesTurns(const DelegationThread &a, const DelegationThread &b)
{
    return a.id == b.id && a.chatID == b.chatID && a.backendID == b.backendID && a.backendName == b.backendName
        && a.pending == b.pending && a.cachedConversation == b.cachedConversation;
}

// The user's message nearest before message `at`; -1: none.
qsizetype previousUserMessage(const MessageList &messages, qsizetype at)
{
    for (qsizetype i = at - 1; i >= 0; --i) {
        if (messages.at(i).origin.kind() == MessageOrigin::Kind::user)
            return i;
    }
    return -1;
}

// The request a turn's or a queued request's exchange stands for; none for history.
std::optional<QString> slotRequestID(const ExchangeSlot &slot, const QList<DelegationThread> &threads)
{
    const DelegationThread &thread = threads.at(slot.thread);
    switch (slot.kind) {
    case ExchangeSlot::Kind::turn:
        return thread.turns.at(slot.item).id;
    case ExchangeSlot::Kind::queued:
        return thread.pending.entries.at(slot.item).id;
    case ExchangeSlot::Kind::history:
        break;
    }
    return std::nullopt;
}

// Where the owners of messages from `from` on start in `owners` (in message
// order); the requests those owners own leave `owned`.
qsizetype firstOwnerFrom(const QList<Owner> &owners, qsizetype from, QHash<ReplyKey, qsizetype> &owned)
{
    const auto first = std::lower_bound(owners.cbegin(), owners.cend(), from,
                                        [](const Owner &owner, qsizetype at) { return owner.message < at; });
    for (auto owner = first; owner != owners.cend(); ++owner) {
        for (const ReplyKey &key : owner->keys)
            owned.remove(key);
    }
    return first - owners.cbegin();
}

// How many messages at the start of the kept and the new list are the same:
// who owns which request among them reads nothing after them.
qsizetype keptMessages(const MessageList &before, const MessageList &after)
{
    return before.isSharedWith(after) ? after.size() : sameStart(before, after);
}

// The owners the last full projection of a chat found, for the chat's other
// full projection of the very same lists: a chat's agent and its transcript
// project it one after the other when it opens. Only owners that did not ask
// the file cache are shared (its answers are the caller's), and only until
// the event loop turns. Per thread; taken by the first that uses it.
struct SharedOwners
{
    MessageList messages;
    QList<DelegationThread> threads;
    ReplyOwners owners;
    QList<Owner> projectedOwners;
    // The messages as the owners show them: the other projection holds the
    // same list, its chunks shared until one of them changes a message.
    MessageList projected;
};

std::optional<SharedOwners> &sharedOwners()
{
    thread_local std::optional<SharedOwners> shared;
    return shared;
}

void shareOwners(const MessageList &messages, const QList<DelegationThread> &threads, const ReplyOwners &owners,
                 const QList<Owner> &projectedOwners, const MessageList &projected)
{
    std::optional<SharedOwners> &shared = sharedOwners();
    const bool scheduled = shared.has_value();
    shared.reset();
    if (std::any_of(projectedOwners.cbegin(), projectedOwners.cend(), [](const Owner &owner) { return owner.askedCache; }))
        return;
    shared = SharedOwners{messages, threads, owners, projectedOwners, projected};
    if (!scheduled && QCoreApplication::instance())
        QTimer::singleShot(0, [] { sharedOwners().reset(); });
}

std::optional<SharedOwners> takeSharedOwners(const MessageList &messages, const QList<DelegationThread> &threads)
{
    std::optional<SharedOwners> &shared = sharedOwners();
    if (!shared || !shared->messages.isSharedWith(messages) || shared->threads.size() != threads.size()
        || shared->threads.constData() != threads.constData())
        return std::nullopt;
    return std::exchange(shared, std::nullopt);
}

} // namespace

bool LiveMessageProjection::update(const MessageList &messages, const QList<DelegationThread> &threads,
                                   const FileOnDiskTest &isCached)
{
    const FileOnDiskTest test = cacheTest(isCached);
    const RequestChange requests = m_hasProjected ? requestChange(m_threads, threads) : RequestChange::other;
    if (requests == RequestChange::other)
        m_turnIDs = {};
    const qsizetype same = requests == RequestChange::other ? 0 : keptMessages(m_messages, messages);
    bool changed = false;
    if (requests == RequestChange::other
        || (requests == RequestChange::turnsAdded && namesAddedTurns(m_namedByTime, same, m_threads, threads)))
        changed = projectAll(messages, threads, test);
    else if (requests == RequestChange::none && same == m_messages.size() && same == messages.size())
        changed = projectChanged(threads, test);
    else
        changed = projectFrom(messages, same, threads, test, requests == RequestChange::turnsAdded);
    m_messages = messages;
    m_threads = threads;
    m_hasProjected = true;
    return changed;
}

QHash<BackendID, Exchange> LiveMessageProjection::latestExchanges() const
{
    struct Latest
    {
        ExchangeSlot slot;
        QDateTime startedAt;
    };
    QHash<BackendID, Latest> latest;
    const auto consider = [&](const DelegationThread &thread, ExchangeSlot slot, const QDateTime &startedAt) {
        const auto found = latest.find(thread.backendID);
        if (found == latest.end())
            latest.insert(thread.backendID, Latest{slot, startedAt});
        else if (startedAt > found->startedAt)
            *found = Latest{slot, startedAt};
    };
    const auto ownerOf = [&](const DelegationThread &thread, const QString &requestID) {
        return m_ownedKeys.value(ReplyKey{thread.id, requestID}, -1);
    };
    // Dated as their exchanges are.
    for (qsizetype t = 0; t < m_threads.size(); ++t) {
        const DelegationThread &thread = m_threads.at(t);
        for (qsizetype i = 0; i < thread.turns.size(); ++i) {
            const DelegationTurn &turn = thread.turns.at(i);
            if (exchangeStatus(turn.status))
                consider(thread, ExchangeSlot{ExchangeSlot::Kind::turn, t, i}, turn.startedAt);
        }
        for (qsizetype i = 0; i < thread.pending.entries.size(); ++i) {
            const qsizetype owner = ownerOf(thread, thread.pending.entries.at(i).id);
            consider(thread, ExchangeSlot{ExchangeSlot::Kind::queued, t, i},
                     queuedStart(thread, owner >= 0 ? &m_projected.at(owner) : nullptr));
        }
    }
    QHash<BackendID, Exchange> result;
    result.reserve(latest.size());
    for (auto it = latest.begin(); it != latest.end(); ++it) {
        ExchangeSlot &slot = it->slot;
        slot.owner = ownerOf(m_threads.at(slot.thread), *slotRequestID(slot, m_threads));
        if (slot.owner >= 0)
            slot.request = previousUserMessage(m_projected, slot.owner);
        result.insert(it.key(), makeExchange(slot, m_threads, m_projected));
    }
    return result;
}

bool LiveMessageProjection::projectFrom(const MessageList &messages, qsizetype same,
                                        const QList<DelegationThread> &threads, const FileOnDiskTest &isCached,
                                        bool turnsAdded)
{
    // The owners of the messages that changed go; those before stay, and are
    // projected again where their requests changed.
    m_owners.resize(firstOwnerFrom(m_owners, same, m_ownedKeys));
    dropNamingsFrom(m_namedByTime, same);
    const MessageList before = m_projected;
    bool changed = projectChanged(threads, isCached);
    ThreadIndex index(threads, &m_turnIDs);
    if (turnsAdded) {
        // An owner may have named a turn before it started.
        for (const qsizetype o : findRequestsAgain(m_owners, index)) {
            if (reprojectOwner(m_owners[o], m_messages, threads, isCached, m_projected))
                changed = true;
        }
    }
    m_projected.takeTail(messages, same);
    for (const OwnedKeys &owned : findOwners(messages, same, m_ownedKeys, m_namedByTime, index)) {
        std::optional<ChatMessage> message;
        m_owners.append(newOwner(owned, messages, index, threads, isCached, message));
        if (message)
            m_projected.replace(owned.messageIndex, std::move(*message));
    }
    changed = changed || before.size() != m_projected.size();
    for (qsizetype i = same; i < m_projected.size() && !changed; ++i)
        changed = !(before.at(i) == m_projected.at(i));
    return changed;
}

bool LiveMessageProjection::projectChanged(const QList<DelegationThread> &threads, const FileOnDiskTest &isCached)
{
    bool changed = false;
    for (Owner &owner : m_owners) {
        const bool stale = owner.askedCache
            || std::any_of(owner.requests.cbegin(), owner.requests.cend(), [&](const RequestPosition &position) {
                   return requestChanged(position, m_threads, threads);
               });
        if (stale && reprojectOwner(owner, m_messages, threads, isCached, m_projected))
            changed = true;
    }
    return changed;
}

bool LiveMessageProjection::projectAll(const MessageList &messages, const QList<DelegationThread> &threads,
                                       const FileOnDiskTest &isCached)
{
    ThreadIndex index(threads, &m_turnIDs);
    ReplyOwners owners = replyOwners(messages, index);
    OwnerProjection projection = ownerProjections(messages, owners, index, threads, isCached);
    m_ownedKeys = owners.indexByKey;
    m_namedByTime = owners.namedByTime;
    // The projection is compared before it is made: a new list is made only
    // when the result is new (the store recording a reply the projection
    // already shows is not).
    auto next = projection.changed.cbegin();
    const auto shownAt = [&](qsizetype i) -> const ChatMessage & {
        const auto found = std::lower_bound(next, projection.changed.cend(), i,
                                            [](const auto &entry, qsizetype at) { return entry.first < at; });
        return found != projection.changed.cend() && found->first == i ? found->second : messages.at(i);
    };
    const auto differsAt = [&](qsizetype i) { return !(shownAt(i) == m_projected.at(i)); };

    bool changed = !m_hasProjected;
    if (!changed && m_messages.isSharedWith(messages)) {
        // Only owners, old or new, can differ from the last projection.
        changed = std::any_of(m_owners.cbegin(), m_owners.cend(), [&](const Owner &o) { return differsAt(o.message); })
            || std::any_of(projection.owners.cbegin(), projection.owners.cend(),
                           [&](const Owner &o) { return differsAt(o.message); });
    } else if (!changed) {
        changed = messages.size() != m_projected.size();
        for (qsizetype i = 0; i < messages.size() && !changed; ++i) {
            // In order: the search starts past the owners already passed.
            while (next != projection.changed.cend() && next->first < i)
                ++next;
            changed = differsAt(i);
        }
    }
    m_owners = std::move(projection.owners);
    if (changed) {
        MessageList projected = messages;
        for (auto &[at, message] : projection.changed)
            projected.replace(at, std::move(message));
        m_projected = std::move(projected);
    }
    shareOwners(messages, threads, owners, m_owners, m_projected);
    return changed;
}

struct LiveExchangeProjection::Slots
{
    QList<ExchangeSlot> slots;
    // Each thread's first slot: its turns' slots follow in order.
    QList<qsizetype> firstOfThread;
    // Mostly one each: held in place, without an allocation of their own.
    using Indices = QVarLengthArray<qsizetype, 1>;
    // The slots of each owning message.
    QHash<qsizetype, Indices> byOwner;
    // The owners (indices into the owner list) of each turn, by turnKey.
    QHash<quint64, Indices> ownersByTurn;
    // The owners whose files were looked up in the cache.
    QSet<qsizetype> askers;
};

namespace {

// How many exchanges made for readers are kept: about what a window shows.
constexpr qsizetype kMadeKept = 64;

// Names an exchange across projections of one chat: its thread, kind and request.
QString slotKey(const ExchangeSlot &slot, const QList<DelegationThread> &threads)
{
    const DelegationThread &thread = threads.at(slot.thread);
    const QString request = slot.kind == ExchangeSlot::Kind::history ? thread.cachedConversation.at(slot.item).id
                                                                      : *slotRequestID(slot, threads);
    return thread.id + QChar(u'\x1f') + QChar(u'0' + int(slot.kind)) + request;
}

// Whether the exchange may still change by itself: queued or running.
bool isOpen(const Exchange &exchange)
{
    return exchange.status == ExchangeStatus::queued || exchange.status == ExchangeStatus::running;
}

bool isOpen(const ExchangeSlot &slot, const QList<DelegationThread> &threads)
{
    switch (slot.kind) {
    case ExchangeSlot::Kind::turn: {
        const std::optional<ExchangeStatus> status = exchangeStatus(threads.at(slot.thread).turns.at(slot.item).status);
        return status == ExchangeStatus::queued || status == ExchangeStatus::running;
    }
    case ExchangeSlot::Kind::queued:
        return true;
    case ExchangeSlot::Kind::history:
        break;
    }
    return false;
}

} // namespace

SharedExchange ExchangeSource::exchange(qsizetype index, quint64 stamp) const
{
    if (!m_projection)
        return nullptr;
    const LiveExchangeProjection &projection = *m_projection;
    if (index < 0 || index >= projection.size() || projection.stamp(index) != stamp)
        index = projection.indexOfStamp(stamp);
    return index >= 0 ? projection.exchange(index) : nullptr;
}

LiveExchangeProjection::LiveExchangeProjection(qsizetype heldNewest)
    : m_slots(std::make_unique<Slots>())
    , m_heldNewest(std::max<qsizetype>(heldNewest, 0))
    , m_source(std::make_shared<ExchangeSource>())
{
    m_source->m_projection = this;
}

LiveExchangeProjection::~LiveExchangeProjection()
{
    if (m_source)
        m_source->m_projection = nullptr;
}

LiveExchangeProjection::LiveExchangeProjection(LiveExchangeProjection &&other) noexcept
    : LiveExchangeProjection(other.m_heldNewest)
{
    *this = std::move(other);
}

LiveExchangeProjection &LiveExchangeProjection::operator=(LiveExchangeProjection &&other) noexcept
{
    if (this == &other)
        return *this;
    // Readers of what this projection held read nothing from now on.
    if (m_source)
        m_source->m_projection = nullptr;
    m_messages = std::move(other.m_messages);
    m_threads = std::move(other.m_threads);
    m_projected = std::move(other.m_projected);
    m_owners = std::move(other.m_owners);
    m_ownedKeys = std::move(other.m_ownedKeys);
    m_namedByTime = std::move(other.m_namedByTime);
    m_turnIDs = std::move(other.m_turnIDs);
    m_slots = std::move(other.m_slots);
    m_exchanges = std::move(other.m_exchanges);
    m_stamps = std::move(other.m_stamps);
    m_nextStamp = other.m_nextStamp;
    m_heldNewest = other.m_heldNewest;
    m_releasedBelow = other.m_releasedBelow;
    m_made = std::move(other.m_made);
    m_nextMade = other.m_nextMade;
    m_stampIndex = std::move(other.m_stampIndex);
    m_source = std::move(other.m_source);
    m_hasProjected = other.m_hasProjected;
    if (m_source)
        m_source->m_projection = this;
    return *this;
}

SharedExchange LiveExchangeProjection::exchange(qsizetype index) const
{
    if (SharedExchange known = heldOrMade(index))
        return known;
    const quint64 stamp = m_stamps.at(index);
    auto made = std::make_shared<const Exchange>(makeExchange(m_slots->slots.at(index), m_threads, m_projected));
    if (m_made.size() < kMadeKept) {
        m_made.append({stamp, made});
    } else {
        m_made[m_nextMade] = {stamp, made};
        m_nextMade = (m_nextMade + 1) % kMadeKept;
    }
    return made;
}

std::optional<QString> LiveExchangeProjection::replyID(qsizetype index) const
{
    // The messages an exchange is made with: its request, then its owner.
    const ExchangeSlot &slot = m_slots->slots.at(index);
    if (slot.owner < 0)
        return std::nullopt;
    for (const qsizetype message : {slot.owner, slot.request}) {
        if (message >= 0 && m_projected.at(message).origin.kind() != MessageOrigin::Kind::user)
            return m_projected.at(message).id;
    }
    return std::nullopt;
}

SharedExchange LiveExchangeProjection::heldOrMade(qsizetype index) const
{
    if (const SharedExchange &held = m_exchanges.at(index))
        return held;
    const quint64 stamp = m_stamps.at(index);
    for (const auto &[madeStamp, made] : std::as_const(m_made)) {
        if (madeStamp == stamp)
            return made;
    }
    return nullptr;
}

qsizetype LiveExchangeProjection::indexOfStamp(quint64 stamp) const
{
    if (!m_stampIndex) {
        QHash<quint64, qsizetype> index;
        index.reserve(m_stamps.size());
        for (qsizetype i = 0; i < m_stamps.size(); ++i)
            index.insert(m_stamps.at(i), i);
        m_stampIndex = std::move(index);
    }
    const qsizetype found = m_stampIndex->value(stamp, -1);
    return found >= 0 && found < m_stamps.size() && m_stamps.at(found) == stamp ? found : -1;
}

void LiveExchangeProjection::hold(qsizetype index, SharedExchange exchange)
{
    const bool newest = index >= m_exchanges.size() - m_heldNewest;
    m_exchanges[index] = newest || isOpen(*exchange) ? std::move(exchange) : nullptr;
}

void LiveExchangeProjection::releaseOlder()
{
    // An exchange still open stays; once it ends, it is made again and let go.
    for (const qsizetype end = m_exchanges.size() - m_heldNewest; m_releasedBelow < end; ++m_releasedBelow) {
        if (const SharedExchange &held = m_exchanges.at(m_releasedBelow); held && !isOpen(*held))
            m_exchanges[m_releasedBelow] = nullptr;
    }
}

LiveExchangeProjection::Changes LiveExchangeProjection::update(const MessageList &messages,
                                                               const QList<DelegationThread> &threads,
                                                               const FileOnDiskTest &isCached,
                                                               const LiveMessageProjection *projected)
{
    const FileOnDiskTest test = cacheTest(isCached);
    const RequestChange requests = m_hasProjected ? requestChange(m_threads, threads) : RequestChange::other;
    if (requests == RequestChange::other)
        m_turnIDs = {};
    std::optional<Changes> kept;
    if (requests != RequestChange::other) {
        const qsizetype same = keptMessages(m_messages, messages);
        if (requests == RequestChange::none || !namesAddedTurns(m_namedByTime, same, m_threads, threads))
            kept = projectChanged(messages, same, threads, test);
    }
    Changes changes = kept ? std::move(*kept) : projectAll(messages, threads, test, projected);
    m_messages = messages;
    m_threads = threads;
    m_hasProjected = true;
    if (changes.all || changes.moved)
        m_stampIndex.reset();
    releaseOlder();
    return changes;
}

bool LiveExchangeProjection::appendTurnSlots(const QList<DelegationThread> &threads, const MessageList &messages,
                                             QList<qsizetype> &stale)
{
    // Only one thread's new turns, and nothing after that thread's turns:
    // the chat's next reply, the common case, costs what it adds.
    if (threads.size() != m_threads.size() || m_slots->firstOfThread.size() != threads.size())
        return false;
    qsizetype gaining = -1;
    for (qsizetype t = 0; t < threads.size(); ++t) {
        if (threads.at(t).turns.size() == m_threads.at(t).turns.size())
            continue;
        if (gaining >= 0)
            return false;
        gaining = t;
    }
    QList<ExchangeSlot> &slots = m_slots->slots;
    if (gaining < 0
        || (!slots.isEmpty()
            && (slots.constLast().thread > gaining
                || (slots.constLast().thread == gaining && slots.constLast().kind != ExchangeSlot::Kind::turn))))
        return false;
    const DelegationThread &thread = threads.at(gaining);
    if (m_slots->firstOfThread.at(gaining) < 0)
        m_slots->firstOfThread[gaining] = slots.size();
    for (qsizetype i = m_threads.at(gaining).turns.size(); i < thread.turns.size(); ++i) {
        ExchangeSlot slot{ExchangeSlot::Kind::turn, gaining, i};
        slot.owner = m_ownedKeys.value(ReplyKey{thread.id, thread.turns.at(i).id}, -1);
        if (slot.owner >= 0) {
            slot.request = previousUserMessage(messages, slot.owner);
            m_slots->byOwner[slot.owner].append(slots.size());
        }
        stale.append(slots.size());
        slots.append(slot);
        m_exchanges.append(nullptr);
        m_stamps.append(0);
    }
    return true;
}

bool LiveExchangeProjection::addTurnSlots(const QList<DelegationThread> &threads, const MessageList &messages,
                                          QList<qsizetype> &stale)
{
    if (appendTurnSlots(threads, messages, stale))
        return true;
    // Each thread's new turns follow its other turns, before its queued and history requests.
    const QList<ExchangeSlot> &old = m_slots->slots;
    QList<ExchangeSlot> slots;
    QList<SharedExchange> exchanges;
    QList<quint64> stamps;
    std::vector<qsizetype> moved(size_t(old.size()), -1);
    const auto keep = [&](qsizetype o) {
        moved[size_t(o)] = slots.size();
        slots.append(old.at(o));
        exchanges.append(std::move(m_exchanges[o]));
        stamps.append(m_stamps.at(o));
    };
    qsizetype o = 0;
    for (qsizetype t = 0; t < threads.size(); ++t) {
        while (o < old.size() && old.at(o).thread == t && old.at(o).kind == ExchangeSlot::Kind::turn)
            keep(o++);
        const DelegationThread &thread = threads.at(t);
        for (qsizetype i = m_threads.at(t).turns.size(); i < thread.turns.size(); ++i) {
            ExchangeSlot slot{ExchangeSlot::Kind::turn, t, i};
            slot.owner = m_ownedKeys.value(ReplyKey{thread.id, thread.turns.at(i).id}, -1);
            if (slot.owner >= 0) {
                slot.request = previousUserMessage(messages, slot.owner);
                m_slots->byOwner[slot.owner].append(-1 - slots.size()); // placed below
            }
            stale.append(slots.size());
            slots.append(slot);
            exchanges.append(nullptr);
            stamps.append(0);
        }
        while (o < old.size() && old.at(o).thread == t)
            keep(o++);
    }
    // Indices into the old list move to the new; new slots were noted as -1 - index.
    for (Slots::Indices &owned : m_slots->byOwner) {
        for (qsizetype &slot : owned)
            slot = slot < 0 ? -1 - slot : moved[size_t(slot)];
    }
    m_slots->firstOfThread.fill(-1, threads.size());
    for (qsizetype i = slots.size() - 1; i >= 0; --i)
        m_slots->firstOfThread[slots.at(i).thread] = i;
    m_slots->slots = std::move(slots);
    m_exchanges = std::move(exchanges);
    m_stamps = std::move(stamps);
    return false;
}

std::optional<LiveExchangeProjection::Changes> LiveExchangeProjection::projectChanged(
    const MessageList &messages, qsizetype keptMessages, const QList<DelegationThread> &threads,
    const FileOnDiskTest &isCached)
{
    // Exchanges whose turns changed, with the owners of those turns; a thread
    // whose other parts changed (renamed, its queue or history) is made again
    // from scratch.
    for (qsizetype t = 0; t < threads.size(); ++t) {
        if (!sameBesidesTurns(m_threads.at(t), threads.at(t)))
            return std::nullopt;
        const DelegationThread &a = m_threads.at(t);
        const DelegationThread &b = threads.at(t);
        for (qsizetype i = 0; a.turns.constData() != b.turns.constData() && i < a.turns.size(); ++i) {
            // Which history turns have exchanges of their own follows these.
            if (a.turns.at(i).serverUserMessageID != b.turns.at(i).serverUserMessageID)
                return std::nullopt;
        }
    }
    QList<qsizetype> stale;
    const bool added = gainedTurns(m_threads, threads);
    // The owners of messages that changed give up their exchanges.
    const qsizetype firstGone = firstOwnerFrom(m_owners, keptMessages, m_ownedKeys);
    dropNamingsFrom(m_namedByTime, keptMessages);
    const bool appended = added && addTurnSlots(threads, messages, stale);
    for (qsizetype o = firstGone; o < m_owners.size(); ++o) {
        for (const qsizetype slot : m_slots->byOwner.take(m_owners.at(o).message)) {
            m_slots->slots[slot].owner = -1;
            m_slots->slots[slot].request = -1;
            stale.append(slot);
        }
        for (const RequestPosition &position : m_owners.at(o).requests) {
            if (position.turn < 0)
                continue;
            const auto owners = m_slots->ownersByTurn.find(turnKey(position.thread, position.turn));
            if (owners == m_slots->ownersByTurn.end())
                continue;
            owners->removeAll(o);
            if (owners->isEmpty())
                m_slots->ownersByTurn.erase(owners);
        }
        m_slots->askers.remove(o);
    }
    m_owners.resize(firstGone);

    QList<qsizetype> owners(m_slots->askers.cbegin(), m_slots->askers.cend());
    for (qsizetype t = 0; t < threads.size(); ++t) {
        const DelegationThread &a = m_threads.at(t);
        const DelegationThread &b = threads.at(t);
        if (a.turns.constData() == b.turns.constData())
            continue;
        for (qsizetype i = 0; i < a.turns.size(); ++i) {
            if (a.turns.at(i) == b.turns.at(i))
                continue;
            stale.append(m_slots->firstOfThread.at(t) + i);
            for (const qsizetype o : m_slots->ownersByTurn.value(turnKey(t, i)))
                owners.append(o);
        }
    }
    ThreadIndex index(threads, &m_turnIDs);
    if (added) {
        // An owner may have named a turn before it started.
        for (const qsizetype o : findRequestsAgain(m_owners, index)) {
            for (const RequestPosition &position : m_owners.at(o).requests) {
                if (position.turn < 0)
                    continue;
                Slots::Indices &ofTurn = m_slots->ownersByTurn[turnKey(position.thread, position.turn)];
                if (!ofTurn.contains(o))
                    ofTurn.append(o);
            }
            owners.append(o);
        }
    }

    if (m_projected.isSharedWith(m_messages)) {
        // No owner shows anything else than its message: the new list is
        // the projection as it stands, shared rather than copied.
        m_projected = messages;
    } else if (keptMessages < m_projected.size() || keptMessages < messages.size()) {
        m_projected.takeTail(messages, keptMessages);
    }
    std::sort(owners.begin(), owners.end());
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    for (const qsizetype index : std::as_const(owners)) {
        Owner &owner = m_owners[index];
        const bool changed = reprojectOwner(owner, messages, threads, isCached, m_projected);
        if (owner.askedCache)
            m_slots->askers.insert(index);
        else
            m_slots->askers.remove(index);
        if (changed) {
            for (const qsizetype slot : m_slots->byOwner.value(owner.message))
                stale.append(slot);
        }
    }
    // The owners among the messages that changed take their exchanges.
    for (const OwnedKeys &owned : findOwners(messages, keptMessages, m_ownedKeys, m_namedByTime, index)) {
        std::optional<ChatMessage> message;
        const qsizetype o = m_owners.size();
        const Owner &owner = m_owners.emplace_back(newOwner(owned, messages, index, threads, isCached, message));
        if (message)
            m_projected.replace(owner.message, std::move(*message));
        if (owner.askedCache)
            m_slots->askers.insert(o);
        for (const RequestPosition &position : owner.requests) {
            if (position.turn >= 0)
                m_slots->ownersByTurn[turnKey(position.thread, position.turn)].append(o);
        }
        const qsizetype request = previousUserMessage(messages, owner.message);
        Slots::Indices &slotsOfOwner = m_slots->byOwner[owner.message];
        for (qsizetype i = 0; i < m_slots->slots.size(); ++i) {
            ExchangeSlot &slot = m_slots->slots[i];
            const std::optional<QString> requestID = slotRequestID(slot, threads);
            if (!requestID || !owned.keys.contains(ReplyKey{threads.at(slot.thread).id, *requestID}))
                continue;
            slot.owner = owner.message;
            slot.request = request;
            slotsOfOwner.append(i);
            stale.append(i);
        }
    }
    std::sort(stale.begin(), stale.end());
    stale.erase(std::unique(stale.begin(), stale.end()), stale.end());

    Changes changes;
    // New turns' exchanges move the ones after them.
    changes.moved = added;
    changes.appended = appended;
    for (const qsizetype index : std::as_const(stale)) {
        Exchange exchange = makeExchange(m_slots->slots.at(index), threads, m_projected);
        if (const SharedExchange was = heldOrMade(index); was && exchange == *was)
            continue;
        // In place: the list keeps its storage.
        m_stamps[index] = m_nextStamp++;
        hold(index, std::make_shared<const Exchange>(std::move(exchange)));
        changes.exchanges.append(index);
    }
    return changes;
}

LiveExchangeProjection::Changes LiveExchangeProjection::projectAll(const MessageList &messages,
                                                                   const QList<DelegationThread> &threads,
                                                                   const FileOnDiskTest &isCached,
                                                                   const LiveMessageProjection *source)
{
    ReplyOwners owners;
    MessageList projected = messages;
    if (std::optional<SharedOwners> shared = takeSharedOwners(messages, threads)) {
        owners = std::move(shared->owners);
        projected = std::move(shared->projected);
        m_owners = std::move(shared->projectedOwners);
    } else if (source && source->m_hasProjected && source->m_messages.isSharedWith(messages)
               && source->m_threads.size() == threads.size()
               && source->m_threads.constData() == threads.constData()) {
        owners.indexByKey = source->m_ownedKeys;
        owners.namedByTime = source->m_namedByTime;
        owners.owners.reserve(source->m_owners.size());
        for (const Owner &owner : source->m_owners)
            owners.owners.append(OwnedKeys{owner.message, owner.keys});
        projected = source->m_projected;
        m_owners = source->m_owners;
        // The cache may have answered otherwise since. Read through at():
        // the owners stay shared with the source unless one is projected again.
        for (qsizetype o = 0; o < m_owners.size(); ++o) {
            if (m_owners.at(o).askedCache)
                reprojectOwner(m_owners[o], messages, threads, isCached, projected);
        }
    } else {
        ThreadIndex index(threads, &m_turnIDs);
        owners = replyOwners(messages, index);
        m_owners = projectOwners(messages, owners, index, threads, isCached, projected);
    }
    // What the exchanges were: one made the same keeps its stamp.
    const MessageList wasProjected = std::exchange(m_projected, std::move(projected));
    m_ownedKeys = owners.indexByKey;
    m_namedByTime = owners.namedByTime;

    auto made = std::make_unique<Slots>();
    for (qsizetype o = 0; o < m_owners.size(); ++o) {
        const Owner &owner = m_owners.at(o);
        if (owner.askedCache)
            made->askers.insert(o);
        for (const RequestPosition &position : owner.requests) {
            if (position.turn >= 0)
                made->ownersByTurn[turnKey(position.thread, position.turn)].append(o);
        }
    }
    made->slots = exchangeSlots(threads, owners, m_projected);
    made->firstOfThread.fill(-1, threads.size());
    QList<SharedExchange> exchanges;
    QList<quint64> stamps;
    exchanges.reserve(made->slots.size());
    stamps.reserve(made->slots.size());
    QHash<QString, qsizetype> was;
    if (m_hasProjected) {
        was.reserve(m_slots->slots.size());
        // A key met twice names no exchange for sure.
        for (qsizetype i = 0; i < m_slots->slots.size(); ++i) {
            const QString key = slotKey(m_slots->slots.at(i), m_threads);
            if (const auto at = was.find(key); at != was.end())
                at.value() = -1;
            else
                was.insert(key, i);
        }
    }
    // The older exchanges that ended are made when read.
    const qsizetype newest = made->slots.size() - m_heldNewest;
    for (qsizetype i = 0; i < made->slots.size(); ++i) {
        const ExchangeSlot &slot = made->slots.at(i);
        if (made->firstOfThread.at(slot.thread) < 0)
            made->firstOfThread[slot.thread] = i;
        if (slot.owner >= 0)
            made->byOwner[slot.owner].append(i);
        const bool held = i >= newest || isOpen(slot, threads);
        qsizetype before = -1;
        if (!was.isEmpty()) {
            // Each stamp goes to one exchange at most.
            if (const auto at = was.find(slotKey(slot, threads)); at != was.end())
                before = std::exchange(at.value(), -1);
        }
        if (before < 0 && !held) {
            stamps.append(m_nextStamp++);
            exchanges.append(nullptr);
            continue;
        }
        Exchange exchange = makeExchange(slot, threads, m_projected);
        if (before >= 0) {
            SharedExchange previous = heldOrMade(before);
            if (!previous)
                previous = std::make_shared<const Exchange>(makeExchange(m_slots->slots.at(before), m_threads, wasProjected));
            if (exchange == *previous) {
                stamps.append(m_stamps.at(before));
                exchanges.append(held ? std::move(previous) : nullptr);
                continue;
            }
        }
        stamps.append(m_nextStamp++);
        exchanges.append(held ? std::make_shared<const Exchange>(std::move(exchange)) : nullptr);
    }
    m_slots = std::move(made);
    m_exchanges = std::move(exchanges);
    m_stamps = std::move(stamps);
    m_releasedBelow = std::max<qsizetype>(newest, 0);
    m_made.clear();
    m_nextMade = 0;
    Changes changes;
    changes.all = true;
    return changes;
}

} // namespace nemba
