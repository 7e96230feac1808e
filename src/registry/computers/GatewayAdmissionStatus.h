#pragma once

#include <cstdint>

namespace nemba {

// A computer gateway's answer about this device, one byte on the wire.
enum class GatewayAdmissionStatus : std::uint8_t {
    admitted = 0,
    pendingApproval = 1, // the computer's user has not approved this device yet
    notPaired = 2,       // the computer no longer knows this device
};

} // namespace nemba
