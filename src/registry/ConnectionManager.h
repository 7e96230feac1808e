#pragma once

#include "BackendRegistry.h"
#include "ConnectionSupervising.h"
#include "DeadlineClock.h"
#include "GatewayManifest.h"
#include "NetworkPathWatcher.h"
#include "RegistryDependencies.h"

#include "foundation/async/TaskHandle.h"
#include "foundation/system/Log.h"
#include "foundation/time/ClockTimer.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace nemba {

// "com.quellbrook.nemba.connections"
NEMBA_DECLARE_LOGGING_CATEGORY(lcConnections)

// Keeps the live status of every configured bot and every paired computer
// true: runs check passes over the registry's schedule, one wake-up timer,
// recovery with endpoint rebuilds, the verification of dropped links and the
// reaction to a lost or changed network path. One per registry, which owns it;
// it never opens a connection itself, and reports through the registry's
// status setters.
//
// Main thread only. Every task it starts (pass, probes, timer, watcher
// callbacks) holds it weakly, so a manager that goes away mid-await leaves
// them with nothing to touch.
class ConnectionManager final : public QObject, public ConnectionSupervising
{
public:
    using MonitorFactory = NetworkPathWatcher::MonitorFactory;

    explicit ConnectionManager(RegistryDependencies deps, MonitorFactory makeMonitor = NetworkPathWatcher::systemMonitor(),
                               QObject *parent = nullptr);
    ~ConnectionManager() override;

    // What a live registry builds its supervisor with.
    [[nodiscard]] static BackendRegistry::ConnectionSupervisorFactory
    supervisorFactory(MonitorFactory makeMonitor = NetworkPathWatcher::systemMonitor());

    // --- What the registry asks ------------------------------------------------

    void attach(BackendRegistry *registry) override;
    [[nodiscard]] ConnectionSchedule &schedule() override { return m_schedule; }
    void startPass() override;
    [[nodiscard]] bool isPassRunning() const override { return m_pass.has_value(); }
    [[nodiscard]] QCoro::Task<> waitForRunningPass() override;
    [[nodiscard]] QCoro::Task<> checkNow(QList<BackendID> ids) override;
    void recordLiveSuccess(const BackendID &id) override;
    void recordLiveFailure(const BackendID &id) override;
    void scheduleNewTarget(const ConnectionTarget &target) override;
    void reconnect(const QString &computerID) override;
    void resetComputer(const QString &computerID) override;
    void recover(int rounds) override;
    [[nodiscard]] bool enteredBackground() const override { return m_enteredBackground; }
    void setEnteredBackground(bool entered) override { m_enteredBackground = entered; }

    // --- Shared steps ----------------------------------------------------------

    // Requests every computer, then every bot, except `excluding`. True when a
    // running check was superseded.
    bool requestChecks(BackendRegistry &registry, bool forcePath, const QSet<ConnectionTarget> &excluding,
                       ConnectionCheckMode mode);
    // The next canary in rotation among networkTargets(); none when it is empty.
    [[nodiscard]] std::optional<ConnectionTarget> nextCanaryTarget();
    // A target answered through a path that reads down: the reading is wrong.
    void discardUnsatisfiedPath(const QSet<ConnectionTarget> &excluding);
    // min(cap, base << min(max(attempts - 1, 0), maxShift)); 0 for a shift of 64
    // or more, a right shift for a negative maxShift.
    [[nodiscard]] static qint64 backoffSeconds(qint64 attempts, qint64 base, qint64 cap, qint64 maxShift);

    void handleConnectionDrop(const QString &computerID);
    void handlePathChange(const NetworkPathChange &change);
    void networkPathLost();
    void resetAllComputerLinks();

    // Paired computers, then direct bots that need the network: the canary candidates.
    [[nodiscard]] QList<ConnectionTarget> networkTargets() const;
    [[nodiscard]] bool isPathDown() const;
    [[nodiscard]] bool isPathUsable() const;
    void rearmTimer();
    void verifyDroppedComputer(const QString &computerID);
    // A connected computer whose link dropped shows `status` instead.
    void markDropped(const QString &computerID, const PairedComputerStatus &status);
    // Direct bots that answered and have been quiet since: nothing else tells
    // when their server goes away, so they are checked again on this spacing.
    static constexpr std::chrono::seconds idleDirectCheckInterval{30};

    // --- State ---------------------------------------------------------------------

    [[nodiscard]] NetworkPathWatcher &watcher() { return *m_watcher; }
    [[nodiscard]] std::optional<int> recoveryRounds() const { return m_recoveryRounds; }
    [[nodiscard]] const QSet<QString> &linksToReset() const { return m_linksToReset; }
    [[nodiscard]] std::optional<Instant> nextCanaryAt() const { return m_nextCanaryAt; }
    [[nodiscard]] int fruitlessRebinds() const { return m_fruitlessRebinds; }

private:
    struct DropVerify
    {
        std::optional<Instant> last;
        std::optional<Instant> retryAt;
    };

    using Self = QPointer<ConnectionManager>;

    // The remote computer a bot is reached through; none for direct bots,
    // bots on this computer and unknown ids.
    [[nodiscard]] std::optional<QString> remoteComputerOf(const BackendID &id) const;
    [[nodiscard]] bool isEarlyRecoveryRound() const;
    [[nodiscard]] Instant now() const { return m_deps.now(); }
    void writeFreshRecord(const ConnectionTarget &target);
    [[nodiscard]] QList<ConnectionTarget> idleDirectBots() const;
    void timerFired(Instant deadline);
    void finishPass(const QUuid &id, bool claimedWork);
    void beginRecovery(bool shortProbes);
    void completeRecovery();
    void requestChecksOfBots(const QString &computerID);
    [[nodiscard]] std::shared_ptr<DeadlineClock> deadlineClock() const;

    static QCoro::Task<> runPass(Self self, QUuid id, CancellationToken token);
    static QCoro::Task<> checkComputer(Self self, QString computerID, QUuid revision, bool throughDownPath,
                                       ConnectionCheckMode mode, CancellationToken token);
    static QCoro::Task<> computerCheckFailed(Self self, QString computerID, QUuid revision, std::exception_ptr error,
                                             bool throughDownPath, std::optional<PairedComputerStatus> prior,
                                             ConnectionCheckMode mode);
    static QCoro::Task<> checkAgent(Self self, QString botID, QUuid revision, bool throughDownPath,
                                    ConnectionCheckMode mode, CancellationToken token);
    static QCoro::Task<> checkComputerOfFailedAgent(Self self, QString botID, bool resetLink);
    static QCoro::Task<> concludeRecoveryRound(Self self, QList<Claim> claims);
    static QCoro::Task<bool> rebindEndpointIfWarranted(Self self, bool afterRecovery);

    QPointer<BackendRegistry> m_registry;
    RegistryDependencies m_deps;
    ConnectionSchedule m_schedule;
    std::optional<TaskHandle<>> m_pass;
    std::optional<QUuid> m_passID;
    bool m_restartAfterPass = false;
    ClockTimer m_timer;
    std::unique_ptr<NetworkPathWatcher> m_watcher;
    QSet<QString> m_linksToReset;
    std::optional<Instant> m_nextCanaryAt;
    std::optional<Instant> m_nextIdleCheckAt;
    int m_canaryCursor = 0;
    std::optional<Instant> m_lastRebind;
    int m_fruitlessRebinds = 0;
    bool m_enteredBackground = false;
    std::optional<int> m_recoveryRounds;
    QHash<QString, DropVerify> m_drops;
    std::shared_ptr<DeadlineClock> m_systemDeadlineClock;
    // Lets the transport's drop handler, on any thread, find out on the main
    // thread whether the manager still exists.
    std::shared_ptr<ConnectionManager *> m_life;
};

} // namespace nemba
