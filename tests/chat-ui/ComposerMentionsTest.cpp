/*
 * Pins down how mention links in a prompt become plain text plus ranges, and how those ranges fare
 * when the text is edited. attributedPrompt splits a stored prompt into text and tokens, and
 * promptText joins them again. mentionRanges combines tokens with names typed by hand, and
 * applyEdit moves or drops tokens in place. Ranges are half-open and count positions in the plain
 * text, not in the link form.
 */
#include "ComposerMentions.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

BackendConfiguration composerMentionsBot(const QString &id, const QString &name)
{
    return BackendConfiguration::direct(BackendID{id}, BackendKind::responses(), name, QString(), QString(),
                                        QStringLiteral("https://example.test"));
}

TEST(ComposerMentionsTest, LinksBecomeTokensAndComeBackUnchanged)
{
    struct Case {
        QString prompt;
        QString plain;
        QList<MentionToken> tokens;
    };
    // The second label loses its backslash escapes and its id the percent escapes. In the plain
    // text the @ sits at 2 and the c at 8, hence the range 2 to 9. The last two stay text: one is
    // no agent link, the other has no @ in its label.
    const Case cases[] = {
        {QStringLiteral("[@Ada](nemba://agent/managed.local.ada) hi"), QStringLiteral("@Ada hi"),
         {{{0, 4}, BackendID{QStringLiteral("managed.local.ada")}}}},
        {QStringLiteral("x [@A\\[b\\]\\\\c](nemba://agent/a%20b%2Fc)"), QStringLiteral("x @A[b]\\c"),
         {{{2, 9}, BackendID{QStringLiteral("a b/c")}}}},
        {QStringLiteral("[brackets] stay \\ as [typed](x)"), QStringLiteral("[brackets] stay \\ as [typed](x)"), {}},
        {QStringLiteral("[Ada](nemba://agent/a)"), QStringLiteral("[Ada](nemba://agent/a)"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prompt.toStdString());
        const TokenizedPrompt field = ComposerMentions::attributedPrompt(c.prompt, true);
        EXPECT_EQ(field.text, c.plain);
        EXPECT_EQ(field.tokens, c.tokens);
        // The way back has to restore both kinds of escapes exactly, or a stored prompt would
        // change just by passing through the field.
        EXPECT_EQ(ComposerMentions::promptText(field), c.prompt);
        const TokenizedPrompt plain = ComposerMentions::attributedPrompt(c.prompt, false);
        EXPECT_EQ(plain.text, c.plain);
        EXPECT_TRUE(plain.tokens.isEmpty());
    }
}

TEST(ComposerMentionsTest, TypedMentionsCountUnlessTheyOverlapATokenOrTheNameIsShared)
{
    // Bo and bo differ only in case, so a typed @Bo fits two bots and counts for neither.
    const QList<BackendConfiguration> roster = {composerMentionsBot(QStringLiteral("a"), QStringLiteral("Ada")),
                                                composerMentionsBot(QStringLiteral("b"), QStringLiteral("Bo")),
                                                composerMentionsBot(QStringLiteral("c"), QStringLiteral("bo"))};
    const TokenizedPrompt prompt{QStringLiteral("@Ada and @ada, @Bo @Adam"), {{{9, 13}, BackendID{QStringLiteral("b")}}}};
    EXPECT_EQ(ComposerMentions::mentionRanges(prompt, roster, true), (QList<TextRange>{{0, 4}, {9, 13}}));
    EXPECT_EQ(ComposerMentions::mentionRanges(prompt, roster, false), (QList<TextRange>{{0, 4}, {9, 13}}))
        << "without tokens the same text is a typed mention of Ada";
    // The token's id settles which Bo is meant, so the range counts although the name alone would
    // not.
    const TokenizedPrompt chosen{QStringLiteral("@Bo"), {{{0, 3}, BackendID{QStringLiteral("b")}}}};
    EXPECT_EQ(ComposerMentions::mentionRanges(chosen, roster, true), (QList<TextRange>{{0, 3}}));
    EXPECT_TRUE(ComposerMentions::mentionRanges(chosen, roster, false).isEmpty()) << "a shared name is no mention";
}

TEST(ComposerMentionsTest, EditsDetachTheTokensTheyTouchAndMoveTheRest)
{
    // Edits use positions from before the edit. A token behind the edit moves by inserted minus
    // removed length: replacing 6 to 10 with 2 characters shifts 10 to 14 by 2 - 4 = -2, giving 8
    // to 12.
    const QList<MentionToken> tokens = {{{2, 6}, BackendID{QStringLiteral("a")}}, {{10, 14}, BackendID{QStringLiteral("b")}}};
    struct Case {
        TextRange edited;
        qsizetype inserted;
        QList<TextRange> expected;
    };
    const Case cases[] = {
        {{2, 2}, 1, {{3, 7}, {11, 15}}},  // typing right before a token pushes it
        {{6, 6}, 1, {{2, 6}, {11, 15}}},  // typing right after leaves it
        {{4, 4}, 1, {{11, 15}}},          // typing inside detaches it
        {{5, 7}, 0, {{8, 12}}},           // deleting across its end detaches it
        {{6, 10}, 2, {{2, 6}, {8, 12}}},  // a replacement between the two touches neither
        {{0, 20}, 3, {}},
    };
    for (const Case &c : cases) {
        QList<MentionToken> edited = tokens;
        ComposerMentions::applyEdit(edited, c.edited, c.inserted);
        QList<TextRange> ranges;
        for (const MentionToken &t : edited)
            ranges.append(t.range);
        EXPECT_EQ(ranges, c.expected) << c.edited.lower << "-" << c.edited.upper;
    }
}

TEST(ComposerMentionsTest, ContainmentOfAPosition)
{
    const QList<TextRange> ranges = {{2, 6}};
    EXPECT_EQ(ComposerMentions::rangeContaining(2, ranges), (TextRange{2, 6}));
    EXPECT_FALSE(ComposerMentions::rangeContaining(6, ranges));
    EXPECT_FALSE(ComposerMentions::rangeStrictlyContaining(2, ranges));
    EXPECT_EQ(ComposerMentions::rangeStrictlyContaining(3, ranges), (TextRange{2, 6}));
}

} // namespace
} // namespace nemba
