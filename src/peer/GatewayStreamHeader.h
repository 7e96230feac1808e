#pragma once

#include "DeviceDescriptor.h"
#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace nemba {

// The header a device opens every gateway stream with: the 32-byte pairing
// proof, the request-type byte and, for listAgentsWithDevice only, the
// device's descriptor as a 4-byte big-endian length and that many bytes of
// JSON (1 to 1,024). The gateway reads it piece by piece off the stream; the
// pieces decode here, without the stream.
struct GatewayStreamHeader
{
    static constexpr qsizetype proofLength = 32;
    static constexpr qsizetype descriptorPrefixLength = 4;
    static constexpr quint32 descriptorLimit = 1'024;

    // The descriptor's length from its 4-byte prefix; none when it is 0,
    // longer than descriptorLimit, or the prefix is not 4 bytes.
    [[nodiscard]] static std::optional<quint32> descriptorLength(QByteArrayView prefix);
    // The descriptor JSON, its name and family sanitized; none when it is no
    // descriptor.
    [[nodiscard]] static std::optional<DeviceDescriptor> descriptor(const QByteArray &body);
};

} // namespace nemba
