/*
 * Holds an endpoint's address as plain texts and converts it to and from the parsed form on
 * demand. Construction checks nothing, so a malformed text first shows up as an exception from
 * toNetworkAddress.
 */
#include "EndpointAddr.h"

#include "SipHash.h"
#include "TransportAddr.h"

namespace nemba::ovri {

EndpointAddr::EndpointAddr(EndpointId id, std::optional<QString> relayUrl, QStringList addresses)
    : m_id(std::move(id))
    , m_relayUrl(std::move(relayUrl))
    , m_addresses(std::move(addresses))
{
}

QString EndpointAddr::toString() const
{
    QString text = m_id.toString();
    if (m_relayUrl)
        text += QLatin1String(" relay=") + *m_relayUrl;
    if (!m_addresses.isEmpty())
        text += QLatin1String(" addrs=[") + m_addresses.join(QLatin1String(", ")) + QLatin1Char(']');
    return text;
}

std::uint64_t EndpointAddr::hash() const
{
    // The presence byte and the address count mark where each part begins, so a relay cannot pass
    // for a first address. Order counts, as it does in operator==, and equal values hash alike; a
    // field added to the class has to be added here with that in mind.
    SipHasher hasher;
    hasher.addSized(m_id.to_bytes());
    hasher.addByte(m_relayUrl ? 1 : 0);
    if (m_relayUrl)
        hasher.addSized(m_relayUrl->toUtf8());
    hasher.addUInt64(std::uint64_t(m_addresses.size()));
    for (const QString &address : m_addresses)
        hasher.addSized(address.toUtf8());
    return hasher.finish();
}

NetworkAddress EndpointAddr::toNetworkAddress() const
{
    NetworkAddress address{m_id, {}};
    for (const QString &text : m_addresses)
        address.addresses.emplace_back(IpSocketAddress::parse(text));
    if (m_relayUrl)
        address.addresses.emplace_back(RelayUrl::parse(*m_relayUrl));
    address.normalise();
    return address;
}

EndpointAddr EndpointAddr::fromNetworkAddress(const NetworkAddress &address)
{
    std::optional<QString> relay;
    QStringList direct;
    for (const TransportAddr &entry : address.addresses) {
        // Each relay overwrites the one before: entries with relays A then B keep only B, so
        // converting there and back can lose relays.
        if (const auto *url = std::get_if<RelayUrl>(&entry))
            relay = url->toString();
        else if (const auto *ip = std::get_if<IpSocketAddress>(&entry))
            direct.append(ip->toString());
    }
    return EndpointAddr(address.id, relay, direct);
}

} // namespace nemba::ovri
