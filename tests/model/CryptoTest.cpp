/*
 * Checks the crypto helpers against published vectors, then against inputs they must refuse. Keys,
 * signatures and sealed data are raw bytes in QByteArray. Bad signatures and points yield false
 * and a failed open yields nullopt, while sealing with a key of the wrong size throws.
 */
#include "foundation/system/Crypto.h"

#include <gtest/gtest.h>

namespace nemba::crypto {
namespace {

// fromHex skips characters that are not hex digits, so a typo in a vector gives different or fewer
// bytes rather than an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// RFC 8032, 7.1, test 1.
const QByteArray rfcSeed = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const QByteArray rfcPublic = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const QByteArray rfcSignature = hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

TEST(CryptoTest, Ed25519MatchesTheRfcVector)
{
    EXPECT_EQ(ed25519PublicKey(rfcSeed), rfcPublic);
    EXPECT_EQ(ed25519Sign(rfcSeed, {}), rfcSignature);
    EXPECT_TRUE(ed25519Verify(rfcPublic, {}, rfcSignature));
    EXPECT_FALSE(ed25519Verify(rfcPublic, QByteArray(1, 'x'), rfcSignature));
    QByteArray changed = rfcSignature;
    // Flips one bit and leaves the length at 64, so the refusal comes from the signature check,
    // unlike the 63-byte case below.
    changed[10] = char(changed[10] ^ 0x01);
    EXPECT_FALSE(ed25519Verify(rfcPublic, {}, changed));
    EXPECT_FALSE(ed25519Verify(rfcPublic, {}, rfcSignature.first(63)));
}

TEST(CryptoTest, OnlyCurvePointsDecode)
{
    // Encodes a small y in the Ed25519 form: 32 bytes, lowest first, with the top bit of the last
    // byte as the sign of x. Just one byte is set from y, so it must stay below 256.
    const auto little = [](unsigned y, bool xSign = false) {
        QByteArray bytes(32, '\0');
        bytes[0] = char(y);
        if (xSign)
            bytes[31] = char(0x80);
        return bytes;
    };
    // Reduced modulo p this would be y = 0, which is a point, so the false below shows that
    // unreduced encodings are refused.
    QByteArray prime = hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"); // y = p
    const struct
    {
        QByteArray key;
        bool point;
    } cases[] = {
        {rfcPublic, true}, {little(0), true},         {little(1), true},  {little(3), true},
        {little(2), false}, {little(7), false},       {prime, false},     {QByteArray(32, char(0xFF)), false},
        // y = 1 has x = 0, which has no negative twin.
        {little(1, true), false}, {rfcPublic.first(31), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isEd25519Point(c.key), c.point) << c.key.toHex().constData();
}

TEST(CryptoTest, HmacSha256MatchesRfc4231)
{
    EXPECT_EQ(hmacSha256(QByteArray(20, char(0x0b)), "Hi There"),
              hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
    // A key longer than the hash's block is hashed first.
    EXPECT_EQ(hmacSha256(QByteArray(131, char(0xaa)), "Test Using Larger Than Block-Size Key - Hash Key First"),
              hex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"));
}

TEST(CryptoTest, HkdfSha256MatchesRfc5869)
{
    // Test case 1.
    EXPECT_EQ(hkdfSha256(QByteArray(22, 0x0b), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42),
              hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
}

TEST(CryptoTest, Aes256GcmMatchesTheGcmVectorsAndRefusesTampering)
{
    const QByteArray key(32, '\0');
    const QByteArray nonce(12, '\0');
    // Test cases 13 and 14 of the GCM submission.
    EXPECT_EQ(aes256GcmSeal(key, nonce, {}), hex("530f8afbc74536b9a963b4f1c4cb738b"));
    // Sealed data is the ciphertext followed by a 16-byte tag: 16 bytes in give 32 out, and the
    // empty message above gives the tag alone.
    const QByteArray sealed = aes256GcmSeal(key, nonce, QByteArray(16, '\0'));
    EXPECT_EQ(sealed, hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
    EXPECT_EQ(aes256GcmOpen(key, nonce, sealed), QByteArray(16, '\0'));

    QByteArray tampered = sealed;
    // Byte 3 lies in the ciphertext, so the tag no longer matches and no plaintext is returned.
    tampered[3] = char(tampered[3] ^ 0x01);
    EXPECT_EQ(aes256GcmOpen(key, nonce, tampered), std::nullopt);
    // One byte shorter than a tag, so there is nothing to check it against.
    EXPECT_EQ(aes256GcmOpen(key, nonce, sealed.first(15)), std::nullopt);
    EXPECT_THROW((void)aes256GcmSeal(key.first(16), nonce, {}), std::invalid_argument);
}

TEST(CryptoTest, ConstantTimeEqualNeedsTheSameLength)
{
    EXPECT_TRUE(constantTimeEqual("abc", "abc"));
    EXPECT_FALSE(constantTimeEqual("abc", "abd"));
    EXPECT_FALSE(constantTimeEqual("abc", "ab"));
    // Two equal draws of 32 random bytes are too unlikely to make this test flaky.
    EXPECT_NE(randomBytes(32), randomBytes(32));
}

} // namespace
} // namespace nemba::crypto
