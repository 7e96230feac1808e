/*
 * Decodes a device's descriptor in two steps, first its length prefix, then the JSON body.
 */
#include "GatewayStreamHeader.h"

#include "foundation/data/Json.h"

namespace nemba {

std::optional<quint32> GatewayStreamHeader::descriptorLength(QByteArrayView prefix)
{
    if (prefix.size() != descriptorPrefixLength)
        return std::nullopt;
    // Through quint8 first: a char of 0x80 or more may be negative and would fill the higher bits.
    // The bytes 00 00 01 00 give 256.
    const quint32 length = (quint32(quint8(prefix.at(0))) << 24) | (quint32(quint8(prefix.at(1))) << 16)
        | (quint32(quint8(prefix.at(2))) << 8) | quint32(quint8(prefix.at(3)));
    if (length == 0 || length > descriptorLimit)
        return std::nullopt;
    return length;
}

std::optional<DeviceDescriptor> GatewayStreamHeader::descriptor(const QByteArray &body)
{
    try {
        const DeviceDescriptor reported = decodeJson<DeviceDescriptor>(body);
        return DeviceDescriptor::sanitized(reported.name, reported.family);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace nemba
