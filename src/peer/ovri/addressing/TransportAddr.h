#pragma once

#include "EndpointId.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <compare>
#include <cstdint>
#include <variant>
#include <vector>

namespace nemba::ovri {

// An IP address and port; IPv4 addresses fill the first 4 bytes. Ordered IPv4
// before IPv6, then by address bytes, then by port.
struct IpSocketAddress
{
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;

    friend auto operator<=>(const IpSocketAddress &, const IpSocketAddress &) = default;

    // "1.2.3.4:5" or "[::1]:5"; throws OvriError Internal "invalid socket address syntax".
    [[nodiscard]] static IpSocketAddress parse(const QString &text);
    // The same forms, IPv6 written as RFC 5952 says.
    [[nodiscard]] QString toString() const;
};

// A relay server's URL in the URL Standard's serialised form; ordered by that
// text's bytes.
struct RelayUrl
{
    QByteArray text;

    friend bool operator==(const RelayUrl &a, const RelayUrl &b) { return a.text == b.text; }
    friend bool operator<(const RelayUrl &a, const RelayUrl &b) { return a.text < b.text; }

    // An absolute URL; throws OvriError Internal with the parser's reason.
    [[nodiscard]] static RelayUrl parse(const QString &url);
    [[nodiscard]] QString toString() const { return QString::fromUtf8(text); }
};

// One way to reach an endpoint. Relays sort before IP addresses.
using TransportAddr = std::variant<RelayUrl, IpSocketAddress>;

// The library's own address: an id and an ordered set of transport addresses.
struct NetworkAddress
{
    EndpointId id;
    std::vector<TransportAddr> addresses; // sorted, no duplicates

    // Sorts and drops repeats.
    void normalise();
};

} // namespace nemba::ovri
