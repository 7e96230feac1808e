/*
 * Builds each ALPN string once, as a function's static returned by reference, and compares a
 * device's version with the range a gateway serves.
 */
#include "NembaWire.h"

namespace nemba::NembaWire {

const QByteArray &gatewayAlpn()
{
    static const QByteArray alpn = QByteArrayLiteral("nemba/gateway/") + QByteArray::number(protocolVersion);
    return alpn;
}

const QByteArray &versionProbeAlpn()
{
    static const QByteArray alpn = QByteArrayLiteral("nemba/gateway/version");
    return alpn;
}

const QByteArray &legacyAlpn()
{
    static const QByteArray alpn = QByteArrayLiteral("dovr/gateway/1");
    return alpn;
}

std::optional<GatewayVersionError> versionError(const GatewayVersionInfo &gateway, int deviceVersion)
{
    // Both bounds are inclusive: for a range of 4 to 4, version 3 means the device must update, 5
    // the computer, and 4 gives none.
    if (deviceVersion < gateway.minimum)
        return GatewayVersionError::deviceUpgradeRequired();
    if (deviceVersion > gateway.maximum)
        return GatewayVersionError::computerUpgradeRequired();
    return std::nullopt;
}

} // namespace nemba::NembaWire
