#pragma once

#include "GatewayPairingStorage.h"
#include "GatewayRun.h"
#include "GatewaySide.h"
#include "LocalAddressWatcher.h"
#include "LocalDiscovery.h"
#include "PairingStorageQueue.h"
#include "PushRecords.h"
#include "PushRelay.h"

#include "DeadlineClock.h"
#include "DeviceDescriptor.h"
#include "GatewayInbox.h"
#include "GatewayRequestType.h"
#include "NembaResponsesService.h"
#include "NetworkPathWatcher.h"
#include "PushTokenRegistration.h"
#include "SecretKey.h"
#include "TurnCompletionEvent.h"

#include "foundation/async/AsyncToolkit.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

namespace ovri {
class BiStream;
class Connection;
class Endpoint;
class Incoming;
class RecvStream;
class SendStream;
} // namespace ovri

// This computer as a gateway for paired devices: binds the peer endpoint with
// the stored key, publishes a pairing code, reads each stream's header under a
// deadline, admits, queues or refuses devices, answers manifest and unpair
// requests and keeps the paired devices in the keyring. Lives on the main
// thread; its tasks interleave only at their awaits, and after each one they
// check that the run they started from is still the current one.
//
// Every keyring call runs on the storage's own thread: constructing the
// service starts the first load of the paired devices and returns at once.
class GatewayService final : public GatewayServicing
{
    Q_OBJECT

public:
    enum class Warning {
        rosterUnavailable,
        rosterUnreadable,
        migrationNotPersisted,
        approvalNotPersisted,
        removalNotPersisted,
        deviceMetadataNotPersisted,
        pushRegistrationNotPersisted,
    };

    using GaugeRecorder = std::function<void(const QString &name, double value, const QMap<QString, QString> &attributes)>;
    using NodeTagger = std::function<void(const QByteArray &publicKey)>;
    using ComputerNameSource = std::function<QCoro::Task<std::optional<QString>>()>;
    using EndpointTuning = std::function<void(ovri::EndpointOptions &options)>;

    struct Dependencies
    {
        AgentRoster *roster = nullptr; // required; outlives the service
        QString inboxFolder;
        std::shared_ptr<GatewayPairingStorage> storage; // required
        // Builds an agent's back end for the Responses service.
        NembaResponsesService::BuildBackend buildBackend;
        // Timers of the path watcher and the Responses service; outlives the service.
        Clock *clock = &Clock::system();
        // The header and version deadlines, the back-off and the endpoint's
        // close; the boot clock when none.
        std::shared_ptr<DeadlineClock> deadlineClock;
        // The system's network monitor when none.
        NetworkPathWatcher::MonitorFactory pathMonitor;
        // Reports changes of this computer's addresses; the kernel's when none.
        std::function<std::unique_ptr<LocalAddressWatching>()> addressWatcher;
        // Announces the gateway on the local network; Avahi's when none.
        std::shared_ptr<GatewayAnnouncing> announcer;
        // The configured computer name when none.
        ComputerNameSource computerName;
        // Tests bind on loopback with a preset of their own.
        EndpointTuning tuneEndpoint;
        // The telemetry seats; nothing is recorded without them.
        GaugeRecorder recordGauge;
        NodeTagger tagNode;
        // Registers devices with the push relay and pushes to them; the live
        // registrar on the build's relay when none.
        std::shared_ptr<PushRelayRegistering> pushRegistrar;
        // The wall clock of push grants; the system's when none.
        std::function<QDateTime()> wallClock;
    };

    static constexpr std::chrono::seconds headerDeadline{10};
    static constexpr std::chrono::seconds versionDeadline{10};
    // How long a device that is not paired may leave its connection without a
    // new stream, how long it may keep it at all until a stream proves the
    // pairing secret, and how long a refusal's answer is given to arrive
    // before its connection closes.
    static constexpr std::chrono::seconds unpairedIdleLimit{10};
    static constexpr std::chrono::seconds unpairedLifetime{10};
    static constexpr std::chrono::seconds refusalDeliveryLimit{2};
    static constexpr std::chrono::milliseconds pathSettleDelay{750};
    static constexpr qint64 inboxByteCap = 2'147'483'648;
    static constexpr std::chrono::seconds turnPushDeadline{30};
    static constexpr qsizetype pushTitleLimit = 200;
    static constexpr quint32 pushRegistrationLimit = 1'024;

    explicit GatewayService(Dependencies deps, QObject *parent = nullptr);
    ~GatewayService() override;

    // The user texts of the warnings, in case order.
    [[nodiscard]] static QString warningText(Warning warning);
    [[nodiscard]] static QString unreadablePairingsText();
    [[nodiscard]] static QString bindFailedText();
    [[nodiscard]] static QString acceptEndedText();

    // --- GatewayServicing ---
    void start() override;
    void handleWake() override { requestRecovery(); }
    [[nodiscard]] State state() const override { return m_state; }
    [[nodiscard]] bool hasPendingPairingRequest() const override { return !m_pendingRequests.isEmpty(); }
    [[nodiscard]] int pairedDeviceCount() const override { return int(m_pairedPhones.size()); }
    [[nodiscard]] bool hasConnectedDevice() const override;
    [[nodiscard]] QStringList warningMessages() const override;
    [[nodiscard]] std::shared_ptr<ResponsesTransportHandle> localResponsesTransport(const QString &agentID) override;
    void setBackendChangeHook(BackendChangeHook hook) override;

    // --- Start, stop and recovery ---
    // Stop everything, then start, unless a recovery is under way.
    void requestRecovery();
    void handlePathChange(const NetworkPathChange &change);
    // Names this computer's current addresses in the ticket and the code on show.
    void handleAddressChange();
    // Reloads the paired devices and sets the roster warnings; false when they
    // could not be read.
    [[nodiscard]] QCoro::Task<bool> loadPairings();
    // Ends once the load started at construction is done.
    [[nodiscard]] QCoro::Task<> initialLoad() const;
    // Stops the current run, if any, with `reason`.
    [[nodiscard]] QCoro::Task<> stopRun(QString reason);

    // --- Push notifications ---
    // Pushes a finished turn to every paired device that registered for
    // pushes, all at once; ends when they are done or after turnPushDeadline.
    QCoro::Task<> pushTurnCompletion(TurnCompletionEvent event) override;
    // Writes a device's push registration into its record and obtains a grant
    // from the relay unless it holds one for the same token.
    QCoro::Task<> applyPushTokenRegistration(QByteArray nodeID, PushTokenRegistration registration);
    // The id under which the device knows this computer's agent.
    [[nodiscard]] QString pushBackendID(const QString &agentID, const PairedPhone &phone) const;
    [[nodiscard]] const std::shared_ptr<PushRelayRegistering> &pushRegistrar() const { return m_pushRegistrar; }

    // --- Paired devices ---
    [[nodiscard]] bool isPaired(const QByteArray &nodeID) const;
    // Pairs a waiting device; the number of live connections it closed.
    QCoro::Task<int> approve(QByteArray nodeID);
    void deny(const QByteArray &nodeID);
    // A new pairing secret, unless devices wait for a decision.
    void newPairingCode();
    QCoro::Task<> forget(QByteArray nodeID);
    void rotatePairingCode();
    int closeUnpairedConnections(const QString &reason);

    // --- Observed values ---
    [[nodiscard]] const QString &stateText() const { return m_stateText; }
    [[nodiscard]] const QSet<Warning> &activeWarnings() const { return m_activeWarnings; }
    [[nodiscard]] const QList<PairedPhone> &pairedPhones() const { return m_pairedPhones; }
    [[nodiscard]] const QList<QByteArray> &pendingRequests() const { return m_pendingRequests; }
    [[nodiscard]] const QHash<QByteArray, DeviceDescriptor> &pendingDevices() const { return m_pendingDevices; }
    [[nodiscard]] const QHash<QByteArray, QByteArray> &pendingProofs() const { return m_pendingProofs; }
    // Never logged or stored: it is the secret of the pairing code.
    [[nodiscard]] const QByteArray &pairingSecret() const { return m_pairingSecret; }
    [[nodiscard]] const QByteArray &gatewayNodeID() const { return m_gatewayNodeID; }
    [[nodiscard]] const QString &ticketDescription() const { return m_ticketDescription; }
    [[nodiscard]] const std::shared_ptr<GatewayRun> &run() const { return m_run; }
    [[nodiscard]] bool rosterAvailable() const { return m_rosterAvailable; }
    [[nodiscard]] qint64 attempts() const { return m_attempts; }
    [[nodiscard]] bool isRecovering() const { return m_recovering; }
    // The ticket a pairing code carries: the endpoint's direct addresses,
    // without loopback ones unless it has no others.
    [[nodiscard]] static QString shownTicket(const ovri::Endpoint &endpoint);
    [[nodiscard]] NembaResponsesService &responses() const { return *m_responses; }
    [[nodiscard]] NetworkPathWatcher &watcher() const { return *m_watcher; }

private:
    struct StreamHeader
    {
        QByteArray proof;
        GatewayRequestType type = GatewayRequestType::listAgents;
        std::optional<DeviceDescriptor> device;
    };

    void setState(State state, const QString &text = {});
    void notify() { Q_EMIT changed(); }
    void setPairingSecret(QByteArray secret);
    void clearWarnings();
    void addWarning(Warning warning);
    void reportPairedDeviceCount();
    void applyLoad(const PairingLoad &load, bool &available);
    [[nodiscard]] QString pairingCodeText() const;

    // Start and the accept loop.
    QCoro::Task<> startServing(CancellationToken token);
    QCoro::Task<> recover();
    QCoro::Task<> acceptLoop(CancellationToken token);
    QCoro::Task<GatewayStop> serveOnce(CancellationToken token);
    // The endpoint key's bytes, checked once: the stored one or a new one saved first.
    QCoro::Task<QByteArray> endpointSecretKey();
    // The port the endpoint bound last time; none when never stored or unreadable.
    QCoro::Task<std::optional<quint16>> endpointPort();
    // Stores the port this run bound when it is not the stored one.
    QCoro::Task<> keepEndpointPort(quint16 bound);
    // `address`: where it comes from, as the per-address limits count it;
    // `handshake` counts it until the handshake is over.
    QCoro::Task<> handleConnection(std::shared_ptr<ovri::Incoming> incoming, QString address,
                                   std::shared_ptr<GatewayRun::Handshake> handshake, std::shared_ptr<GatewayRun> run,
                                   CancellationToken token);

    // Streams.
    QCoro::Task<> serveStream(std::shared_ptr<ovri::BiStream> stream, QByteArray nodeID,
                              std::shared_ptr<GatewayRun> run, CancellationToken token);
    [[nodiscard]] static QCoro::Task<std::optional<StreamHeader>> readStreamHeader(std::shared_ptr<ovri::RecvStream> recv);
    QCoro::Task<> answerVersion(std::shared_ptr<ovri::Connection> connection, CancellationToken token);
    QCoro::Task<> serveManifest(std::shared_ptr<ovri::SendStream> send);
    // One relayed Responses operation of an admitted device.
    QCoro::Task<> serveRelayedOperation(const ovri::BiStream &stream, const QByteArray &nodeID);
    // The owner a device's sessions, files and responses are kept under.
    [[nodiscard]] static QString ownerOf(const QByteArray &nodeID) { return QString::fromLatin1(nodeID.toBase64()); }
    static QCoro::Task<> abortStream(std::shared_ptr<ovri::BiStream> stream);
    QCoro::Task<> receivePushTokenRegistration(std::shared_ptr<ovri::BiStream> stream, QByteArray nodeID);

    // Push notifications.
    struct PreparedPush
    {
        PairedPhone phone;
        PushNotificationContent content;
    };
    struct TurnSnapshot
    {
        QByteArray identityKey;
        std::shared_ptr<PushRelayRegistering> registrar;
        TurnCompletionEvent event;
    };
    QCoro::Task<> registerWithRelay(QByteArray nodeID, PushTokenRegistration registration);
    QCoro::Task<> storePushGrant(QString grant, qint64 expiresAt, QString origin, QByteArray nodeID,
                                 QByteArray deviceToken);
    // Saves the whole list; `reason` names the change in the failure line.
    QCoro::Task<> savePushState(QString reason, QByteArray nodeID);
    [[nodiscard]] std::optional<PreparedPush> preparePush(const QByteArray &nodeID, const TurnCompletionEvent &event) const;
    QCoro::Task<> pushToDevice(QByteArray nodeID, std::shared_ptr<const TurnSnapshot> snapshot, CancellationToken token);
    QCoro::Task<> applyGrantPatch(TurnCompletionGrantPatch patch, QByteArray nodeID);
    [[nodiscard]] qsizetype pairedIndex(const QByteArray &nodeID) const;

    // Admission and the device list.
    GatewayAdmissionStatus checkAdmission(const QByteArray &nodeID, const QByteArray &proof,
                                          const std::optional<DeviceDescriptor> &device);
    [[nodiscard]] bool proofVerifies(const QByteArray &proof, const QByteArray &nodeID) const;
    void enrollPendingDevice(const QByteArray &nodeID, const QByteArray &proof,
                             const std::optional<DeviceDescriptor> &device);
    void refreshPairedDevice(const QByteArray &nodeID, const QByteArray &proof,
                             const std::optional<DeviceDescriptor> &device);
    QCoro::Task<> handleUnpair(QByteArray nodeID, QByteArray proof);
    void removePending(const QByteArray &nodeID);
    // Saves the whole list on the storage thread and sets the warnings from the result.
    [[nodiscard]] AsyncResult<bool> savePairedPhones();
    void observeRoster();

    AgentRoster &m_roster;
    GatewayInbox m_inbox;
    std::shared_ptr<DeadlineClock> m_deadlineClock;
    ComputerNameSource m_computerNameSource;
    EndpointTuning m_tuneEndpoint;
    std::unique_ptr<LocalAddressWatching> m_addressWatcher;
    std::shared_ptr<GatewayAnnouncing> m_announcer;
    quint16 m_servingPort = 0;
    bool m_watchingAddresses = false;
    GaugeRecorder m_recordGauge;
    NodeTagger m_tagNode;
    std::unique_ptr<PairingStorageQueue> m_storage;
    std::shared_ptr<PushRelayRegistering> m_pushRegistrar;
    std::function<QDateTime()> m_wallClock;
    std::unique_ptr<NembaResponsesService> m_responses;
    std::unique_ptr<NetworkPathWatcher> m_watcher;
    QList<ManifestAgent> m_rosterBaseline;
    QHash<QString, QString> m_rosterFingerprints;

    State m_state = State::idle;
    QString m_stateText;
    QSet<Warning> m_activeWarnings;
    std::optional<TaskHandle<>> m_acceptTask;
    std::optional<TaskHandle<>> m_initialLoad;
    std::shared_ptr<GatewayRun> m_run;
    qint64 m_attempts = 0;
    bool m_recovering = false;
    bool m_hasSweptInbox = false;
    bool m_rosterAvailable = false;
    QByteArray m_pairingSecret;
    QString m_ticketDescription;
    std::optional<QByteArray> m_secretKey;
    // Read once: the stored port (absent inside when none).
    std::optional<std::optional<quint16>> m_endpointPort;
    QByteArray m_gatewayNodeID;
    std::optional<std::optional<QString>> m_computerName;
    QList<PairedPhone> m_pairedPhones;
    QList<QByteArray> m_pendingRequests;
    QHash<QByteArray, DeviceDescriptor> m_pendingDevices;
    QHash<QByteArray, QByteArray> m_pendingProofs;
};

[[nodiscard]] inline size_t qHash(GatewayService::Warning warning, size_t seed = 0)
{
    return ::qHash(int(warning), seed);
}

} // namespace nemba
