// The header that opens every stream a network peer sends the gateway, read
// piece by piece as the gateway reads it: the proof, the request-type byte
// and, for a request that names its device, the descriptor's length and JSON.

#include "FuzzInput.h"

#include "GatewayRequestType.h"
#include "GatewayStreamHeader.h"

#include <algorithm>
#include <cstdlib>

using namespace nemba;

namespace {

bool fuzzGatewayHasNewline(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArrayView rest = fuzz::inputBytes(data, size);
    if (rest.size() < GatewayStreamHeader::proofLength + 1)
        return 0;
    rest = rest.sliced(GatewayStreamHeader::proofLength);
    const std::optional<GatewayRequestType> type = gatewayRequestType(std::uint8_t(rest.front()));
    rest = rest.sliced(1);
    if (type != GatewayRequestType::listAgentsWithDevice || rest.size() < GatewayStreamHeader::descriptorPrefixLength)
        return 0;
    const std::optional<quint32> length
        = GatewayStreamHeader::descriptorLength(rest.first(GatewayStreamHeader::descriptorPrefixLength));
    rest = rest.sliced(GatewayStreamHeader::descriptorPrefixLength);
    if (!length)
        return 0;
    if (*length == 0 || *length > GatewayStreamHeader::descriptorLimit)
        std::abort();
    const std::optional<DeviceDescriptor> device
        = GatewayStreamHeader::descriptor(rest.first(std::min<qsizetype>(rest.size(), *length)).toByteArray());
    // Whatever a descriptor said, what it leaves names the device on one line.
    // (Cut at 80 characters after trimming, a name may end in a space.)
    if (device && (device->name.isEmpty() || fuzzGatewayHasNewline(device->name) || fuzzGatewayHasNewline(device->family)))
        std::abort();
    return 0;
}
