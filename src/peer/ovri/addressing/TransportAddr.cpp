/*
 * Turns socket address and relay URL text into values with one canonical form, and back into text.
 * Parsing either returns a complete value or throws OvriError Internal, so callers never see a
 * half-filled address. The canonical forms matter because comparison goes by raw bytes:
 * NetworkAddress::normalise relies on that to find repeats.
 */
#include "TransportAddr.h"

#include "OvriError.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>

namespace nemba::ovri {

namespace {

[[noreturn]] void invalidSocketAddress()
{
    throw OvriError(OvriErrorKind::Internal, QStringLiteral("invalid socket address syntax"));
}

// Decimal digits only, no sign, no leading zero but for "0", at most `max`.
std::optional<std::uint32_t> decimal(QStringView text, std::uint32_t max)
{
    if (text.isEmpty() || text.size() > 5 || (text.size() > 1 && text.front() == QLatin1Char('0')))
        return std::nullopt;
    std::uint32_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + std::uint32_t(c.unicode() - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

// Fills only the first 4 bytes. Earlier octets may already be written when a later one fails, so
// the caller must discard `address` on false.
bool parseIpv4(QStringView text, std::array<std::uint8_t, 16> &address)
{
    const auto parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (qsizetype i = 0; i < 4; ++i) {
        const auto octet = decimal(parts[i], 255);
        if (!octet || parts[i].size() > 3)
            return false;
        address[size_t(i)] = std::uint8_t(*octet);
    }
    return true;
}

bool isSpecialScheme(const QString &scheme)
{
    static const QStringList special{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ws"),
                                     QStringLiteral("wss"), QStringLiteral("ftp"), QStringLiteral("file")};
    return special.contains(scheme);
}

// -1 is also what QUrl::port() gives when no port is written, so for "file" the comparison in
// RelayUrl::parse changes nothing.
int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    if (scheme == QLatin1String("ftp"))
        return 21;
    return -1;
}

} // namespace

IpSocketAddress IpSocketAddress::parse(const QString &text)
{
    IpSocketAddress result;
    // The last colon is the one before the port, as IPv6 text has colons of its own. For "[::1]"
    // without a port the tail is "1]", which decimal() refuses.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        invalidSocketAddress();
    const auto port = decimal(QStringView(text).mid(colon + 1), 65535);
    if (!port)
        invalidSocketAddress();
    result.port = std::uint16_t(*port);
    const QStringView host = QStringView(text).first(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        const QStringView inner = host.sliced(1, host.size() - 2);
        const QHostAddress address(inner.toString());
        // QHostAddress also reads IPv4 text, so the protocol check refuses an IPv4 address in
        // brackets. A scope id after "%" is refused because the 16 bytes have no place for it.
        if (inner.contains(QLatin1Char('%')) || address.protocol() != QAbstractSocket::IPv6Protocol)
            invalidSocketAddress();
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::copy(std::begin(bytes.c), std::end(bytes.c), result.address.begin());
        result.v6 = true;
        return result;
    }
    if (!parseIpv4(host, result.address))
        invalidSocketAddress();
    return result;
}

QString IpSocketAddress::toString() const
{
    if (!v6) {
        return QStringLiteral("%1.%2.%3.%4:%5")
            .arg(address[0])
            .arg(address[1])
            .arg(address[2])
            .arg(address[3])
            .arg(port);
    }
    Q_IPV6ADDR bytes;
    std::copy(address.begin(), address.end(), std::begin(bytes.c));
    return QStringLiteral("[%1]:%2").arg(QHostAddress(bytes).toString()).arg(port);
}

RelayUrl RelayUrl::parse(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.isEmpty() || parsed.isRelative())
        throw OvriError(OvriErrorKind::Internal, QStringLiteral("relative URL without a base"));
    if (!parsed.isValid())
        throw OvriError(OvriErrorKind::Internal, QStringLiteral("invalid URL: %1").arg(parsed.errorString()));
    QUrl serialised = parsed;
    const QString scheme = serialised.scheme();
    // For https with port 443 and no path, the port is dropped and the path becomes "/", so both
    // spellings give equal text. Other schemes keep their port and path as parsed.
    if (isSpecialScheme(scheme)) {
        if (scheme != QLatin1String("file") && serialised.host().isEmpty())
            throw OvriError(OvriErrorKind::Internal, QStringLiteral("empty host"));
        // The URL Standard leaves out a scheme's own port and gives an empty path "/".
        if (serialised.port() == defaultPort(scheme))
            serialised.setPort(-1);
        if (serialised.path().isEmpty())
            serialised.setPath(QStringLiteral("/"));
    }
    return RelayUrl{serialised.toString(QUrl::FullyEncoded).toUtf8()};
}

void NetworkAddress::normalise()
{
    // std::unique drops only neighbouring repeats, so the sort has to come first.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
}

} // namespace nemba::ovri
