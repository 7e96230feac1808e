#pragma once

#include "ComputerTransport.h"
#include "DeadlineClock.h"
#include "LocalDiscovery.h"
#include "OvriConnection.h"
#include "transport/ManagedResponsesTransport.h"

#include "foundation/async/AsyncResult.h"

#include <QHash>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class Keychain;

namespace ovri {
class Endpoint;
struct EndpointOptions;
} // namespace ovri

// This device's way to its paired computers: one local peer endpoint, bound
// on first need with the device's identity key and shared by every computer,
// and one cached connection per computer (by id, for as long as its ticket
// and secret stay the same). Lives on the main thread; make it with
// std::make_shared, its connections hold it weakly.
class OvriComputerTransport final : public ComputerTransport, public std::enable_shared_from_this<OvriComputerTransport>
{
public:
    using IdentityKeySource = std::function<QCoro::Task<QByteArray>()>;
    using NodeTagger = std::function<void(const QByteArray &publicKey)>;
    using EndpointTuning = std::function<void(ovri::EndpointOptions &options)>;
    using DeviceNameSource = std::function<QCoro::Task<std::optional<QString>>()>;

    struct Dependencies
    {
        // The 32 secret-key bytes of this device's identity; asked once.
        IdentityKeySource identityKey;
        // The system clock when none.
        std::shared_ptr<DeadlineClock> clock;
        // Hears this device's public key once the identity is loaded.
        NodeTagger tagNode;
        // Tests bind on loopback; the library's defaults otherwise.
        EndpointTuning tuneEndpoint;
        // This computer's name, which its computers show when it asks to pair;
        // without it no descriptor is sent. Asked once.
        DeviceNameSource deviceName;
        // Finds a computer on the local network when its ticket does not answer.
        std::shared_ptr<GatewayFinding> finder;
        // How the agents' replies wait out a lost link.
        ManagedResponsesTransport::Recovery recovery;
    };
    // Hears the ticket a computer was found at on the local network.
    using AddressFoundHandler = std::function<void(const QString &computerID, const QString &ticket)>;
    void setAddressFoundHandler(AddressFoundHandler handler) { m_addressFound = std::move(handler); }

    // The kind of device this one reports itself as.
    static inline const QString deviceFamily = QStringLiteral("Linux computer");

    static constexpr std::chrono::seconds requestLimit{5};
    static constexpr std::chrono::seconds endpointCloseLimit{3};
    // A link to a computer that carries nothing is pinged this often, and one
    // that has gone silent (the computer cut off or gone without a word) is
    // given up after linkIdleLimit: noticed within about their sum.
    static constexpr std::chrono::seconds linkKeepAlive{4};
    static constexpr std::chrono::seconds linkIdleLimit{10};

    explicit OvriComputerTransport(Dependencies deps);
    ~OvriComputerTransport() override;

    // The live transport: the identity key read from `keychain` off the UI thread.
    [[nodiscard]] static std::shared_ptr<OvriComputerTransport> makeLive(std::shared_ptr<Keychain> keychain,
                                                                         NodeTagger tagNode = {});

    QCoro::Task<GatewayManifest> fetchManifest(const QString &computerID, const QString &ticket,
                                               const QByteArray &secret, CancellationToken token) override;
    [[nodiscard]] std::shared_ptr<ResponsesTransportHandle> makeResponsesTransport(const QString &computerID,
                                                                           const QString &ticket,
                                                                           const QByteArray &secret,
                                                                           const QString &agentID) override;
    [[nodiscard]] std::optional<QString> nodeID(const QString &ticket) const override;
    void removeConnection(const QString &computerID) override;
    QCoro::Task<> resetLink(const QString &computerID) override;
    QCoro::Task<bool> unpair(const QString &computerID, const QString &ticket, const QByteArray &secret) override;
    QCoro::Task<> rebindEndpoint() override;
    QCoro::Task<bool> registerPushToken(const QString &computerID, const QString &ticket, const QByteArray &secret,
                                        const PushTokenRegistration &registration) override;
    void setConnectionDropHandler(ConnectionDropHandler handler) override;

    // The shared endpoint, bound on first need: one bind for concurrent callers.
    [[nodiscard]] QCoro::Task<std::shared_ptr<ovri::Endpoint>> boundEndpoint();
    [[nodiscard]] std::shared_ptr<OvriConnection> cachedConnection(const QString &computerID, const QString &ticket,
                                                                   const QByteArray &secret);
    [[nodiscard]] const std::shared_ptr<ovri::Endpoint> &endpoint() const { return m_endpoint; }
    [[nodiscard]] bool hasConnection(const QString &computerID) const { return m_connections.contains(computerID); }

private:
    [[nodiscard]] QCoro::Task<bool> deliverWithinLimit(std::function<QCoro::Task<bool>(CancellationToken)> send);
    struct Bind
    {
        AsyncResult<std::shared_ptr<ovri::Endpoint>> outcome;
    };
    struct Rebind
    {
        AsyncResult<void> done;
    };

    [[nodiscard]] QCoro::Task<QByteArray> loadIdentityKey();
    // Asks for this computer's name once and hands the descriptor to every connection.
    [[nodiscard]] QCoro::Task<> loadDevice();
    [[nodiscard]] QCoro::Task<> tearDown(std::shared_ptr<Bind> binding, std::shared_ptr<ovri::Endpoint> endpoint,
                                         QList<std::shared_ptr<OvriConnection>> connections);
    // Closes an endpoint, waiting at most endpointCloseLimit.
    [[nodiscard]] QCoro::Task<> retire(std::shared_ptr<ovri::Endpoint> endpoint);

    Dependencies m_deps;
    QHash<QString, std::shared_ptr<OvriConnection>> m_connections;
    ConnectionDropHandler m_dropHandler;
    AddressFoundHandler m_addressFound;
    std::optional<QByteArray> m_identityKey;
    // Asked for; the descriptor inside once there is a name.
    std::optional<std::optional<DeviceDescriptor>> m_device;
    std::shared_ptr<ovri::Endpoint> m_endpoint;
    std::shared_ptr<Bind> m_binding;
    std::shared_ptr<Rebind> m_rebinding;
};

} // namespace nemba
