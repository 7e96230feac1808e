/*
 * Sets up what the routine tests run on: builders for routines, sessions and turns, a delivery
 * target held in memory, and a fixture that joins a registry and the service to that target. The
 * registry has to be made before the service, because makeService() dereferences it. Time has two
 * sources, the manual clock and a separate wall time, and advance() moves both before it pumps
 * events. Deliveries the service settles come back through the settle hook into a list, and a gate
 * can hold that hook open.
 */
#pragma once

#include "RoutineBackend.h"
#include "RoutineService.h"

#include "BackendRegistry.h"
#include "fakes/TestBackendFactory.h"
#include "fakes/TestComputerTransport.h"
#include "fakes/TestConnectionSupervisor.h"

#include "StatusChangeReason.h"
#include "TestSupport.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/time/ManualClock.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

namespace nemba::test {

// A delivery target that keeps its chats in memory and records what it is asked.
class FakeTarget final : public RoutineDeliveryTarget
{
public:
    // Session id to chat id.
    QHash<QString, QString> sessionChats;
    // Sessions that count as deleted at their origin. This set is separate from sessionChats, so
    // an id can be in both, in one or in neither.
    QSet<QString> deletedSessions;
    QString directChat = QStringLiteral("dm");
    // Chat id to the message ids in it, both those a test puts there and those deliver() appends.
    QHash<QString, QStringList> messages;
    QHash<QString, QString> titles;
    QSet<QString> showing;
    // While false, deliver() refuses each message and records nothing.
    bool accepts = true;
    // Accepted messages only, as chat id and message, in one order across all chats.
    QList<std::pair<QString, ChatMessage>> delivered;
    // The session and direct chat lookups in call order, such as "chat s1", "deleted s1", "dm", so
    // a test can check which was tried first. The other calls leave no entry.
    QStringList asked;

    // The bot's id is ignored here and in the next two lookups, so equal session ids of two bots
    // lead to the same chat.
    std::optional<QString> chatIDForSession(const QString &sessionID, const BackendID &) override
    {
        asked.append(QStringLiteral("chat ") + sessionID);
        return sessionChats.contains(sessionID) ? std::optional(sessionChats.value(sessionID)) : std::nullopt;
    }
    std::optional<QString> deletedOriginChatID(const QString &sessionID, const BackendID &) override
    {
        asked.append(QStringLiteral("deleted ") + sessionID);
        return deletedSessions.contains(sessionID) ? std::optional(directChat) : std::nullopt;
    }
    std::optional<QString> dmChatID(const BackendID &) override
    {
        asked.append(QStringLiteral("dm"));
        return directChat;
    }
    QSet<QString> messageIDs(const QString &chatID) override
    {
        const QStringList ids = messages.value(chatID);
        return QSet<QString>(ids.cbegin(), ids.cend());
    }
    std::optional<QString> chatTitle(const QString &chatID) override
    {
        return titles.contains(chatID) ? std::optional(titles.value(chatID)) : std::nullopt;
    }
    bool isShowingChat(const QString &chatID) override { return showing.contains(chatID); }
    bool deliver(const ChatMessage &message, const QString &chatID) override
    {
        // Duplicates are judged per chat: a second "m1" in "dm" is refused, while "m1" in another
        // chat is accepted. Reading with value() adds no entry for an unknown chat.
        if (!accepts || messages.value(chatID).contains(message.id))
            return false;
        messages[chatID].append(message.id);
        delivered.append({chatID, message});
        return true;
    }

    // Joins chat and message id, so message "m1" in chat "dm" reads "dm:m1".
    [[nodiscard]] QStringList deliveredIDs() const
    {
        QStringList ids;
        for (const auto &[chat, message] : delivered)
            ids.append(chat + QLatin1Char(':') + message.id);
        return ids;
    }
};

// A UTC time on one fixed day: wall(10, 30) is 10:30 on 1 June 2026. Hours past 23 do not roll
// over to the next day.
inline QDateTime wall(int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2026, 6, 1), QTime(hour, minute, second), Qt::UTC);
}

// An enabled routine. Pass std::nullopt when it has no origin session; the next run is left unset
// for the caller to fill in.
inline BackendRoutine routine(const QString &id, std::optional<QString> originSessionID,
                              BackendRunCompletion lastRun = BackendRunCompletion::unreported())
{
    BackendRoutine made;
    made.id = id;
    made.name = QStringLiteral("Routine ") + id;
    made.isEnabled = true;
    made.originSessionID = std::move(originSessionID);
    made.lastRun = std::move(lastRun);
    return made;
}

// A session produced by a routine, with its id used as the title too. An unset isFinished means
// the bot did not say whether the run is over, which differs from false.
inline BackendSession run(const QString &id, const QString &routineID, std::optional<QDateTime> updatedAt,
                          std::optional<bool> isFinished = std::nullopt, std::optional<qint64> messageCount = 2)
{
    BackendSession session;
    session.id = id;
    session.title = id;
    session.origin = BackendSessionOrigin::routine;
    session.routineID = routineID;
    session.updatedAt = std::move(updatedAt);
    session.isFinished = isFinished;
    session.messageCount = messageCount;
    return session;
}

// A history of one turn without dates. The turn id is fixed, so joining two answers into one
// history would repeat "t1".
inline QList<ConversationTurn<BackendFile>> answer(const QString &text, QList<BackendFile> files = {})
{
    ConversationTurn<BackendFile> turn;
    turn.id = QStringLiteral("t1");
    turn.request = QStringLiteral("Run the routine");
    turn.text = text;
    turn.media = std::move(files);
    return {turn};
}

// A registry with the given bots connected, all on one computer, a fake
// target, and the service over a manual clock (120 s ticks, 5 s gap, 90 s quiet).
class RoutineServiceFixture : public ::testing::Test
{
protected:
    ManualClock clock;
    // Moved by advance(), and read by the service at each call through a lambda, so a test may
    // also assign it directly.
    QDateTime wallClock = wall(10, 30);
    std::shared_ptr<TestBackendFactory> factory = std::make_shared<TestBackendFactory>();
    std::unique_ptr<BackendRegistry> registry;
    std::shared_ptr<FakeTarget> target = std::make_shared<FakeTarget>();
    std::unique_ptr<RoutineService> service;
    QList<RoutineDelivery> settled;
    // When set, the delivery is already in `settled` while the hook itself is still pending.
    std::optional<AsyncResult<void>> settleGate;

    void TearDown() override
    {
        // Dropped while the registry and the clock it was given still exist. The pump afterwards
        // lets work that was queued until then run before the fixture's members go away.
        service.reset();
        pumpEvents();
    }

    // Replaces an earlier registry, so it must come before makeService(), which hands the service
    // a reference to the current one.
    void makeRegistry(const QList<std::shared_ptr<AgentBackend>> &backends,
                      const QString &computerID = QStringLiteral("local"))
    {
        RegistryDependencies deps;
        deps.backendFactory = factory;
        deps.computerTransport = std::make_shared<TestComputerTransport>();
        deps.monitorsNetwork = false;
        deps.now = [this] { return clock.now(); };
        deps.clock = &clock;
        registry = BackendRegistry::testRegistry(backends, computerID, deps, [](const RegistryDependencies &) {
            return std::make_unique<TestConnectionSupervisor>();
        });
    }

    // Builds a registry holding just this bot. A second call replaces the first registry, so a
    // test with several bots passes them all to makeRegistry().
    std::shared_ptr<RoutineBackend> makeBot(const QString &id = QStringLiteral("bot"),
                                            const QString &computerID = QStringLiteral("local"))
    {
        auto bot = std::make_shared<RoutineBackend>(BackendID{id}, QStringLiteral("Bot"));
        makeRegistry({bot}, computerID);
        return bot;
    }

    // The service with the target, not started, with a recording settle hook.
    void makeService()
    {
        service = std::make_unique<RoutineService>(*registry, target,
                                                   std::chrono::seconds(120), std::chrono::seconds(5),
                                                   std::chrono::seconds(90),
                                                   RoutineService::Services{&clock, [this] { return wallClock; }});
        service->setSettleHook([this](RoutineDelivery delivery) { return recordSettled(std::move(delivery)); });
    }

    // Records the delivery; ends once `settleGate`, when set, is resolved.
    QCoro::Task<> recordSettled(RoutineDelivery delivery)
    {
        settled.append(std::move(delivery));
        if (settleGate) {
            // A copy, so a test can reset or replace `settleGate` while this coroutine is
            // suspended without destroying what it awaits.
            const AsyncResult<void> gate = *settleGate;
            co_await gate;
        }
    }

    // Makes the service and starts it; a connected bot is swept at once.
    void startService()
    {
        makeService();
        service->wake(target);
        pumpEvents();
    }

    void advance(Duration by)
    {
        // Events are pumped only after both times have moved, so queued work sees them agree. Wall
        // time moves in whole milliseconds; a smaller remainder is cut off.
        clock.advance(by);
        wallClock = wallClock.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(by).count());
        pumpEvents();
    }

    // One more sweep, run to its end, after the gap.
    void sweepAgain()
    {
        // 30 s clears the 5 s gap and is a quarter of the 120 s tick, so four calls in a row move
        // the clock by a whole tick.
        advance(std::chrono::seconds(30));
        runSync(service->sweep());
    }
};

} // namespace nemba::test
