#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace nemba {

// A running Hermes gateway that serves a home, as its control socket
// describes it: the identity a session ticket is asked for and where its
// WebSocket listens.
struct HermesGatewayEndpoint
{
    QString profileID;
    QString instanceID;
    std::int64_t authorityEpoch = 0;
    // "http://<loopback address>:<port>", nothing more.
    QUrl apiOrigin;
    // The home whose control socket answers for this gateway: empty for the
    // home itself, the root above "profiles" when the root's gateway serves
    // the profile.
    QString controlHome;

    // "ws://<origin>/api/ws" ("wss" for an https origin).
    [[nodiscard]] QUrl webSocketURL() const;

    friend bool operator==(const HermesGatewayEndpoint &, const HermesGatewayEndpoint &) = default;
};

// What is known of the gateway of a home. `absent`: nothing owns it; a
// gateway may be started. `starting`: its lock is held but nothing answers
// yet (a gateway on its way up, or a standalone Hermes holding the home).
// The rest say why no gateway can be attached to.
struct HermesGatewayDiscovery
{
    enum class State { ready, absent, starting, draining, conflict, incompatible, inaccessible };

    State state = State::absent;
    std::optional<HermesGatewayEndpoint> endpoint;
    // A short code saying why, for the log and the sentence; empty when ready.
    QString reason;

    // The verdict on an "identify" answer for `home` (its canonical form),
    // asked of the control socket of `controlHome` (empty: the home's own).
    [[nodiscard]] static HermesGatewayDiscovery fromIdentify(const QJsonObject &identity, const QString &home,
                                                             const QString &controlHome = QString());

    friend bool operator==(const HermesGatewayDiscovery &, const HermesGatewayDiscovery &) = default;
};

// The state's name as Hermes spells it ("ready", "absent", ...).
[[nodiscard]] QString hermesGatewayStateName(HermesGatewayDiscovery::State state);

} // namespace nemba
