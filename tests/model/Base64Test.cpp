#include "foundation/text/Base64.h"

#include <gtest/gtest.h>

#include <optional>

using namespace nemba;

TEST(Base64Test, DecodesOnlyPaddedStandardBase64)
{
    struct Case
    {
        const char *text;
        std::optional<QByteArray> bytes;
    };
    const Case cases[] = {
        {"", QByteArray()},
        {"TWFu", QByteArray("Man")},
        {"TWE=", QByteArray("Ma")},
        {"TQ==", QByteArray("M")},
        {"+/+/", QByteArray("\xfb\xff\xbf")},
        {"AAEC/w==", QByteArray("\x00\x01\x02\xff", 4)},
        {"TWE", std::nullopt},       // padding missing
        {"TQ", std::nullopt},
        {"TQ=", std::nullopt},
        {"TQ===", std::nullopt},
        {"====", std::nullopt},
        {"T===", std::nullopt},
        {"TQ=A", std::nullopt},      // padding before the end
        {"TQ==TWFu", std::nullopt},
        {"TW\nFu", std::nullopt},    // line breaks are not skipped
        {"TWFu\n", std::nullopt},
        {"TW u", std::nullopt},
        {"TW-_", std::nullopt},      // the URL-safe alphabet is another one
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(strictBase64Decoded(QByteArrayView(c.text)), c.bytes);
        EXPECT_EQ(strictBase64Decoded(QString::fromLatin1(c.text)), c.bytes);
    }
    // A character outside Latin-1 never folds into a valid one.
    EXPECT_EQ(strictBase64Decoded(QStringLiteral("TW\u0146u")), std::nullopt);
    EXPECT_EQ(strictBase64Decoded(QStringLiteral("TW\u0161u")), std::nullopt);
}
