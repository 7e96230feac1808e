#pragma once

#include "EndpointAddr.h"
#include "EndpointOptions.h"
#include "RelayConfig.h"
#include "SecretKey.h"
#include "Stats.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace nemba::ovri {

class Connecting;
class Connection;
class EndpointBuilder;
class Incoming;
class ProtocolRouter;
class WatchHandle;

namespace quic {
struct EndpointHold;
}

// A bound endpoint: an Ed25519 identity on local UDP sockets that dials and
// accepts authenticated QUIC connections.
class Endpoint
{
public:
    // Applies the preset (the production one when absent), then the given
    // fields, and binds. Bind on a socket failure; the builder's own errors
    // otherwise.
    [[nodiscard]] static QCoro::Task<std::shared_ptr<Endpoint>> bind(EndpointOptions options);
    [[nodiscard]] static QCoro::Task<std::shared_ptr<Endpoint>> bindState(EndpointBuilder *builder, OvriErrorKind failureKind);

    explicit Endpoint(std::shared_ptr<quic::EndpointHold> hold);
    // The owner of a protocol router shuts it down (and so the endpoint).
    ~Endpoint();
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;

    // The next incoming attempt; nothing once the endpoint is closed.
    [[nodiscard]] QCoro::Task<std::shared_ptr<Incoming>> accept_next();
    [[nodiscard]] QCoro::Task<> add_external_addr(QString addr);
    [[nodiscard]] EndpointAddr addr() const;
    [[nodiscard]] QStringList bound_sockets() const;
    // With a protocol router: shuts it down (handlers told, running accepts
    // abandoned) and returns once it has closed the endpoint; Internal when
    // the router's run failed.
    [[nodiscard]] QCoro::Task<> close();
    // Connect when the dial or the handshake fails; Internal for an address
    // that does not parse.
    [[nodiscard]] QCoro::Task<std::shared_ptr<Connection>> connect(EndpointAddr addr, QByteArray alpn);
    [[nodiscard]] QCoro::Task<std::shared_ptr<Connecting>> connect_pending(EndpointAddr addr, QByteArray alpn);
    [[nodiscard]] EndpointId id() const;
    [[nodiscard]] QCoro::Task<> insert_relay(RelayConfig config);
    [[nodiscard]] bool is_closed() const;
    // Completes once a home relay is connected: never on this platform, which
    // has no relay servers. A caller bounds the wait.
    [[nodiscard]] QCoro::Task<> online();
    [[nodiscard]] QCoro::Task<std::optional<EndpointAddr>> remote_addr(EndpointId id);
    [[nodiscard]] QCoro::Task<bool> remove_external_addr(QString addr);
    [[nodiscard]] QCoro::Task<bool> remove_relay(QString url);
    [[nodiscard]] SecretKey secret_key() const;
    void set_alpns(const QList<QByteArray> &alpns);
    [[nodiscard]] QMap<QString, CounterStats> stats() const;

    // Watchers: each calls its callback on this thread, one call at a time,
    // until stopped, until the callback fails (one warning) or until the
    // endpoint closes. The address and home-relay watchers call at once with
    // the current value; the network-change watcher calls at once and then
    // once per settled burst of the system's network reports.
    [[nodiscard]] std::shared_ptr<WatchHandle> watch_addr(std::shared_ptr<AddrChangeCallback> callback);
    [[nodiscard]] std::shared_ptr<WatchHandle> watch_home_relay(std::shared_ptr<HomeRelayCallback> callback);
    [[nodiscard]] std::shared_ptr<WatchHandle> watch_network_change(std::shared_ptr<NetworkChangeCallback> callback);

    // Tests only: the ALPNs the endpoint accepts, in the order it prefers them.
    [[nodiscard]] QList<QByteArray> test_alpns() const;
    // Tests only: hold every outgoing packet, or drop all traffic in and out
    // (a cut network) until called again with false.
    void test_hold_transmit(bool hold);
    void test_black_hole(bool on = true);

private:
    std::shared_ptr<quic::EndpointHold> m_hold;
    std::shared_ptr<ProtocolRouter> m_router;
};

} // namespace nemba::ovri
