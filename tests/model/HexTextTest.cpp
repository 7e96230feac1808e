/*
 * Checks that bytes turn into two lower-case hex digits each, for whole arrays and for a digest's
 * leading bytes.
 */
#include "foundation/text/HexText.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace nemba;

TEST(HexText, BytesAsLowerCasePairs)
{
    EXPECT_EQ(dataHexString(QByteArray("\x00\x0f\xa0\xff", 4)), QStringLiteral("000fa0ff"));
    EXPECT_EQ(dataHexString({}), QString());
    const QByteArray buffer("xyz\xab", 4);
    EXPECT_EQ(dataHexString(buffer.sliced(3)), QStringLiteral("ab"));
}

TEST(HexText, DigestPrefix)
{
    const QByteArray digest = QCryptographicHash::hash("nemba", QCryptographicHash::Sha256);
    const QString full = dataHexString(digest);
    ASSERT_EQ(full.size(), 64);
    EXPECT_EQ(digestPrefixHexString(digest, 0), QString());
    // The length counts bytes, not digits: 16 gives 32 digits. Asking for 40 of the 32 bytes gives
    // them all.
    EXPECT_EQ(digestPrefixHexString(digest, 16), full.left(32));
    EXPECT_EQ(digestPrefixHexString(digest, 40), full);
}
