#pragma once

#include "GatewayVersionError.h"
#include "GatewayVersionInfo.h"

#include <QByteArray>

#include <optional>

// The constants of the gateway protocol a device speaks with a computer.
namespace nemba::NembaWire {

inline constexpr int protocolVersion = 4;
inline constexpr int supportedMinimum = 4;
inline constexpr int supportedMaximum = 4;
// The most an exact-length read asks a stream for at once, and the largest
// piece of file content sent at once.
inline constexpr qsizetype streamChunk = 65'536;

// "nemba/gateway/4"
[[nodiscard]] const QByteArray &gatewayAlpn();
// "nemba/gateway/version"
[[nodiscard]] const QByteArray &versionProbeAlpn();
// "dovr/gateway/1": only to recognise a computer that runs an old build.
[[nodiscard]] const QByteArray &legacyAlpn();

// Whether a gateway serving `gateway` can talk to a device of `deviceVersion`,
// and if not which side has to be updated.
[[nodiscard]] std::optional<GatewayVersionError> versionError(const GatewayVersionInfo &gateway,
                                                              int deviceVersion = protocolVersion);

} // namespace nemba::NembaWire
