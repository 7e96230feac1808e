/*
 * Checks signing keys, endpoint ids and signatures against a published Ed25519 test vector. The
 * seed must lead to the known public key and signature, which ties the wrapper to the standard and
 * not merely to itself. The id tests then separate the two ways of failing: bytes of the wrong
 * length give InvalidInput, while unreadable text or bytes that are no curve point give
 * KeyParsing. The last test covers equality and hashing, which sets of ids depend on.
 */
#include "OvriError.h"
#include "SecretKey.h"

#include <QSet>

#include <gtest/gtest.h>

namespace nemba::ovri {
namespace {

// RFC 8032, 7.1, test 1.
const QByteArray rfcSeed = QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const QString rfcPublicHex = QStringLiteral("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const QByteArray rfcSignature = QByteArray::fromHex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
// The same 32 bytes as the hex text: 256 bits need 52 characters of five bits each, with four bits
// left over.
const QString rfcPublicBase32 = QStringLiteral("25NJQAMCWEFLPVKL73J4SZAHHIHOC4XT3KTCGJNPAINGR5YHKENA");

// Returns the whole error, so that callers can check the message as well as the kind. If nothing
// is thrown, the test is marked as failed and a placeholder error is returned.
template<typename F>
OvriError keysFailureOf(F f)
{
    try {
        f();
    } catch (const OvriError &error) {
        return error;
    }
    ADD_FAILURE() << "no OvriError";
    return OvriError(OvriErrorKind::Internal, {});
}

TEST(KeysTest, RfcVectorSignsAndVerifies)
{
    const SecretKey key = SecretKey::from_bytes(rfcSeed);
    EXPECT_EQ(key.public_().toString(), rfcPublicHex);
    EXPECT_EQ(key.public_().fmt_short(), rfcPublicHex.left(10));
    // The vector's message is empty. Ed25519 signatures are deterministic, so comparing with a
    // fixed one works on every run.
    const Signature signature = key.sign({});
    EXPECT_EQ(signature.to_bytes(), rfcSignature);
    EXPECT_EQ(signature.toString(), QString::fromLatin1(rfcSignature.toHex()));
    EXPECT_NO_THROW(key.public_().verify({}, signature));

    // verify() reports a mismatch by throwing and has no result to check.
    const OvriError changedMessage = keysFailureOf([&] { key.public_().verify("x", signature); });
    EXPECT_EQ(changedMessage.kind(), OvriErrorKind::Internal);
    EXPECT_TRUE(changedMessage.message().startsWith(QStringLiteral("signature verification failed: ")));
    QByteArray changed = rfcSignature;
    // Flips one bit, e5 to a5. The length is still right, so from_bytes accepts it and verify() is
    // the call that must refuse.
    changed[0] = char(changed[0] ^ 0x40);
    EXPECT_EQ(keysFailureOf([&] { key.public_().verify({}, Signature::from_bytes(changed)); }).kind(),
              OvriErrorKind::Internal);

    EXPECT_EQ(SecretKey::from_bytes(key.to_bytes()).public_(), key.public_());
    EXPECT_NE(SecretKey::generate().to_bytes(), SecretKey::generate().to_bytes());
}

TEST(KeysTest, IdTextsParseOrFailWithTheirKind)
{
    const EndpointId id = EndpointId::from_string(rfcPublicHex);
    EXPECT_EQ(id.toString(), rfcPublicHex);
    // Base32 is read in either case, while hex must be lower case, as the first refused row below
    // shows.
    for (const QString &text : {rfcPublicBase32, rfcPublicBase32.toLower()})
        EXPECT_EQ(EndpointId::from_string(text), id) << text.toStdString();

    // Stands for the y coordinate 2 in little-endian order, which has no matching point on the
    // curve.
    QByteArray notAPoint(32, '\0');
    notAPoint[0] = 2;
    // An id text has 64 hex digits or 52 Base32 characters. The row ending in '1' has the right
    // length, but the Base32 alphabet has no 1. The last row has 64 characters but 65 bytes in
    // UTF-8.
    const struct
    {
        QString text;
        const char *why;
    } refused[] = {
        {rfcPublicHex.toUpper(), "upper-case hex"},
        {rfcPublicBase32.left(51), "51 characters"},
        {rfcPublicBase32 + QLatin1Char('A'), "53 characters"},
        {QString(), "empty"},
        {rfcPublicBase32.left(51) + QLatin1Char('1'), "outside the alphabet"},
        {QString::fromLatin1(notAPoint.toHex()), "not a curve point"},
        {rfcPublicHex.left(63) + QChar(0x00E9), "non-ASCII"},
    };
    for (const auto &c : refused)
        EXPECT_EQ(keysFailureOf([&] { (void)EndpointId::from_string(c.text); }).kind(), OvriErrorKind::KeyParsing) << c.why;

    EXPECT_EQ(keysFailureOf([&] { (void)EndpointId::from_bytes(notAPoint); }).kind(), OvriErrorKind::KeyParsing);
    // Length is judged before content, so these bytes fail with a different kind than `notAPoint`,
    // which has the full 32.
    const OvriError shortId = keysFailureOf([] { (void)EndpointId::from_bytes(QByteArray(31, '\0')); });
    EXPECT_EQ(shortId.kind(), OvriErrorKind::InvalidInput);
    EXPECT_EQ(shortId.message(), QStringLiteral("the EndpointId must be 32 bytes in length"));
    EXPECT_EQ(keysFailureOf([] { (void)EndpointId::from_bytes(QByteArray(33, '\0')); }).kind(), OvriErrorKind::InvalidInput);
}

TEST(KeysTest, EqualValuesHashAlike)
{
    const EndpointId a = EndpointId::from_string(rfcPublicHex);
    // Built from bytes rather than text, so equality cannot depend on how an id was made.
    const EndpointId b = EndpointId::from_bytes(a.to_bytes());
    const EndpointId other = SecretKey::generate().public_();
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a.hash(), other.hash());
    EXPECT_EQ(QSet<EndpointId>({a, b, other}).size(), 2);

    // Only the length is checked when a signature is made; whether its content fits a key and
    // message is left to verify().
    EXPECT_NO_THROW((void)Signature::from_bytes(QByteArray(64, char(0xFF))));
    const OvriError shortSignature = keysFailureOf([] { (void)Signature::from_bytes(QByteArray(63, '\0')); });
    EXPECT_EQ(shortSignature.message(), QStringLiteral("Signature requires exactly 64 bytes"));
    EXPECT_EQ(Signature::from_bytes(rfcSignature).hash(), Signature::from_bytes(rfcSignature).hash());
}

} // namespace
} // namespace nemba::ovri
