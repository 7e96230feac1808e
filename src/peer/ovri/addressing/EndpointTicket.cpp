/*
 * Turns a network address into ticket text and back. Encoding lays out the payload bytes and
 * writes them as base32 behind a fixed prefix; decoding undoes both steps and walks the bytes
 * through a bounded reader. Errors from the id and URL parsers are rethrown as TicketParsing, so
 * pasted text fails with the same kind of error wherever it is malformed. payloadOf and addressOf
 * describe the same layout and must change together.
 */
#include "EndpointTicket.h"

#include "Base32.h"
#include "OvriError.h"

namespace nemba::ovri {

namespace {

// These values are part of the ticket text itself; changing one makes tickets already handed out
// unreadable.
constexpr QByteArrayView prefix("endpoint");
constexpr std::uint8_t formatVariant = 0;
constexpr std::uint64_t relayEntry = 0;
constexpr std::uint64_t ipEntry = 1;
constexpr std::uint64_t customEntry = 2;

[[noreturn]] void ticketParsing(const QString &reason)
{
    throw OvriError(OvriErrorKind::TicketParsing, reason);
}

// Writes seven bits a byte, lowest first, with the high bit set while more follow. 300 becomes AC
// 02: 300 & 7F is 2C, marked with 80, and 300 >> 7 is 2. Zero still takes one byte.
void writeVarint(QByteArray &out, std::uint64_t value)
{
    while (value >= 0x80) {
        out += char((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += char(value);
}

// Reads the payload; every read is bounded by the bytes that remain.
class PayloadReader
{
public:
    explicit PayloadReader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    [[nodiscard]] qsizetype remaining() const { return m_bytes.size() - m_offset; }

    QByteArrayView take(qsizetype count)
    {
        // Checked before slicing, because sliced() requires a range inside the view. The count
        // must not be negative, since a negative one would pass this test.
        if (count > remaining())
            ticketParsing(QStringLiteral("invalid ticket payload: unexpected end of input"));
        const QByteArrayView bytes = m_bytes.sliced(m_offset, count);
        m_offset += count;
        return bytes;
    }

    std::uint8_t byte() { return std::uint8_t(take(1)[0]); }

    // Unsigned LEB128 of at most 64 bits: ten bytes, the tenth holding one bit.
    std::uint64_t varint(std::uint64_t max = UINT64_MAX)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < 10; ++i) {
            const std::uint8_t b = byte();
            // Nine bytes carry 63 bits, which leaves room for a single bit in the tenth. A
            // continuation bit there also makes the byte greater than 1, so an eleventh byte is
            // never asked for.
            if (i == 9 && b > 1)
                ticketParsing(QStringLiteral("invalid ticket payload: varint overflows 64 bits"));
            // Undoes writeVarint: AC 02 gives 2C, which is 44, plus 2 << 7, which is 256, so 300.
            value |= std::uint64_t(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) {
                if (value > max)
                    ticketParsing(QStringLiteral("invalid ticket payload: value %1 out of range").arg(value));
                return value;
            }
        }
        ticketParsing(QStringLiteral("invalid ticket payload: varint overflows 64 bits"));
    }

private:
    // A view, not a copy: the payload has to outlive the reader.
    QByteArrayView m_bytes;
    qsizetype m_offset = 0;
};

QByteArray payloadOf(const NetworkAddress &address)
{
    QByteArray payload;
    payload += char(formatVariant);
    payload += address.id.to_bytes();
    writeVarint(payload, address.addresses.size());
    for (const TransportAddr &entry : address.addresses) {
        if (const auto *url = std::get_if<RelayUrl>(&entry)) {
            writeVarint(payload, relayEntry);
            writeVarint(payload, std::uint64_t(url->text.size()));
            payload += url->text;
        } else if (const auto *ip = std::get_if<IpSocketAddress>(&entry)) {
            // An IPv4 entry on port 443 takes eight bytes: kind, family, four address bytes, and
            // the port as BB 03.
            writeVarint(payload, ipEntry);
            payload += char(ip->v6 ? 1 : 0);
            payload.append(reinterpret_cast<const char *>(ip->address.data()), ip->v6 ? 16 : 4);
            writeVarint(payload, ip->port);
        }
    }
    return payload;
}

NetworkAddress addressOf(QByteArrayView payload)
{
    PayloadReader reader(payload);
    if (const std::uint8_t format = reader.byte(); format != formatVariant)
        ticketParsing(QStringLiteral("invalid ticket payload: unknown format %1").arg(format));
    const QByteArray idBytes = reader.take(32).toByteArray();
    // Optional so that it can be filled inside the try. ticketParsing never returns, so the id is
    // set whenever decoding goes on.
    std::optional<EndpointId> id;
    try {
        id = EndpointId::from_bytes(idBytes);
    } catch (const OvriError &error) {
        ticketParsing(QStringLiteral("invalid ticket payload: %1").arg(error.message()));
    }
    const std::uint64_t count = reader.varint();
    // Every entry takes at least two bytes, so a larger count cannot be honest;
    // nothing is sized from it either way.
    if (count > std::uint64_t(reader.remaining()))
        ticketParsing(QStringLiteral("invalid ticket payload: %1 addresses announced, too few bytes").arg(count));
    NetworkAddress address{*id, {}};
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t kind = reader.varint();
        if (kind == relayEntry) {
            const std::uint64_t length = reader.varint();
            if (length > std::uint64_t(reader.remaining()))
                ticketParsing(QStringLiteral("invalid ticket payload: unexpected end of input"));
            // The length was compared as an unsigned 64-bit number before this cast. Cast first, a
            // length of 2^63 would turn negative and slip past the check in take().
            const QByteArrayView text = reader.take(qsizetype(length));
            const QString url = QString::fromUtf8(text);
            // fromUtf8 replaces invalid sequences instead of failing, so encoding the result again
            // and comparing the bytes is what reveals them.
            if (url.toUtf8() != text)
                ticketParsing(QStringLiteral("invalid ticket payload: relay URL is not UTF-8"));
            try {
                address.addresses.emplace_back(RelayUrl::parse(url));
            } catch (const OvriError &error) {
                ticketParsing(QStringLiteral("invalid ticket payload: %1").arg(error.message()));
            }
        } else if (kind == ipEntry) {
            IpSocketAddress ip;
            const std::uint8_t family = reader.byte();
            if (family > 1)
                ticketParsing(QStringLiteral("invalid ticket payload: unknown address family %1").arg(family));
            ip.v6 = family == 1;
            const QByteArrayView bytes = reader.take(ip.v6 ? 16 : 4);
            std::copy(bytes.begin(), bytes.end(), ip.address.begin());
            // The limit is applied before narrowing: 65536 is refused rather than wrapped to port
            // 0.
            ip.port = std::uint16_t(reader.varint(65535));
            address.addresses.emplace_back(ip);
        } else if (kind == customEntry) {
            ticketParsing(QStringLiteral("invalid ticket payload: custom transport addresses are not supported"));
        } else {
            ticketParsing(QStringLiteral("invalid ticket payload: unknown address kind %1").arg(kind));
        }
    }
    // Leftover bytes are an error, so a payload with data after its last announced entry is not
    // accepted.
    if (reader.remaining() != 0)
        ticketParsing(QStringLiteral("invalid ticket payload: %1 trailing bytes").arg(reader.remaining()));
    // toNetworkAddress does the same at its end, so a ticket holds its address in the same form
    // whichever way it was made.
    address.normalise();
    return address;
}

} // namespace

EndpointTicket EndpointTicket::from_addr(const EndpointAddr &addr)
{
    return EndpointTicket(addr.toNetworkAddress());
}

EndpointTicket EndpointTicket::from_string(const QString &str)
{
    const QByteArray text = str.toUtf8();
    if (!text.startsWith(prefix))
        ticketParsing(QStringLiteral("invalid ticket: missing prefix \"endpoint\""));
    QString error;
    // Only the part after the prefix is raised to upper case, so the base32 text may come in
    // either case while the prefix must be lower-case.
    const auto payload = base32::decodeUpper(base32::asciiUpper(QByteArrayView(text).sliced(prefix.size())), &error);
    if (!payload)
        ticketParsing(QStringLiteral("invalid ticket: %1").arg(error));
    return EndpointTicket(addressOf(*payload));
}

EndpointAddr EndpointTicket::endpoint_addr() const
{
    return EndpointAddr::fromNetworkAddress(m_address);
}

QString EndpointTicket::toString() const
{
    return QString::fromLatin1(prefix.toByteArray() + base32::encodeLower(payloadOf(m_address)));
}

} // namespace nemba::ovri
