/*
 * Pins down the text form of a pairing code, the cleaning of the computer name inside it, and the
 * proof made from its secret. One ticket, one secret and one emoji, fixed below, feed the tests.
 * The writer is first checked against literal text, then the reader is checked against the writer,
 * so a change of format shows up in the first test even if both sides change together. The last
 * test damages a good code in one way at a time and expects the same exception for each.
 */
#include "EndpointTicket.h"
#include "PairingCode.h"
#include "PairingProof.h"
#include "SecretKey.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

const QString ticket = QStringLiteral(
    "endpointadlvvgabqkyqvn6vjp7nhslea45a5yls6pnkmizfv4bbu2hxa5iruayaczuhi5dqom5c6l3smvwgc6jomv4gc3lqnrss6aiabiaaaaifaeambkaaalmdm");
// The bytes 0 to 31 make the Base64 text easy to follow: 00 01 02 becomes AAEC, the start of the
// field expected below.
const QByteArray secret = [] {
    QByteArray bytes;
    for (int i = 0; i < 32; ++i)
        bytes += char(i);
    return bytes;
}();
// Four code points of 4 bytes and three joiners of 3 make 25 UTF-8 bytes, yet a reader sees a
// single character.
const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");

TEST(PairingCodeTest, CodeFieldsAndTheirOrder)
{
    const QString bare = pairingCode(ticket, secret, std::nullopt);
    EXPECT_EQ(bare, QStringLiteral("nemba-pair:t=") + ticket + QStringLiteral("$s=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
    // 32 bytes take eleven groups of four Base64 characters, 44 in all, with one '=' at the end.
    // The padding belongs to the format.
    EXPECT_EQ(bare.section(QLatin1String("$s="), 1).size(), 44);
    // A name that cleans to nothing drops the whole n field rather than leaving it empty.
    EXPECT_EQ(pairingCode(ticket, secret, QStringLiteral(" \u200B\n")), bare);
    EXPECT_EQ(pairingCode(ticket, secret, QStringLiteral("Studio")), bare + QStringLiteral("$n=U3R1ZGlv"));
}

TEST(PairingCodeTest, ComputerNamesAreCleanedForTheCode)
{
    const QString twoByte(30, QChar(0x00E9)); // 60 bytes
    // The limit is 64 bytes of UTF-8, not 64 characters. In the emoji row 60 letters leave room
    // for 4 bytes, exactly the first person, so a cut between code points would pass the limit but
    // break the family apart. In the last row the cut at 64 falls after the space, which is then
    // trimmed and leaves 63.
    const struct
    {
        std::optional<QString> name;
        std::optional<QString> cleaned;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("Ann\t  Mac\n"), QStringLiteral("Ann Mac")},
        {QStringLiteral(" \n\u200B\u200B "), std::nullopt},
        {QStringLiteral("Stu\uE000dio\u200E"), QStringLiteral("Studio")},
        {QStringLiteral("My ") + family + QStringLiteral(" Mac"), QStringLiteral("My ") + family + QStringLiteral(" Mac")},
        // 60 bytes, a 3-byte character (63), then the next 2-byte letter would make 65.
        {twoByte + QChar(0x20AC) + QStringLiteral("\u00E9\u00E9"), twoByte + QChar(0x20AC)},
        {QString(64, QLatin1Char('a')), QString(64, QLatin1Char('a'))},
        {QString(65, QLatin1Char('a')), QString(64, QLatin1Char('a'))},
        // A cut family emoji would leave half a character: it goes whole.
        {QString(60, QLatin1Char('a')) + family, QString(60, QLatin1Char('a'))},
        {QString(63, QLatin1Char('a')) + QStringLiteral(" b"), QString(63, QLatin1Char('a'))},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pairingCodeName(c.name), c.cleaned) << c.name.value_or(QStringLiteral("<none>")).toStdString();
    // The family holds invisible joiners too, so one visible code point is enough.
    EXPECT_FALSE(hasVisibleScalar(QStringLiteral("\u200B")));
    EXPECT_TRUE(hasVisibleScalar(family));
}

TEST(PairingCodeTest, ProofIsAnHmacOverTheLabelAndBothIds)
{
    EXPECT_EQ(pairingProofLabel(), QByteArray("nemba-pairing-proof/1"));
    EXPECT_EQ(pairingProofLabel().size(), 21);
    // The expected digest below depends on the id inside the ticket, so another ticket needs
    // another digest.
    const QByteArray gateway = ovri::EndpointTicket::from_string(ticket).endpoint_addr().id().to_bytes();
    const QByteArray device(32, char(7));
    const QByteArray proof = pairingProof(secret, gateway, device);
    EXPECT_EQ(proof.toHex(), QByteArray("31e3bddbd1def8c86c7787d9ac37a3570e212b9a443e96cb5df94303bd9a477e"));
    EXPECT_EQ(pairingProof(secret, gateway, device), proof);
    // The two ids are not interchangeable: gateway first, then device.
    EXPECT_NE(pairingProof(secret, device, gateway), proof);
    EXPECT_NE(pairingProof(secret.left(31) + char(99), gateway, device), proof);
    EXPECT_TRUE(pairingProofMatches(proof, proof));
    EXPECT_FALSE(pairingProofMatches(proof, pairingProof(secret, device, gateway)));
    // A matching prefix is no match; the length counts as well.
    EXPECT_FALSE(pairingProofMatches(proof, proof.left(31)));
}

TEST(PairingCodeTest, ReaderGivesBackWhatTheWriterPutIn)
{
    // The last name is 140 bytes long and is cut to 32 letters, so the comparison below uses the
    // cleaned name, not the one passed in.
    const std::optional<QString> names[] = {std::nullopt, QStringLiteral("Ann's\tMac"), QStringLiteral("My ") + family,
                                            QString(70, QChar(0x00E9))};
    for (const auto &name : names) {
        const QString code = pairingCode(ticket, secret, name);
        EXPECT_EQ(PairingCode::parse(QStringLiteral(" \n") + code + QStringLiteral("\t")),
                  PairingCode({ticket, secret, pairingCodeName(name)}))
            << code.toStdString();
    }
    // Fields in another order, and one this reader does not know.
    const PairingCode reordered = PairingCode::parse(QStringLiteral("nemba-pair:x=1$s=AAEC$n=U3R1ZGlv$t=") + ticket);
    EXPECT_EQ(reordered, PairingCode({ticket, QByteArray::fromHex("000102"), QStringLiteral("Studio")}));
}

TEST(PairingCodeTest, ReaderRefusesAnythingElse)
{
    const QString secretField = QStringLiteral("s=AAEC");
    // Most rows spoil a single thing. AAE lacks its padding; AAF= leaves a set bit after its two
    // whole bytes, where AAE= would leave zeros; /w== decodes to the byte FF. A repeated field is
    // refused even when both copies agree.
    const QString refused[] = {
        QString(),
        QStringLiteral("NEMBA-PAIR:t=") + ticket + QLatin1Char('$') + secretField,
        QStringLiteral("nemba-pair:t=") + ticket,
        QStringLiteral("nemba-pair:") + secretField,
        QStringLiteral("nemba-pair:t=") + ticket + QStringLiteral("$s=AAE"),
        QStringLiteral("nemba-pair:t=") + ticket + QStringLiteral("$s=AAF="), // stray bits
        QStringLiteral("nemba-pair:t=") + ticket + QStringLiteral("$s=AA*C"),
        QStringLiteral("nemba-pair:t=") + ticket + QStringLiteral("$s="),
        QStringLiteral("nemba-pair:t=") + ticket + QLatin1Char('$') + secretField + QLatin1Char('$') + secretField,
        QStringLiteral("nemba-pair:t=endpointabc$") + secretField,
        QStringLiteral("nemba-pair:t=") + ticket + QLatin1Char('$') + secretField + QStringLiteral("$n=/w=="), // not UTF-8
    };
    // A bad ticket inside the code has to surface as NotAPairingCode too, so callers have one
    // exception to catch.
    for (const QString &code : refused)
        EXPECT_THROW((void)PairingCode::parse(code), NotAPairingCode) << code.toStdString();
}

} // namespace
} // namespace nemba
