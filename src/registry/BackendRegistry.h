#pragma once

#include "AgentRuntime.h"
#include "BackendChangeStream.h"
#include "BackendRoute.h"
#include "BackendStore.h"
#include "Bot.h"
#include "ConnectionOutcome.h"
#include "ConnectionSupervising.h"
#include "CredentialQueue.h"
#include "ManifestAgent.h"
#include "PairedComputer.h"
#include "PairedComputerStatus.h"
#include "RegistryDependencies.h"
#include "ResolvedAgentAdapter.h"
#include "StatusChangeReason.h"

#include "AgentBackend.h"
#include "BackendCapabilities.h"
#include "BackendConfiguration.h"
#include "BackendConnectionStatus.h"
#include "BackendFileHandle.h"
#include "BackendID.h"
#include "ResponsesTransportHandle.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/time/Clock.h"
#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace nemba {

// The one place that knows the bots and the paired computers: it loads and
// saves them, keeps a live status and the capabilities of each, resolves each
// bot to a route and a back-end instance, and hands out a SupervisedBackend per
// bot through which every operation on it passes and is reported back.
//
// Lives on the main thread; every member is used only there. Published state
// is replaced as a whole, with one change signal per effective change.
class BackendRegistry : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<nemba::BackendConfiguration> configurations READ configurations NOTIFY configurationsChanged)
    Q_PROPERTY(QList<nemba::PairedComputer> pairedComputers READ pairedComputers NOTIFY pairedComputersChanged)
    Q_PROPERTY(QHash<nemba::BackendID, nemba::BackendConnectionStatus> statuses READ statuses NOTIFY statusesChanged)
    Q_PROPERTY(QHash<nemba::BackendID, nemba::BackendCapabilities> capabilities READ capabilities NOTIFY capabilitiesChanged)
    Q_PROPERTY(QHash<QString, nemba::PairedComputerStatus> pairedComputerStatuses READ pairedComputerStatuses NOTIFY
                   pairedComputerStatusesChanged)
    Q_PROPERTY(bool isReconcilingConnections READ isReconcilingConnections WRITE setReconcilingConnections NOTIFY
                   isReconcilingConnectionsChanged)

public:
    using AgentRuntime = nemba::AgentRuntime;
    using Statuses = QHash<BackendID, BackendConnectionStatus>;
    using CapabilityMap = QHash<BackendID, BackendCapabilities>;
    using ComputerStatuses = QHash<QString, PairedComputerStatus>;
    // Records one named number with text attributes (the crash reporter's
    // metrics gauge); never fails.
    using GaugeRecorder =
        std::function<void(const QString &name, double value, const QMap<QString, QString> &attributes)>;
    // Builds the supervisor of reachability checks from the registry's dependencies.
    using ConnectionSupervisorFactory = std::function<std::unique_ptr<ConnectionSupervising>(const RegistryDependencies &)>;
    // This computer's in-process Responses transport for an agent id; null once
    // the service behind it is gone. Called on the main thread.
    using LocalTransportProvider = std::function<std::shared_ptr<ResponsesTransportHandle>(const QString &agentID)>;

    // Builds the registry from what `defaults` holds and runs the start-up
    // clean-up and identity rebinds; asks for no check. `defaults` must outlive it.
    BackendRegistry(RegistryDependencies deps, UserDefaults &defaults, ConnectionSupervisorFactory makeConnections,
                    GaugeRecorder recordGauge = {}, QObject *parent = nullptr);
    ~BackendRegistry() override;

    // The application's registry: the live dependencies (the real back-end
    // factory, keychain credentials, connection supervision) over the standard
    // suite, reaching paired computers through `computerTransport` (none: they
    // cannot be reached) with this computer's notification key from
    // `notificationKeys` (none when not given). `recordGauge` takes the
    // registry's gauges.
    [[nodiscard]] static std::unique_ptr<BackendRegistry> initLive(
        std::shared_ptr<ComputerTransport> computerTransport, GaugeRecorder recordGauge = {},
        std::shared_ptr<NotificationKeyProviding> notificationKeys = nullptr);

    // The registry of a test host: `base` with in-memory credentials and no
    // network watching, over an empty temporary defaults suite, with each given
    // back end as a connected bot on `computerID` (not saved).
    [[nodiscard]] static std::unique_ptr<BackendRegistry> testRegistry(const QList<std::shared_ptr<AgentBackend>> &backends,
                                                                       const QString &computerID, RegistryDependencies base,
                                                                       ConnectionSupervisorFactory makeConnections);

    // True for failures that mean the bot went away: a network error of any
    // kind, BackendError::unreachable, or a Responses transport error with code
    // "nemba:agent_unreachable".
    [[nodiscard]] static bool isConnectionFailure(std::exception_ptr error);

    // --- Published state ---------------------------------------------------

    [[nodiscard]] const QList<BackendConfiguration> &configurations() const { return m_configurations; }
    [[nodiscard]] const QList<PairedComputer> &pairedComputers() const { return m_pairedComputers; }
    [[nodiscard]] const Statuses &statuses() const { return m_statuses; }
    [[nodiscard]] const CapabilityMap &capabilities() const { return m_capabilities; }
    [[nodiscard]] const ComputerStatuses &pairedComputerStatuses() const { return m_pairedComputerStatuses; }
    [[nodiscard]] bool isReconcilingConnections() const { return m_isReconcilingConnections; }
    void setReconcilingConnections(bool reconciling);
    // Replaces one bot's capabilities (probes store what they fetched).
    void setCapabilities(const BackendID &id, const BackendCapabilities &capabilities);

    // Until this instant of the real clock (4 s after construction) the chat
    // sidebar shows no connection warnings.
    [[nodiscard]] Instant initialStatusGraceDeadline() const { return m_initialStatusGraceDeadline; }
    // Old bot id to new bot id, for rewriting ids stored elsewhere.
    [[nodiscard]] const QMap<BackendID, BackendID> &backendIDRebinds() const { return m_backendIDRebinds; }
    [[nodiscard]] const LocalTransportProvider &localResponsesTransport() const { return m_localResponsesTransport; }
    void setLocalResponsesTransport(LocalTransportProvider provider) { m_localResponsesTransport = std::move(provider); }
    // Changes of bots' sessions, routines or capabilities; the routine service listens.
    [[nodiscard]] const BackendChangeStream &backendChanges() const { return m_backendChanges; }
    void announceChange(const BackendChange &change)
    {
        m_backendChanges.announce(change);
        Q_EMIT changeAnnounced(change.backendID);
    }
    [[nodiscard]] ConnectionSupervising &connections() { return *m_connections; }
    [[nodiscard]] const RegistryDependencies &dependencies() const { return m_deps; }

    // --- Gauges --------------------------------------------------------------

    // "config.paired_computers".
    void recordPairedComputerGauge();
    // "config.managed_agents", "config.direct_agents", then "config.backend_kinds"
    // per known kind (attribute "kind").
    void recordConfigurationGauges();

    // --- Start-up clean-up and identity rebinds --------------------------------

    // Drops paired computers without a ticket or a secret, with their bots.
    void dropUnusablePairedComputers();
    // Gives paired computers the node ids their tickets name, rewrites their
    // bots' ids, and publishes old to new in backendIDRebinds().
    void rebindComputerIdentities();
    // Moves API keys along the rebinds, sorted by old id.
    void migrateRebindCredentials(const QMap<BackendID, BackendID> &rebinds);

    // --- Look-ups and configuration -------------------------------------------

    [[nodiscard]] std::optional<BackendConfiguration> configuration(const BackendID &id) const;
    // The configured bots with their statuses. While every status is still the
    // one a bot starts with, first waits for the initial grace deadline, so
    // that early callers see the first connection results.
    [[nodiscard]] QCoro::Task<QList<Bot>> availableConfigurations();
    [[nodiscard]] std::optional<PairedComputer> pairedComputer(const QString &computerID) const;
    // notConfigured when the bot has no status.
    [[nodiscard]] BackendConnectionStatus status(const BackendID &id) const;
    // The bot's API key as read at start-up or last stored; the empty text when
    // none. Never waits on the keyring.
    [[nodiscard]] QString apiKey(const BackendID &id) const;
    // The same with what the keyring said: found, missing, or unreadable (a
    // locked keyring or none at all).
    [[nodiscard]] CredentialRead apiKeyRead(const BackendID &id) const;
    // True until the start-up read of the bot's key has come back from the
    // keyring (one waiting for its unlock prompt answers late).
    [[nodiscard]] bool isWaitingForKey(const BackendID &id) const { return m_keysPending.contains(id); }
    // Stores the bot's API key in the keyring, waiting off the UI thread, and
    // keeps it for the run; false when the keyring refused it, which changes
    // nothing. The editors await it before they save a bot with a new key.
    [[nodiscard]] QCoro::Task<bool> storeApiKey(BackendID id, QString key);
    // True for a bot managed on a paired computer that is not paired any more.
    [[nodiscard]] bool hasMissingComputer(const BackendConfiguration &configuration) const;

    void addDirectConfiguration(const BackendConfiguration &configuration, const QString &apiKey);
    // Adds the new direct bot once the keyring holds its key; false, with
    // nothing changed, when the keyring refused the key. While the keyring
    // waits (locked, its unlock prompt open) the bot is not listed but is kept
    // in the stored list with its key noted unsaved, so that a quit meanwhile
    // keeps it and the next start asks for its key again.
    [[nodiscard]] QCoro::Task<bool> addDirectConfigurationOnceKeyStored(BackendConfiguration configuration,
                                                                        QString apiKey);
    void updateDirectConfiguration(const BackendConfiguration &configuration, const QString &apiKey);
    void removeConfiguration(const BackendID &id);

    // Whether a computer may bear `name`: not blank and, apart from the computer
    // `excludedID` and the computer on the ticket's node, no other computer's
    // name is the same ignoring letter case and surrounding white space.
    [[nodiscard]] bool isComputerNameAvailable(const QString &name, const std::optional<QString> &excludedID,
                                               const QString &ticket) const;
    // Both store the computer's new secret first, off the main thread, and
    // fail with PairingSecretError, changing nothing, when it cannot be stored.
    QCoro::Task<> addPairedComputer(PairedComputer computer);
    QCoro::Task<> updatePairedComputer(PairedComputer computer, bool reconnect);
    // Keeps the ticket a paired computer was found at (the same node id), so
    // the next start dials it first; the live connection stays.
    void notePairedComputerTicket(const QString &computerID, const QString &ticket);
    // Forgets the computer and deletes its secret from the credential store.
    // False when the computer itself could not be asked to forget this device
    // (its secret could not be read, so no request could be authenticated).
    bool removePairedComputer(const QString &computerID);

    // --- Statuses -----------------------------------------------------------

    // None removes the entry. Equal values are ignored; each change is logged
    // before it is made.
    void setStatus(const std::optional<BackendConnectionStatus> &status, const BackendID &id, StatusChangeReason reason);
    void setComputerStatus(const std::optional<PairedComputerStatus> &status, const QString &computerID,
                           StatusChangeReason reason);
    void markAgentOffline(const BackendID &id, const QString &message, StatusChangeReason reason);
    void setComputerOffline(const QString &computerID, const QString &message,
                            const std::optional<QString> &agentMessage = std::nullopt);
    void markNetworkUnavailable();
    [[nodiscard]] BackendConnectionStatus initialStatus(const BackendConfiguration &configuration) const;

    // --- Connection requests and capability refresh -------------------------------

    void recoverConnections();
    void retryConnections();
    void noteEnteredBackground();
    void noteBecameActive();
    [[nodiscard]] QCoro::Task<> waitForConnectionPass();
    // Asks for capability checks of the connected bots, at most every 15 s.
    [[nodiscard]] QCoro::Task<> refreshConnectedCapabilities();
    void startCapabilityWatcher(const std::shared_ptr<AgentBackend> &backend, const BackendID &id);
    void supersedeConnectRequest(const BackendID &id);

    // --- Routes ----------------------------------------------------------------

    // The bot's route, built and stored on first use. Throws RouteSetupError.
    [[nodiscard]] std::shared_ptr<BackendRoute> route(const BackendConfiguration &configuration);
    [[nodiscard]] std::optional<QString> routeRevision(const BackendConfiguration &configuration) const;
    [[nodiscard]] bool routeIsStale(const BackendConfiguration &configuration) const;
    void invalidateStaleRoute(const BackendConfiguration &configuration);
    [[nodiscard]] std::shared_ptr<ResponsesTransportHandle> localTransport(const BackendConfiguration &configuration) const;

    // --- Runtime adapters --------------------------------------------------------

    // The bot's current instance, built when there is none for its current
    // target. Failures set the bot's status and carry a sentence for the user.
    [[nodiscard]] QCoro::Task<ResolvedAgentAdapter> resolveAdapter(const BackendID &id,
                                                                   std::optional<QUuid> connectRequest = std::nullopt);
    void recordAdapterSuccess(const BackendID &id, const QUuid &generation);
    void recordAdapterFailure(const BackendID &id, const QUuid &generation, std::exception_ptr error);
    [[nodiscard]] QUuid beginConnectRequest(const BackendID &id);
    [[nodiscard]] bool isCurrentConnectRequest(const BackendID &id, const QUuid &request) const;
    [[nodiscard]] bool isConnectCurrent(const BackendConfiguration &configuration,
                                        const std::optional<QUuid> &connectRequest) const;
    void dropInstance(const BackendID &id);
    void resetRoute(const BackendID &id);
    // Forgets the bot: key, configuration, runtime, watcher, status, capabilities.
    // The caller saves and updates the schedule.
    void removeBackend(const BackendID &id);
    // A capability-change event of generation `generation`.
    [[nodiscard]] QCoro::Task<> capabilityChanged(const BackendID &id, std::optional<QUuid> generation);
    // What has been built for the bot; none when nothing.
    [[nodiscard]] std::optional<AgentRuntime> runtime(const BackendID &id) const;

    // --- Hand-out and look-ups ---------------------------------------------------

    // A new SupervisedBackend for the bot; null when it is not configured.
    [[nodiscard]] std::shared_ptr<AgentBackend> backend(const BackendID &id);
    [[nodiscard]] QList<BackendConfiguration> connectedConfigurations() const;
    // A file a bot produced, through the bot's supervised back end.
    [[nodiscard]] QCoro::Task<QByteArray> loadFile(const BackendID &id, const QString &sessionID,
                                                   const BackendFileHandle &handle, bool preview);
    [[nodiscard]] bool hasSetUpConfiguration() const;
    [[nodiscard]] bool hasManagedConfiguration() const;
    [[nodiscard]] bool isManagedConfiguration(const BackendID &id) const;

    // --- Managed-agent reconciliation -------------------------------------------

    // Brings the bots managed on `computerID` in line with its roster. Only a
    // complete roster removes bots. `keyFor` gives each agent's API key (empty
    // for all when absent).
    void reconcileManagedAgents(const QList<ManifestAgent> &roster, bool isComplete, const QString &computerID,
                                const std::function<QString(const QString &agentID)> &keyFor = {});
    void reconnectComputer(const QString &computerID);
    // Asks the computer, in the background, to forget this device. False when
    // it should be asked but cannot be: its secret could not be read.
    bool requestRemoteUnpair(const QString &computerID);
    [[nodiscard]] std::optional<PairedComputer> pairedComputerOnNode(const QString &nodeID,
                                                                     const std::optional<QString> &excludedID) const;
    [[nodiscard]] std::optional<PairedComputerStatus> pairedComputerStatus(const QString &computerID) const;

    // --- Probes and push registration --------------------------------------------

    // Checks the bot end to end (connect request, adapter, capabilities),
    // publishes what it learns and turns every failure into a status and an
    // outcome; never fails. With `earlyRecovery` a plain failure puts back the
    // status the bot had before. Stops at once when `token` is cancelled.
    [[nodiscard]] QCoro::Task<ConnectionOutcome> probeAgent(const BackendID &id, bool earlyRecovery,
                                                            CancellationToken token = {});
    // The bot's agent answered that it is still starting: it stays connecting.
    void agentStillStarting(const BackendID &id);
    // Registers this device's push token with the computer once per pairing;
    // never fails and logs nothing.
    [[nodiscard]] QCoro::Task<> registerPushToken(const QString &computerID);
    // The same with every paired computer, concurrently.
    [[nodiscard]] QCoro::Task<> registerPushTokens();

Q_SIGNALS:
    // A bot's agent said that what it exposes changed (its routines, a run of
    // one ending), for the views that show it; the stream is the routine service's.
    void changeAnnounced(const nemba::BackendID &id);
    void configurationsChanged();
    void pairedComputersChanged();
    void statusesChanged();
    void capabilitiesChanged();
    void pairedComputerStatusesChanged();
    void isReconcilingConnectionsChanged();
    // A bot was removed from the configuration.
    void backendRemoved(const nemba::BackendID &id);

private:
    BackendRegistry(RegistryDependencies deps, std::unique_ptr<UserDefaults> ownedDefaults, UserDefaults &defaults,
                    ConnectionSupervisorFactory makeConnections, GaugeRecorder recordGauge, QObject *parent);

    void assignConfigurations(QList<BackendConfiguration> configurations);
    void assignPairedComputers(QList<PairedComputer> computers);
    void removeCapabilities(const BackendID &id);
    void saveConfigurationsOf(const BackendConfiguration &configuration);
    // The direct bots as stored: those listed and those waiting for the keyring to take their key.
    void saveDirectConfigurations();
    // The keyring may have opened (it said so, or it answered a read that had
    // failed): whatever it could not give is read again, and the bots that
    // waited for it are checked.
    void keyringMayHaveOpened();
    void rereadKeys();
    void syncSchedule();
    void cancelCapabilityWatcher(const BackendID &id);
    void recordGauge(const QString &name, double value, const QMap<QString, QString> &attributes = {}) const;
    // Keeps `key` as the bot's key and queues its write (the empty key removes
    // it, unless the stored one could not be read). Nothing when already held.
    void writeApiKey(const BackendID &id, const QString &key);
    // Reads every bot's key: at once from a store that answers at once, else
    // through the queue, settling m_keysRead and checking those bots when done.
    void readKeysAtStart();
    void keepReadKeys(const QList<BackendID> &ids, const QList<CredentialRead> &reads);
    // The secrets a late read of the stored computers found, for those still without one.
    void keepReadSecrets(const QList<PairedComputer> &loaded);
    // The same from the reads of `accounts`, unless the stored computers changed since.
    void keepReadSecrets(const QStringList &accounts, const QList<CredentialRead> &reads);
    // What a read through the queue gave, `count` of them: unreadable where it gave nothing.
    [[nodiscard]] static QCoro::Task<QList<CredentialRead>> settledReads(AsyncResult<QList<CredentialRead>> reads,
                                                                         qsizetype count);
    // Stores `key` through the queue, again and again after a refusal, until it
    // is stored or the bot's key changes; the unsaved-key note follows it.
    void storeKeyUntilSaved(const BackendID &id, const QString &key);
    [[nodiscard]] std::optional<qsizetype> indexOfConfiguration(const BackendID &id) const;
    [[nodiscard]] std::optional<qsizetype> indexOfPairedComputer(const QString &computerID) const;
    // Stores a computer's new secret through the key queue unless it is held
    // already. Fails with PairingSecretError; false when the registry went meanwhile.
    [[nodiscard]] QCoro::Task<bool> storePairingSecret(QString computerID, QByteArray secret);
    [[nodiscard]] std::optional<QString> nodeID(const QString &ticket) const;

    QCoro::Task<ResolvedAgentAdapter> resolve(QString id, std::optional<QUuid> connectRequest);
    std::exception_ptr factoryFailure(const BackendID &id, std::exception_ptr error);
    QCoro::Task<> checkCapabilities(QString id, std::optional<QUuid> generation);
    QCoro::Task<ConnectionOutcome> probe(QString id, bool earlyRecovery, CancellationToken token);
    ConnectionOutcome resolutionFailed(const BackendID &id, const QUuid &request, const BackendConnectionStatus &previous,
                                       bool earlyRecovery, std::exception_ptr error);
    ConnectionOutcome fetchFailed(const BackendID &id, const QUuid &request, const BackendConnectionStatus &previous,
                                  bool earlyRecovery, std::exception_ptr error);
    QCoro::Task<> registerPush(QString computerID);
    static QCoro::Task<> runCapabilityWatcher(Channel<BackendChange> stream, QString id, std::optional<QUuid> generation,
                                              QPointer<BackendRegistry> registry, CancellationToken token);

    Instant m_initialStatusGraceDeadline;
    QList<BackendConfiguration> m_configurations;
    QList<PairedComputer> m_pairedComputers;
    Statuses m_statuses;
    CapabilityMap m_capabilities;
    ComputerStatuses m_pairedComputerStatuses;
    bool m_isReconcilingConnections = false;
    QMap<BackendID, BackendID> m_backendIDRebinds;
    QHash<BackendID, AgentRuntime> m_runtime;
    LocalTransportProvider m_localResponsesTransport;
    RegistryDependencies m_deps;
    // The credential store's calls after start-up, off the UI thread.
    std::unique_ptr<CredentialQueue> m_keyQueue;
    // Every configured bot's API key as read at start-up or last written.
    QHash<BackendID, CredentialRead> m_apiKeys;
    // The bots whose key the start-up read has not brought yet, and that read.
    QSet<BackendID> m_keysPending;
    AsyncResult<> m_keysRead;
    std::optional<TaskHandle<>> m_keysLoad;
    // The bots whose last key was not known to reach the keyring at the last quit.
    QSet<BackendID> m_keysLostLastRun;
    // A key write the keyring refused, tried again until it lands or the key changes.
    QHash<BackendID, TaskHandle<>> m_keyRetries;
    // New direct bots whose key is on its way to the keyring (see addDirectConfigurationOnceKeyStored).
    QHash<BackendID, BackendConfiguration> m_directAwaitingKey;
    // The read after the keyring opened, and whether it opened again meanwhile.
    std::optional<TaskHandle<>> m_keysReread;
    bool m_keysRereading = false;
    bool m_keysRereadAgain = false;
    std::unique_ptr<UserDefaults> m_ownedDefaults; // the test host's suite
    BackendStore m_store;
    std::unique_ptr<ConnectionSupervising> m_connections;
    std::optional<Instant> m_lastCapabilityRefresh;
    QHash<BackendID, TaskHandle<>> m_capabilityWatchers;
    BackendChangeStream m_backendChanges;
    QHash<BackendID, QUuid> m_pendingCapabilityEvents;
    // Read once from its provider, then kept for the registry's lifetime.
    std::optional<QByteArray> m_cachedNotificationKey;
    GaugeRecorder m_recordGauge;
};

} // namespace nemba
