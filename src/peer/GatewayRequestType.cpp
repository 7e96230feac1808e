/*
 * Checks a raw byte before the cast, so that an unknown value comes back as none and not as an
 * enumerator without a name.
 */
#include "GatewayRequestType.h"

namespace nemba {

std::optional<GatewayRequestType> gatewayRequestType(std::uint8_t byte)
{
    switch (byte) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        return GatewayRequestType(byte);
    default:
        return std::nullopt;
    }
}

std::optional<GatewayAdmissionStatus> gatewayAdmissionStatus(std::uint8_t byte)
{
    if (byte > 2)
        return std::nullopt;
    return GatewayAdmissionStatus(byte);
}

} // namespace nemba
