#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QDBusServiceWatcher;

namespace nemba {

// How a gateway is found on the local network by its node id (DNS-SD): a
// service of this type whose instance name starts with the id and whose TXT
// record carries the whole id and the port. Nothing secret is announced; a
// device still proves the id in the QUIC handshake, so a false announcement
// leads nowhere.
namespace localDiscovery {

inline const QString serviceType = QStringLiteral("_nemba-gateway._udp");

// "Nemba " and the first 32 hex digits of the node id (DNS-SD names stop at 63 bytes).
[[nodiscard]] QString instanceName(const QString &nodeID);
// "id=<64 hex digits>" and "port=<port>".
[[nodiscard]] QList<QByteArray> txtRecord(const QString &nodeID, quint16 port);
// The "address:port" a resolved service gives, when its TXT names `nodeID`;
// none for another id, a link-local address or no address.
[[nodiscard]] std::optional<QString> foundAddress(const QString &nodeID, const QString &address, quint16 port,
                                                  const QList<QByteArray> &txt);

// The daemon's calls: AddService on an entry group, ResolveService for an
// address of one family (0 IPv4, 1 IPv6).
[[nodiscard]] QDBusMessage addServiceCall(const QString &group, const QString &nodeID, quint16 port);
[[nodiscard]] QDBusMessage resolveServiceCall(const QString &nodeID, qint32 addressProtocol);

} // namespace localDiscovery

// Announces this computer's gateway on the local network.
class GatewayAnnouncing
{
public:
    virtual ~GatewayAnnouncing() = default;
    // Announces the id and port, replacing what was announced before.
    virtual void announce(const QString &nodeID, quint16 port) = 0;
    virtual void withdraw() = 0;

protected:
    GatewayAnnouncing() = default;
    GatewayAnnouncing(const GatewayAnnouncing &) = delete;
    GatewayAnnouncing &operator=(const GatewayAnnouncing &) = delete;
};

// Looks up where a gateway announces itself now.
class GatewayFinding
{
public:
    virtual ~GatewayFinding() = default;
    // The "address:port" texts the network names for `nodeID`; empty when none
    // (or when there is nothing to ask). Never throws.
    [[nodiscard]] virtual QCoro::Task<QStringList> find(QString nodeID) = 0;

protected:
    GatewayFinding() = default;
    GatewayFinding(const GatewayFinding &) = delete;
    GatewayFinding &operator=(const GatewayFinding &) = delete;
};

// Both through the Avahi daemon's D-Bus interface on the system bus. Without
// a daemon nothing is announced or found, which is said once in the log.
class AvahiGatewayAnnouncer final : public GatewayAnnouncing
{
public:
    explicit AvahiGatewayAnnouncer(QDBusConnection bus = QDBusConnection::systemBus());
    ~AvahiGatewayAnnouncer() override;

    void announce(const QString &nodeID, quint16 port) override;
    void withdraw() override;
    // The daemon left (false) or started (true, anew): what is announced is
    // announced again. Called by the bus's watch on the daemon's name.
    void daemonChanged(bool running);

private:
    struct State;
    [[nodiscard]] static QCoro::Task<> publish(std::shared_ptr<State> state, QString nodeID, quint16 port, quint64 serial);

    std::shared_ptr<State> m_state;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
};

class AvahiGatewayFinder final : public GatewayFinding
{
public:
    explicit AvahiGatewayFinder(QDBusConnection bus = QDBusConnection::systemBus());

    [[nodiscard]] QCoro::Task<QStringList> find(QString nodeID) override;

private:
    QDBusConnection m_bus;
    // Shared with the lookups in flight, which may outlast the finder.
    std::shared_ptr<bool> m_saidUnavailable = std::make_shared<bool>(false);
};

} // namespace nemba
