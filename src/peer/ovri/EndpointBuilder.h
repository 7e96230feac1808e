#pragma once

#include "CallbackTraits.h"
#include "RelayMode.h"
#include "TransportAddr.h"
#include "quic/QuicCore.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nemba::ovri {

class Endpoint;

// When set (to anything but "0" or "false"), the production presets pick the
// staging relay servers instead of the default ones.
inline constexpr const char *stagingSwitchVariable = "OVRI_FORCE_STAGING_RELAYS";

// What a builder has gathered. A record of its own rather than nested: Clang
// cannot default-construct a nested record with member initialisers inside
// its enclosing class.
struct EndpointBuilderState
{
    bool cryptoProvider = false;
    std::optional<QByteArray> secretKey;
    QList<QByteArray> alpns;
    std::optional<RelayMode> relayMode;
    std::vector<IpSocketAddress> bindAddrs;
    std::optional<std::uint16_t> preferredPort;
    quic::LinkLiveness liveness;
    quic::TestSettings test;
};

// The configuration of an endpoint not bound yet; single use: bind (or
// Endpoint::bind) takes it out for good.
class EndpointBuilder
{
public:
    using State = EndpointBuilderState;

    EndpointBuilder() { m_state.emplace(); }

    void alpns(const QList<QByteArray> &alpns);
    void apply_minimal();
    void apply_production();
    void apply_production_disable_relay();
    // InvalidInput "invalid secret key length: <n>" unless 32 bytes.
    void secret_key(const QByteArray &bytes);
    // Internal: "invalid socket address syntax", a second address of one
    // family, or a consumed builder.
    void bind_addr(const QString &addr);
    // Sockets bound to port 0 take this port instead while it is free.
    void preferred_port(std::uint16_t port);
    // An idle link is pinged after `keep_alive` and given up after `idle`
    // without a packet (10 s and 30 s unless set); Internal unless 0 < keep_alive < idle.
    void keep_alive(std::chrono::milliseconds keep_alive, std::chrono::milliseconds idle);
    void relay_mode(const RelayMode &mode);
    // An endpoint without protocol handlers; Internal on failure.
    [[nodiscard]] QCoro::Task<std::shared_ptr<Endpoint>> bind();

    // Tests only: switches of the QUIC stack (short idle time-out, no
    // datagrams, forged certificates).
    void test_settings(const quic::TestSettings &settings);

    // The state, leaving the builder consumed; Internal "EndpointBuilder
    // already consumed" when it was.
    [[nodiscard]] State take();

private:
    template<typename Change>
    void change(Change change);

    std::mutex m_mutex;
    std::optional<State> m_state;
};

[[nodiscard]] std::shared_ptr<Preset> preset_minimal();
[[nodiscard]] std::shared_ptr<Preset> preset_production();
[[nodiscard]] std::shared_ptr<Preset> preset_production_disable_relay();

} // namespace nemba::ovri
