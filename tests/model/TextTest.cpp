/*
 * Pins down how the text helpers treat Unicode: what is blank, what is one character, when two
 * spellings are equal, and how words, cuts and percent codes come out. Counting, cutting and
 * filtering go by user-perceived characters, which may span several code units, so many inputs
 * hold combining marks, joined emoji or characters outside the BMP. The tests call the helpers
 * directly on fixed inputs and need no setup.
 */
#include "foundation/text/Text.h"

#include <gtest/gtest.h>

using namespace nemba;

TEST(Text, BlankAndNonBlank)
{
    struct Case
    {
        QString text;
        bool blank;
    };
    const Case cases[] = {
        {QString(), true},
        {QStringLiteral(" \t\n\r"), true},
        {QStringLiteral("\u00A0\u2028\u2029\u0085\u3000"), true},
        {QStringLiteral(" a "), false},
        {QStringLiteral("\u200B"), false}, // zero-width space is not white space
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isBlank(c.text), c.blank) << c.text.toStdString();
        // Ties the two helpers together: a value comes back exactly when the text is not blank.
        EXPECT_EQ(nonBlank(c.text).has_value(), !c.blank);
    }
    // The white space around the text stays; nonBlank tests the text but does not trim it.
    EXPECT_EQ(nonBlank(QStringLiteral("  keep me \n")), QStringLiteral("  keep me \n"));
    EXPECT_EQ(nonBlank(std::optional<QString>()), std::nullopt);
}

TEST(Text, CountsUserPerceivedCharacters)
{
    EXPECT_EQ(characterCount(u""), 0);
    EXPECT_EQ(characterCount(u"abc"), 3);
    EXPECT_EQ(characterCount(QStringLiteral("e\u0301")), 1);                               // e + combining acute
    EXPECT_EQ(characterCount(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")), 1); // family emoji
    // Two regional indicators, four code units in all, make one flag.
    EXPECT_EQ(characterCount(QStringLiteral("\U0001F1E9\U0001F1EA!")), 2);                  // flag + "!"
    // Two characters are three code units here: e, the accent and x. A cut by code units would
    // lose the x.
    EXPECT_EQ(leadingCharacters(QStringLiteral("e\u0301xy"), 2), QStringLiteral("e\u0301x"));
    EXPECT_EQ(leadingCharacters(QStringLiteral("ab"), 5), QStringLiteral("ab"));
}

TEST(Text, CanonicalEquivalence)
{
    const QString composed = QStringLiteral("caf\u00E9");
    const QString decomposed = QStringLiteral("cafe\u0301");
    // QString compares code units, and these are four against five, so plain equality cannot stand
    // in for canonicallyEqual.
    EXPECT_NE(composed, decomposed);
    EXPECT_TRUE(canonicallyEqual(composed, decomposed));
    // Equal texts must hash alike, or a hash table keyed this way would miss one of the spellings.
    EXPECT_EQ(canonicalHash(composed), canonicalHash(decomposed));
    EXPECT_FALSE(canonicallyEqual(QStringLiteral("Cafe"), QStringLiteral("cafe")));
    EXPECT_TRUE(canonicallyEqual(std::optional<QString>(), std::optional<QString>()));
    // No value and a null string are different things, even though the string holds no text.
    EXPECT_FALSE(canonicallyEqual(std::optional<QString>(), std::optional<QString>(QString())));
}

TEST(Text, CapitalizedWords)
{
    struct Case
    {
        QString text;
        QString capitalized;
    };
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral("my agent"), QStringLiteral("My Agent")},
        {QStringLiteral("OPENCLAW"), QStringLiteral("Openclaw")},
        {QStringLiteral("readFile"), QStringLiteral("Readfile")},
        // Every kind of white space and line break separates words and stays.
        {QStringLiteral(" a\tb\nc\r\nd\u00A0e\u2028f "), QStringLiteral(" A\tB\nC\r\nD\u00A0E\u2028F ")},
        {QStringLiteral("e\u0301COLE"), QStringLiteral("E\u0301cole")}, // the first character is the whole cluster
        {QStringLiteral("\U00010428\U00010428"), QStringLiteral("\U00010400\U00010428")}, // outside the BMP
    };
    for (const Case &c : cases)
        EXPECT_EQ(capitalizedWords(c.text), c.capitalized) << c.text.toStdString();
}

TEST(Text, CharactersMatchingLookAtTheFirstScalarOfEachCharacter)
{
    const auto isLetter = [](char32_t scalar) { return QChar::isLetter(scalar); };
    // The b passes and takes its accent along, although the accent alone is no letter. The last
    // character is a surrogate pair, which is why the predicate takes a char32_t.
    EXPECT_EQ(charactersMatching(QStringLiteral("a-1 b\u0301_\U0001D49C"), isLetter),
              QStringLiteral("ab\u0301\U0001D49C"));
    EXPECT_EQ(charactersMatching(QString(), isLetter), QString());
}

TEST(Text, ShortenedToCharacters)
{
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character, eight code units
    struct Case
    {
        QString text;
        // The limit counts characters of the text only. The mark is added on top, so "abcd" cut to
        // 3 becomes "abc~", which is four characters long.
        qsizetype count;
        QString shortened;
    };
    const Case cases[] = {
        {QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {QStringLiteral("abcd"), 3, QStringLiteral("abc~")},
        {family + family + family, 3, family + family + family},
        {family + family + family + QStringLiteral("x"), 3, family + family + family + QStringLiteral("~")},
        {QStringLiteral("e\u0301e\u0301"), 1, QStringLiteral("e\u0301~")},
        {QString(), 0, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shortenedToCharacters(c.text, c.count, QStringLiteral("~")), c.shortened) << c.text.toStdString();
}

TEST(Text, StrictPercentDecodingFailsWhereQtWouldSubstitute)
{
    struct Case
    {
        QString text;
        // One bad sequence refuses the whole text: "100%" gives no value, not "100". Hex digits
        // may be in either case, and the decoded bytes must form valid UTF-8, so "%C3%A9" is one
        // letter while "%C3" alone fails.
        std::optional<QString> decoded;
    };
    const Case cases[] = {
        {QStringLiteral("plain"), QStringLiteral("plain")},
        {QStringLiteral("a%20b%2Fc"), QStringLiteral("a b/c")},
        {QStringLiteral("%C3%A9t%c3%a9"), QStringLiteral("\u00e9t\u00e9")},
        {QStringLiteral("caf\u00e9%21"), QStringLiteral("caf\u00e9!")},
        {QStringLiteral("100%"), std::nullopt},
        {QStringLiteral("%2"), std::nullopt},
        {QStringLiteral("%zz"), std::nullopt},
        {QStringLiteral("%FF"), std::nullopt},    // not UTF-8
        {QStringLiteral("%C3"), std::nullopt},    // truncated sequence
        {QStringLiteral("%ED%A0%80"), std::nullopt}, // an encoded surrogate
    };
    for (const auto &c : cases)
        EXPECT_EQ(strictPercentDecoded(c.text), c.decoded) << c.text.toStdString();
}
