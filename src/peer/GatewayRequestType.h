#pragma once

#include "GatewayAdmissionStatus.h"

#include <cstdint>
#include <optional>

namespace nemba {

// What a request stream asks for; its byte follows the pairing proof.
enum class GatewayRequestType : std::uint8_t {
    listAgents = 1,           // the agent list, no status byte
    listAgentsWithStatus = 3, // a status byte, then the list when admitted
    listAgentsWithDevice = 4, // as above, with the device's name and family
    unpair = 5,
    responses = 6,
    registerPushToken = 7,
};

// None for a byte that names no request (0, 2, 8 and above).
[[nodiscard]] std::optional<GatewayRequestType> gatewayRequestType(std::uint8_t byte);
// None for a byte other than 0, 1 and 2.
[[nodiscard]] std::optional<GatewayAdmissionStatus> gatewayAdmissionStatus(std::uint8_t byte);

} // namespace nemba
