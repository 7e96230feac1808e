#pragma once

#include "DelegationCenter.h"
#include "ExchangeProjection.h"
#include "TestSupport.h"
#include "foundation/time/ManualClock.h"

#include <QStringList>

#include <chrono>
#include <optional>

namespace nemba::test {

// What the owner of one delegated turn showed while a real bot streamed it,
// the center's clock moving only when a delta flush waited on it.
struct StreamedReply
{
    // Each new text the owner showed while the turn ran, in order.
    QStringList shown;
    // Clock time from the first buffered delta to its text in the owner.
    std::optional<std::chrono::milliseconds> firstShownAfter;
    bool finished = false;
    // The owner once the turn ended.
    QString finalContent;
};

// The owner message the transcript projects for the turn, as it stands now.
inline std::optional<ChatMessage> projectedOwner(const DelegationCenter &center, const QString &chatID,
                                                 const QString &turnID, bool *running = nullptr)
{
    for (const DelegationThread &thread : center.threadsInChat(chatID)) {
        for (const DelegationTurn &turn : thread.turns) {
            if (turn.id != turnID)
                continue;
            const bool isRunning = turn.status == DelegationTurnStatus::running();
            if (running)
                *running = isRunning;
            const ChatMessage owner = ChatMessage::make(QStringLiteral("owner"), MessageOrigin::manager(), QString(),
                                                        isRunning, false, false, turn.startedAt, {thread.id},
                                                        {{thread.id, turnID}}, isRunning);
            return ExchangeProjection::messages({owner}, {thread}).value(0);
        }
    }
    return std::nullopt;
}

// The delta flush the center waits on, if one is pending. It was scheduled a
// flush delay after an instant the clock may since have left, by the 10 ms
// steps below, when a delta arrived while those steps ran.
inline std::optional<Instant> pendingDeltaFlush(const ManualClock &clock)
{
    using namespace std::chrono_literals;
    for (Duration back = 0ms; back <= DelegationCenter::deltaFlushDelay; back += 10ms) {
        const Instant at = clock.now() + DelegationCenter::deltaFlushDelay - back;
        if (clock.hasTimerAt(at))
            return at;
    }
    return std::nullopt;
}

// Waits (bounded) on the bot while the turn runs; each time a delta flush is
// due, moves `clock` on in 10 ms steps until it ran and notes what the owner
// shows.
inline StreamedReply watchStreamedReply(DelegationCenter &center, ManualClock &clock, const QString &chatID,
                                        const QString &turnID,
                                        std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    using namespace std::chrono_literals;
    StreamedReply reply;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool running = true;
    while (running && std::chrono::steady_clock::now() < deadline) {
        std::optional<Instant> flushAt;
        const bool due = waitUntil(
            [&] {
                (void)projectedOwner(center, chatID, turnID, &running);
                flushAt = pendingDeltaFlush(clock);
                return !running || flushAt;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!due || !running)
            break;
        const Instant arrived = *flushAt - DelegationCenter::deltaFlushDelay;
        while (clock.hasTimerAt(*flushAt)) {
            clock.advance(10ms);
            pumpEvents();
        }
        const std::optional<ChatMessage> owner = projectedOwner(center, chatID, turnID, &running);
        if (!owner || !running)
            break;
        if (!owner->content.isEmpty() && (reply.shown.isEmpty() || reply.shown.constLast() != owner->content)) {
            if (reply.shown.isEmpty())
                reply.firstShownAfter = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - arrived);
            reply.shown.append(owner->content);
        }
    }
    (void)waitUntil([&] {
        (void)projectedOwner(center, chatID, turnID, &running);
        return !running;
    }, std::chrono::duration_cast<std::chrono::milliseconds>(std::max(deadline - std::chrono::steady_clock::now(),
                                                                      std::chrono::steady_clock::duration(0))));
    reply.finished = !running;
    if (const std::optional<ChatMessage> owner = projectedOwner(center, chatID, turnID))
        reply.finalContent = owner->content;
    return reply;
}

// The texts grow: each one starts with the one before and is longer.
inline bool eachGrows(const QStringList &texts)
{
    for (qsizetype i = 1; i < texts.size(); ++i) {
        if (!texts.at(i).startsWith(texts.at(i - 1)) || texts.at(i).size() <= texts.at(i - 1).size())
            return false;
    }
    return true;
}

} // namespace nemba::test
