/*
 * Checks how endpoint addresses turn into ticket text and back, and how relay maps behave. An
 * EndpointAddr keeps its strings as given; parsing, sorting and removal of duplicates happen when
 * a ticket is made from it. The error kind tells the two directions apart: an address that cannot
 * be converted gives Internal, a ticket that cannot be read gives TicketParsing. Malformed tickets
 * are assembled byte by byte with ticketOf and payloadHead, since from_addr would not produce
 * them. The relay tests rest on copies of a map sharing one content.
 */
#include "Base32.h"
#include "EndpointTicket.h"
#include "OvriError.h"
#include "RelayMode.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace nemba::ovri {
namespace {

const EndpointId rfcId = EndpointId::from_string(QStringLiteral("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
// The ticket of rfcId with relay https://relay.example/ and 10.0.0.1:5, 192.168.0.2:7000.
const QString goldenTicket = QStringLiteral(
    "endpointadlvvgabqkyqvn6vjp7nhslea45a5yls6pnkmizfv4bbu2hxa5iruayaczuhi5dqom5c6l3smvwgc6jomv4gc3lqnrss6aiabiaaaaifaeambkaaalmdm");

// If nothing is thrown, the recorded failure fails the test even where the caller expects
// Internal, the value returned then. Exceptions of other types pass through to the test framework.
OvriErrorKind kindOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const OvriError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no OvriError";
    return OvriErrorKind::Internal;
}

// A ticket text around a hand-made payload.
QString ticketOf(const QByteArray &payload)
{
    // Nothing is checked here, so a broken payload reaches the parser as it is.
    return QStringLiteral("endpoint") + QString::fromLatin1(base32::encodeLower(payload));
}

// The first 33 bytes of a payload: format 0, then the id. Callers append the number of entries and
// the entries themselves.
QByteArray payloadHead()
{
    return QByteArray(1, '\0') + rfcId.to_bytes();
}

TEST(AddressesTest, TicketSortsAndCollapsesItsAddresses)
{
    // Everything here is out of shape on purpose: the relay lacks its final slash, the addresses
    // are in the wrong order and one appears twice.
    const EndpointAddr addr(rfcId, QStringLiteral("https://relay.example"),
                            {QStringLiteral("192.168.0.2:7000"), QStringLiteral("10.0.0.1:5"),
                             QStringLiteral("192.168.0.2:7000")});
    const EndpointTicket ticket = EndpointTicket::from_addr(addr);
    EXPECT_EQ(ticket.toString(), goldenTicket);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^endpoint[a-z2-7]+$")).match(ticket.toString()).hasMatch());

    const EndpointAddr flat = EndpointTicket::from_string(goldenTicket).endpoint_addr();
    EXPECT_EQ(flat, EndpointAddr(rfcId, QStringLiteral("https://relay.example/"),
                                 {QStringLiteral("10.0.0.1:5"), QStringLiteral("192.168.0.2:7000")}));
    EXPECT_EQ(flat.toString(), rfcId.toString() + QStringLiteral(" relay=https://relay.example/ addrs=[10.0.0.1:5, 192.168.0.2:7000]"));

    // The body may change case; the prefix may not.
    EXPECT_EQ(EndpointTicket::from_string(QStringLiteral("endpoint") + goldenTicket.mid(8).toUpper()).toString(), goldenTicket);
    // mid(8) skips the eight letters of the prefix.
    EXPECT_EQ(kindOf([] { (void)EndpointTicket::from_string(QStringLiteral("ENDPOINT") + goldenTicket.mid(8)); }),
              OvriErrorKind::TicketParsing);
}

TEST(AddressesTest, FlatViewOrdersIpv4BeforeIpv6AndKeepsTheLastRelay)
{
    // Ports sort as numbers: 80 comes before 443, though as text "443" would come first. The IPv6
    // address also comes back in its short form.
    const EndpointAddr addr(rfcId, std::nullopt,
                            {QStringLiteral("[2001:db8:0:0:0:0:0:1]:443"), QStringLiteral("10.0.0.1:443"),
                             QStringLiteral("10.0.0.1:80")});
    const EndpointAddr flat = EndpointTicket::from_addr(addr).endpoint_addr();
    EXPECT_EQ(flat.direct_addresses(),
              QStringList({QStringLiteral("10.0.0.1:80"), QStringLiteral("10.0.0.1:443"), QStringLiteral("[2001:db8::1]:443")}));
    EXPECT_EQ(flat.relay_url(), std::nullopt);

    // A relay entry is kind 0, a length and the URL. Both URLs have 18 characters, and a length
    // below 128 fits in one byte. The b relay is written first and still wins, so "last" refers to
    // sorted order, not to the order in the payload.
    QByteArray twoRelays = payloadHead() + char(2);
    for (const QByteArray &url : {QByteArray("https://b.example/"), QByteArray("https://a.example/")})
        twoRelays += QByteArray(1, '\0') + char(url.size()) + url;
    EXPECT_EQ(EndpointTicket::from_string(ticketOf(twoRelays)).endpoint_addr().relay_url(), QStringLiteral("https://b.example/"));

    // With zero entries the text is the bare id, without the relay and addrs parts.
    const EndpointAddr none = EndpointTicket::from_string(ticketOf(payloadHead() + char(0))).endpoint_addr();
    EXPECT_EQ(none.toString(), rfcId.toString());
}

TEST(AddressesTest, AddressesCompareAsTheyWereWritten)
{
    const EndpointAddr a(rfcId, std::nullopt, {QStringLiteral("10.0.0.1:1"), QStringLiteral("10.0.0.2:1")});
    const EndpointAddr same(EndpointId::from_bytes(rfcId.to_bytes()), std::nullopt,
                            {QStringLiteral("10.0.0.1:1"), QStringLiteral("10.0.0.2:1")});
    // Order matters here, unlike in a ticket, because the list is compared as it was given.
    const EndpointAddr reordered(rfcId, std::nullopt, {QStringLiteral("10.0.0.2:1"), QStringLiteral("10.0.0.1:1")});
    EXPECT_EQ(a, same);
    EXPECT_EQ(a.hash(), same.hash());
    EXPECT_NE(a, reordered);
    EXPECT_NE(a, EndpointAddr(rfcId, QString(), a.direct_addresses()));
    // `a` and `same` fall together, which needs equal hashes as well as equality.
    EXPECT_EQ(QSet<EndpointAddr>({a, same, reordered}).size(), 2);
}

TEST(AddressesTest, BadAddressesFailOnlyWhenConverted)
{
    // In order: no address at all, no port, a port one above the maximum, an IPv4 address with
    // three parts, IPv4 in brackets, and IPv6 without the brackets that would set its port apart.
    for (const QString &bad : {QStringLiteral("plain words"), QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.1:65536"),
                               QStringLiteral("1.2.3:4"), QStringLiteral("[10.0.0.1]:4"), QStringLiteral("::1:4")}) {
        const EndpointAddr addr(rfcId, std::nullopt, {bad});
        // Construction succeeds and hands the bad text back unchanged; the conversion below is the
        // first step to reject it.
        EXPECT_EQ(addr.direct_addresses(), QStringList{bad});
        EXPECT_EQ(kindOf([&] { (void)EndpointTicket::from_addr(addr); }), OvriErrorKind::Internal) << bad.toStdString();
    }
    // A relay needs a full URL with a scheme; a bare host name is refused.
    const EndpointAddr relative(rfcId, QStringLiteral("relay.example"), {});
    EXPECT_EQ(kindOf([&] { (void)EndpointTicket::from_addr(relative); }), OvriErrorKind::Internal);
}

TEST(AddressesTest, MalformedTicketsFailWithoutLargeAllocations)
{
    const QByteArray ipv4 = QByteArray::fromHex("01000a000001") + char(5);
    // Numbers are varints, seven bits to a byte, lowest first. The tenth byte starts at bit 63, so
    // it may add just one bit and 7f is too large. 808080808020 is 0x20 shifted by 35, which is
    // 2^40 entries with a single one following. 848004 is 4 + 4 * 16384 = 65540, too large for a
    // port. ffffffff0f announces 4294967295 bytes of URL where ten follow. A reader must not
    // reserve memory on the word of such counts.
    const struct
    {
        QString text;
        // Shown on failure, because the ticket text itself would tell a reader little.
        const char *why;
    } cases[] = {
        {QStringLiteral("endpoint"), "no payload"},
        {QStringLiteral("endpoint") + goldenTicket.mid(8, 40), "truncated payload"},
        {QStringLiteral("endpoint!!"), "not base32"},
        {ticketOf(QByteArray(1, char(1)) + rfcId.to_bytes() + char(0)), "unknown format"},
        {ticketOf(QByteArray(1, '\0') + char(2) + QByteArray(31, '\0') + char(0)), "id not a point"},
        {ticketOf(payloadHead() + QByteArray(10, char(0xFF)) + char(1)), "varint past 64 bits"},
        {ticketOf(payloadHead() + QByteArray::fromHex("8080808080808080807f")), "tenth varint byte too large"},
        {ticketOf(payloadHead() + QByteArray::fromHex("808080808020") + ipv4), "count of 2^40"},
        {ticketOf(payloadHead() + char(1) + QByteArray::fromHex("01000a000001848004")), "port above 65535"},
        {ticketOf(payloadHead() + char(1) + char(0) + QByteArray::fromHex("ffffffff0f") + "https://x/"), "huge URL length"},
        {ticketOf(payloadHead() + char(1) + char(2) + char(7) + char(0)), "custom transport"},
        {ticketOf(payloadHead() + char(1) + char(3)), "unknown entry kind"},
        {ticketOf(payloadHead() + char(1) + QByteArray::fromHex("0102")), "unknown address family"},
        {ticketOf(payloadHead() + char(1) + ipv4 + char(0)), "trailing bytes"},
        {ticketOf(payloadHead() + char(1) + char(0) + char(5) + "a b:c"), "relay that is no URL"},
    };
    // The truncated row keeps 40 characters, 25 bytes, which ends inside the id. In the last row
    // the length of 5 is right and the URL itself is at fault.
    for (const auto &c : cases)
        EXPECT_EQ(kindOf([&] { (void)EndpointTicket::from_string(c.text); }), OvriErrorKind::TicketParsing) << c.why;

    // The same entry without the extra byte is accepted, which shows that the hand-made layout is
    // sound and the rows above fail for their stated reasons.
    EXPECT_NO_THROW((void)EndpointTicket::from_string(ticketOf(payloadHead() + char(1) + ipv4)));
}

TEST(AddressesTest, RelayMapsAreSharedAndOrdered)
{
    // URLs are normalised on the way in: the default port 443 disappears, a slash is added, and
    // the result is sorted.
    const RelayMap map = RelayMap::from_urls({QStringLiteral("https://b.example"), QStringLiteral("https://a.example:443")});
    EXPECT_EQ(map.urls(), QStringList({QStringLiteral("https://a.example/"), QStringLiteral("https://b.example/")}));
    EXPECT_EQ(map.toString(), QStringLiteral("RelayMap([https://a.example/, https://b.example/])"));
    // from_urls gives each relay the quic_port 7842 when the caller names none.
    EXPECT_EQ(map.get(QStringLiteral("https://a.example/")),
              RelayConfig({QStringLiteral("https://a.example/"), 7842, std::nullopt}));
    EXPECT_EQ(RelayMap::empty().toString(), QStringLiteral("RelayMap([])"));

    const RelayMode mode = RelayMode::custom(map);
    EXPECT_EQ(mode.toString(), QStringLiteral("custom(2 relays)"));
    // Copying a RelayMap copies a handle. The insert below is therefore seen through `mode` and
    // `map` as well, and the count goes from 2 to 3.
    RelayMap shared = map;
    shared.insert({QStringLiteral("https://c.example"), std::nullopt, QStringLiteral("token")});
    EXPECT_EQ(mode.toString(), QStringLiteral("custom(3 relays)"));
    EXPECT_TRUE(mode.relay_map().contains(QStringLiteral("https://c.example/")));
    // The same relay in its normalised spelling replaces the entry instead of adding one: the
    // length stays 3 and quic_port becomes 9000.
    shared.insert({QStringLiteral("https://c.example/"), 9000, std::nullopt});
    EXPECT_EQ(map.len(), 3u);
    EXPECT_EQ(map.get(QStringLiteral("https://c.example"))->quic_port, 9000);
    EXPECT_TRUE(shared.remove(QStringLiteral("https://c.example")));
    // Removing an absent relay returns false and is no error.
    EXPECT_FALSE(shared.remove(QStringLiteral("https://c.example")));

    // One bad URL fails the whole call, even after a good one.
    EXPECT_EQ(kindOf([] { (void)RelayMap::from_urls({QStringLiteral("https://ok.example"), QStringLiteral("not a url")}); }),
              OvriErrorKind::Internal);
    // A lookup parses its argument too, so text that is no URL throws instead of returning false.
    EXPECT_EQ(kindOf([&] { (void)map.contains(QStringLiteral("relative")); }), OvriErrorKind::Internal);
    EXPECT_EQ(map.len(), 2u);

    // Default and staging stand for servers this build does not name.
    for (const auto &[m, text] : {std::pair{RelayMode::disabled(), "disabled"}, std::pair{RelayMode::default_mode(), "default"},
                                  std::pair{RelayMode::staging(), "staging"}}) {
        // All three modes have an empty map, so their text is what tells them apart here.
        EXPECT_EQ(m.toString(), QLatin1String(text));
        EXPECT_TRUE(m.relay_map().is_empty());
    }
}

} // namespace
} // namespace nemba::ovri
