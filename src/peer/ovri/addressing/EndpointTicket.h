#pragma once

#include "EndpointAddr.h"
#include "TransportAddr.h"

#include <QString>

namespace nemba::ovri {

// One network address packed into a text users copy or scan:
// "endpoint" + lower-case unpadded base32 of
// [0, id (32 bytes), varint count, count entries]; an entry is a relay
// (0, varint length, URL) or an IP address (1, family byte, address, varint port).
class EndpointTicket
{
public:
    // Throws OvriError Internal when an address or the relay URL does not parse.
    [[nodiscard]] static EndpointTicket from_addr(const EndpointAddr &addr);
    // Throws OvriError TicketParsing for anything but a well-formed ticket. The
    // text comes from outside (a pasted code), so every count and length in it
    // is checked against the bytes that are really there.
    [[nodiscard]] static EndpointTicket from_string(const QString &str);

    [[nodiscard]] EndpointAddr endpoint_addr() const;
    [[nodiscard]] QString toString() const;

private:
    explicit EndpointTicket(NetworkAddress address)
        : m_address(std::move(address))
    {
    }

    NetworkAddress m_address;
};

} // namespace nemba::ovri
