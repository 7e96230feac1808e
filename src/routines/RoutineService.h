#pragma once

#include "RoutineServicing.h"

#include "RoutineDeliveryService.h"
#include "RoutineDeliveryTarget.h"

#include "BackendChangeStream.h"

#include "AgentBackend.h"
#include "BackendID.h"
#include "BackendRoutine.h"
#include "BackendSession.h"
#include "ChatMessage.h"
#include "ConversationTurn.h"
#include "foundation/async/CancellationToken.h"
#include "foundation/async/Channel.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/time/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class BackendRegistry;

// Whether a run's session changed: what the bot reports of its activity.
struct RunActivity
{
    std::optional<QDateTime> updatedAt;
    std::optional<qint64> messageCount;

    [[nodiscard]] static RunActivity of(const BackendSession &session)
    {
        return RunActivity{session.updatedAt, session.messageCount};
    }

    friend bool operator==(const RunActivity &, const RunActivity &) = default;
};

// What the routine service waits and dates with.
struct RoutineServiceServices
{
    // Gaps, quiet periods and the ticker; the system clock when null. Must outlive the service.
    Clock *clock = nullptr;
    // Wall-clock time for message dates and recency; the current time when empty.
    std::function<QDateTime()> now;
};

// Bots run their routines by themselves, each run in a session of its own.
// This service sweeps the connected bots, finds the runs that have finished,
// reads their answers and delivers each answer once into the chat its routine
// belongs to; recent deliveries of this computer's own agents go on to the
// settle hook.
//
// Sweeps run one at a time on the main thread, each starting at least
// `minimumGap` after the end of the previous complete one (measured on the
// clock, which counts through suspend). Requests arriving while a sweep runs
// or while the gap is waited out merge into one more sweep. Everything the
// service starts holds it weakly and ends at its next step once it is gone.
class RoutineService final : public QObject, public RoutineServicing, public RoutineDeliveryService
{
    Q_OBJECT

public:
    static constexpr Duration defaultInterval = std::chrono::seconds(120);
    static constexpr Duration defaultQuietPeriod = std::chrono::seconds(90);
    // A delivery older than this does not reach the settle hook.
    static constexpr qint64 recencyWindowSeconds = 3600;

    using Services = RoutineServiceServices;

    // Starts nothing; a given target is registered awake.
    RoutineService(BackendRegistry &registry, std::weak_ptr<RoutineDeliveryTarget> target, Duration interval,
                   Duration minimumGap, Duration quietPeriod, Services services = {}, QObject *parent = nullptr);
    ~RoutineService() override;

    // --- Targets and running --------------------------------------------------

    // Registers the target (held weakly) or marks it awake again, and starts
    // the service when it is not running.
    void wake(const std::weak_ptr<RoutineDeliveryTarget> &target);
    // Marks the target asleep; stops the service when no target is left awake.
    void sleep(const std::weak_ptr<RoutineDeliveryTarget> &target);
    // (Re)starts: the new loop sweeps only once the previous one has ended.
    void start();
    void stop();
    [[nodiscard]] bool isRunning() const { return m_requests.has_value(); }

    // Asks for a sweep soon when a routine delivers into the chat.
    void noteChats(const QString &chatID) override;
    // Merged with any request not yet served; nothing while stopped.
    void requestSweep();

    // --- RoutineServicing and the coordinator's seam ------------------------------

    void setSettleHook(SettleHook hook) override { m_settleHook = std::move(hook); }
    RoutineDeliveryService &deliveryService() override { return *this; }
    void attach(std::weak_ptr<RoutineDeliveryTarget> target) override { wake(target); }

    // --- State, for the owner and tests ------------------------------------------

    [[nodiscard]] const QHash<BackendID, QSet<QString>> &chatsByBackend() const { return m_chatsByBackend; }
    [[nodiscard]] std::optional<Instant> lastSweepEndedAt() const { return m_lastSweepEndedAt; }
    // Live entries only (released targets are pruned first).
    [[nodiscard]] qsizetype targetCount();

    // One sweep over every connected bot, in configuration order.
    QCoro::Task<> sweep(CancellationToken token = {});

private:
    struct WeakTarget
    {
        std::weak_ptr<RoutineDeliveryTarget> value;
        bool isAwake = false;
    };

    struct SeenActivity
    {
        RunActivity activity;
        Instant at;
    };

    // One routine whose results this sweep delivers, and where to.
    struct DeliverableRoutine
    {
        BackendRoutine routine;
        QString chatID;
        // The bot's direct chat, chosen for a routine without an origin session.
        bool latestOnly = false;
    };

    static QCoro::Task<> runLoop(QPointer<RoutineService> self, Channel<bool> requests,
                                 std::optional<TaskHandle<>> previous, Clock *clock, CancellationToken token);
    static QCoro::Task<> runTicker(QPointer<RoutineService> self, Clock *clock, CancellationToken token);
    static QCoro::Task<> watchChanges(QPointer<RoutineService> self, BackendChangeStream changes,
                                      CancellationToken token);
    void startChangeWatcher();
    void subscribeToStatuses();
    void connectedBotsChanged();

    void pruneTargets();
    [[nodiscard]] std::shared_ptr<RoutineDeliveryTarget> firstTarget();
    [[nodiscard]] bool anyTargetShowing(const QString &chatID);

    // The chat ids of the bot's deliverable routines; none when its routines could not be read.
    QCoro::Task<std::optional<QSet<QString>>> sweepBot(std::shared_ptr<AgentBackend> backend, BackendID botID,
                                                       bool mayUseDirectChat, CancellationToken token);
    [[nodiscard]] QList<DeliverableRoutine> deliverableRoutines(const QList<BackendRoutine> &routines,
                                                                const BackendID &botID, bool mayUseDirectChat);
    QCoro::Task<> deliverRuns(QList<BackendSession> runs, BackendRoutine routine, QString chatID,
                              std::shared_ptr<AgentBackend> backend, CancellationToken token);
    [[nodiscard]] bool isSettled(const BackendSession &session, const BackendRoutine &routine) const;
    [[nodiscard]] bool needsRead(const BackendSession &session) const;
    QCoro::Task<std::optional<ChatMessage>> answerMessage(BackendSession session, BackendID botID,
                                                          QList<ConversationTurn<BackendFile>> history);
    [[nodiscard]] bool isRecent(const ChatMessage &message, const BackendRunCompletion &lastRun) const;
    QCoro::Task<> settle(ChatMessage message, BackendSession run, BackendRoutine routine, BackendRunCompletion lastRun,
                         std::shared_ptr<AgentBackend> backend, QString chatID);

    [[nodiscard]] QDateTime wallNow() const;

    BackendRegistry &m_registry;
    Duration m_interval;
    QList<WeakTarget> m_targets;
    SettleHook m_settleHook;
    std::optional<TaskHandle<>> m_changeWatcher;
    std::optional<Channel<bool>> m_requests;
    std::optional<TaskHandle<>> m_loop;
    std::optional<TaskHandle<>> m_ticker;
    QMetaObject::Connection m_connections;
    // The connected bots last seen by the current subscription.
    std::optional<QSet<BackendID>> m_connectedBots;
    QHash<BackendID, QSet<QString>> m_chatsByBackend;
    std::optional<Instant> m_lastSweepEndedAt;
    Duration m_minimumGap;
    Duration m_quietPeriod;
    QHash<QString, RunActivity> m_readWithoutAnswer;
    QHash<QString, RunActivity> m_activityLastSweep;
    QHash<QString, SeenActivity> m_activitySeen;
    Clock &m_clock;
    std::function<QDateTime()> m_now;
};

} // namespace nemba
