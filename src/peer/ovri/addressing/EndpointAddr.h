#pragma once

#include "EndpointId.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace nemba::ovri {

struct NetworkAddress;

// Where an endpoint can be reached, in a flat form: its id, a home relay URL
// and direct "address:port" texts. Stored exactly as given; the texts are
// parsed only when the address is turned into a network address.
class EndpointAddr
{
public:
    EndpointAddr(EndpointId id, std::optional<QString> relayUrl, QStringList addresses);

    [[nodiscard]] EndpointId id() const { return m_id; }
    [[nodiscard]] std::optional<QString> relay_url() const { return m_relayUrl; }
    [[nodiscard]] QStringList direct_addresses() const { return m_addresses; }

    // "<id> relay=<url> addrs=[<a>, <b>]", each part only when present.
    [[nodiscard]] QString toString() const;
    [[nodiscard]] std::uint64_t hash() const;

    // Parses every text: a bad address or URL throws OvriError Internal.
    [[nodiscard]] NetworkAddress toNetworkAddress() const;
    // The flat view: IP addresses in set order, the last relay URL, nothing else.
    [[nodiscard]] static EndpointAddr fromNetworkAddress(const NetworkAddress &address);

    // Textual: the same addresses written another way or in another order differ.
    friend bool operator==(const EndpointAddr &, const EndpointAddr &) = default;

private:
    EndpointId m_id;
    std::optional<QString> m_relayUrl;
    QStringList m_addresses;
};

[[nodiscard]] inline size_t qHash(const EndpointAddr &address, size_t seed = 0)
{
    return ::qHash(quint64(address.hash()), seed);
}

} // namespace nemba::ovri
