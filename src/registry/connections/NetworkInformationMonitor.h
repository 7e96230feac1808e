#pragma once

#include "NetworkPathMonitor.h"

#include <QNetworkInformation>
#include <QObject>

namespace nemba {

// The Linux path monitor over QNetworkInformation. Only a disconnected
// reachability reads as unusable, and not while an interface is up on a
// subnet of its own: the system reads a network without a default route as
// disconnected, yet peers on that subnet answer. Where no back end loads (no
// NetworkManager, say) it reports nothing, so the path never reads down.
class NetworkInformationMonitor final : public QObject, public NetworkPathMonitor
{
public:
    NetworkInformationMonitor() = default;

    void start(PathHandler handler) override;
    [[nodiscard]] std::optional<NetworkPathFingerprint> currentPath() const override;

    [[nodiscard]] static bool isSatisfied(QNetworkInformation::Reachability reachability, bool onASubnet);
    // Whether an interface other than loopback is up and running with an
    // address other than a link-local one.
    [[nodiscard]] static bool isOnASubnet();
    // The path the system shows now, with the given reachability.
    [[nodiscard]] static NetworkPathFingerprint fingerprint(QNetworkInformation::Reachability reachability);

private:
    void report();

    PathHandler m_handler;
    std::optional<NetworkPathFingerprint> m_current;
};

} // namespace nemba
