/*
 * Defines the gateway's log categories and the short form of a device's id.
 */
#include "GatewayLog.h"

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcGateway, "gateway.gateway")
NEMBA_LOGGING_CATEGORY(lcGatewayRun, "gateway")

QString shortID(const QByteArray &nodeID)
{
    return QString::fromLatin1(nodeID.left(4).toHex());
}

} // namespace nemba
