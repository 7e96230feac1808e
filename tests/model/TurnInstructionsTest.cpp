/*
 * Pins the fixed guidance text by its sizes and a few fragments, then checks how up to three
 * optional blocks are added after it.
 */
#include "TurnInstructions.h"

#include <gtest/gtest.h>

using namespace nemba;

TEST(TurnInstructions, GuidanceIsFixedText)
{
    const QString guidance = turnGuidance();
    // The UTF-8 form is 2 bytes longer than the UTF-16 length. The dash checked below accounts for
    // both (three bytes, one unit), so the rest of the text is ASCII.
    EXPECT_EQ(guidance.size(), 2111);
    EXPECT_EQ(guidance.toUtf8().size(), 2113);
    EXPECT_EQ(guidance.count(QLatin1Char('\n')), 9);
    EXPECT_TRUE(guidance.startsWith(QStringLiteral("- Use GitHub-flavored Markdown.\n- For an inline")));
    EXPECT_TRUE(guidance.endsWith(QStringLiteral("unless you verified it.")));
    EXPECT_TRUE(guidance.contains(QStringLiteral("keep working\u2014the decline")));
}

TEST(TurnInstructions, AddsNonBlankBlocksInOrder)
{
    const QString g = turnGuidance();
    const QString sep = QStringLiteral("\n\n");
    struct Case
    {
        std::optional<QString> b1, b2, b3;
        QString expected;
    };
    // Blocks that are absent, empty or only whitespace leave no separator behind. The others go in
    // untrimmed: "one\n" is followed by the two line feeds of the separator, three in a row.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, g},
        {QString(), QStringLiteral(" \n"), QStringLiteral("\t"), g},
        {std::nullopt, QStringLiteral("  \n"), QStringLiteral("three"), g + sep + QStringLiteral("three")},
        {QStringLiteral("one\n"), std::nullopt, QStringLiteral("a\n\nb"), g + sep + QStringLiteral("one\n") + sep + QStringLiteral("a\n\nb")},
        {QStringLiteral(" one "), QStringLiteral("two"), std::nullopt, g + sep + QStringLiteral(" one ") + sep + QStringLiteral("two")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(turnInstructions(c.b1, c.b2, c.b3), c.expected);
}
