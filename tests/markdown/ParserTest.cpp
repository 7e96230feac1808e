/*
 * Checks short Markdown strings against expected text. The LaTeX cases compare the rewritten
 * source itself, while the rest parse the input and compare a one-line dump of the tree, such as
 * document(paragraph("x")). Two helpers sit between the tables and the parser, each switching on a
 * single rewriting option, so a wrong tree points to that rewrite or to plain parsing.
 */
#include "DocumentDump.h"
#include "LatexPreprocessor.h"
#include "MarkdownParser.h"
#include "MarkdownTree.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

// With each rule on, a row that comes out unchanged, such as cost $$5$$ now, is left alone by the
// matching itself and not because its rule is off.
const LatexMatchingRules kAll = MarkdownParseOption::allLatexRules();

// Block delimiters turn into a blockmath fence; inline ones stay in place and gain backticks
// around them. A $$ pair counts as a block only when nothing else shares its lines, and an empty
// \(\) is not a formula.
TEST(LatexPreprocessing, RewritesDelimiters)
{
    // Indentation is repeated on each emitted line, which keeps a fence inside its list item. In
    // the row with two leading spaces, " a " loses its trailing space and comes out as three
    // spaces and a: two of indent, one from the formula. CRLF becomes LF inside a fence but
    // survives outside it.
    const struct
    {
        // Commands are matched by whole name: \bigl goes but \bigcup stays, and \dots becomes
        // \ldots while \dotsb is kept. A quote mark after the formula's end is ordinary text and
        // stays.
        const char *input;
        const char *expected;
    } cases[] = {
        {"$$x^2$$", "```blockmath\nx^2\n```"},
        {"$$\nx^2\n$$", "```blockmath\nx^2\n```"},
        {"$$\r\nx^2\r\n$$", "```blockmath\nx^2\n```"},
        {"a\r\n$$x$$\r\nb", "a\r\n```blockmath\nx\n```\r\nb"},
        {"  $$ a $$  \nnext", "  ```blockmath\n   a\n  ```\nnext"},
        {"-  item\n   $$\n   x\n   $$", "-  item\n   ```blockmath\n   x\n   ```"},
        {"cost $$5$$ now", "cost $$5$$ now"},
        {"\\[ a \\]", "```blockmath\n a\n```"},
        {"see \\(a+b\\) here", "see `\\(a+b\\)` here"},
        {"a \\(x\\) b \\(y\\)", "a `\\(x\\)` b `\\(y\\)`"},
        {"\\(a\nb\\)", "`\\(a\nb\\)`"},
        {"\\(\\) no close", "\\(\\) no close"},
        {"$a$ stays", "$a$ stays"},
        {"```\n$$x$$\n```", "```\n```blockmath\nx\n```\n```"},
        {"$$\\dfrac{1}{2}$$", "```blockmath\n\\frac{1}{2}\n```"},
        {"\\(f'(x) \\bigl( \\boxed{x} \\bigcup \\bigg(\\)", "`\\(f^\\prime(x) ( {x} \\bigcup \\bigg(\\)`"},
        {"\\(a \\dotsb b \\dots \\Big) \\overrightarrows \\big\\|\\)", "`\\(a \\dotsb b \\ldots \\Big) \\overrightarrows \\|\\)`"},
        {"\\(a\\) f'", "`\\(a\\)` f'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LatexPreprocessor::preprocess(QString::fromUtf8(c.input), kAll), QString::fromUtf8(c.expected))
            << c.input;
    // Each rule governs its own delimiter, so enabling blockDollar alone leaves the bracket form
    // as written.
    EXPECT_EQ(LatexPreprocessor::preprocess(QStringLiteral("\\[ a \\]"), {LatexMatching::blockDollar}),
              QStringLiteral("\\[ a \\]"));
    EXPECT_EQ(LatexPreprocessor::preprocess(QStringLiteral("$$x$$ \\(y\\)"), {}), QStringLiteral("$$x$$ \\(y\\)"));
    // Each quote mark is replaced separately, so two give two ^\prime in a row. This call takes a
    // bare formula, without delimiters or rules.
    EXPECT_EQ(LatexPreprocessor::normalizeLatex(QStringLiteral("f''")), QStringLiteral("f^\\prime^\\prime"));
    EXPECT_EQ(latexMatchingFromRaw(QStringLiteral("blockDollar")), LatexMatching::blockDollar);
    // Raw names are case-sensitive; an unknown one gives a result that tests false.
    EXPECT_FALSE(latexMatchingFromRaw(QStringLiteral("BlockDollar")));
}

// Parses with only the repair of unfinished text enabled. The flag is written only if the caller
// passes a pointer.
QString speculative(const QString &markdown, bool *rewritten = nullptr)
{
    const auto result = MarkdownParserImpl().parseTextNow(markdown, {true, {}, false});
    if (rewritten)
        *rewritten = result.speculativeRewritten;
    return test::dumpTree(result.document.root());
}

// Only the last text leaf is repaired: in "a **b" followed by another paragraph, the asterisks
// stay literal. The earliest open marker wins, so "a **b *c" gives one strong holding "b *c". A
// half-arrived closer is dropped, as in "**bold*", and text inside a link is left alone.
TEST(PartialEmphasisRepair, ClosesTheLastLeaf)
{
    // In the table row, the parser pads the missing third cell with an empty one, and the repair
    // must still reach "**b" in the second.
    const struct
    {
        const char *input;
        const char *tree;
    } cases[] = {
        {"Some **bold", R"(document(paragraph("Some ", strong("bold"))))"},
        {"**bold", R"(document(paragraph(strong("bold"))))"},
        {"a __b", R"(document(paragraph("a ", strong("b"))))"},
        {"an *ital", R"(document(paragraph("an ", emphasis("ital"))))"},
        {"an _ital", R"(document(paragraph("an ", emphasis("ital"))))"},
        {"done **", R"(document(paragraph("done ", strong(""))))"},
        {"a **b *c", R"(document(paragraph("a ", strong("b *c"))))"},
        {"x * y", R"(document(paragraph("x ", emphasis(" y"))))"},
        {"snake_case", R"(document(paragraph("snake", emphasis("case"))))"},
        {"text **bold*", R"(document(paragraph("text ", strong("bold"))))"},
        {"**bold*", R"(document(paragraph(strong("bold"))))"},
        {"__bold_", R"(document(paragraph(strong("bold"))))"},
        {"***x*", R"(document(paragraph("**", emphasis("x"))))"},
        {"a **b\n\nplain", R"(document(paragraph("a **b"), paragraph("plain")))"},
        {"## Title **x", R"(document(heading("Title ", strong("x"))))"},
        {"| a | b | c |\n|---|---|---|\n| a | **b", R"(document(table(tableHead(tableCell("a"), tableCell("b"), tableCell("c")), tableRow(tableCell("a"), tableCell(strong("b")), tableCell))))"},
        {"[link **x](u)", R"(document(paragraph(link("link **x"))))"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(speculative(QString::fromUtf8(c.input)), QString::fromUtf8(c.tree)) << c.input;

    // Plain text without any marker also sets the flag, so true does not mean that a marker was
    // closed. Text ending in inline code or a fenced block leaves it false.
    bool rewritten = false;
    (void)speculative(QStringLiteral("word"), &rewritten);
    EXPECT_TRUE(rewritten);
    (void)speculative(QStringLiteral("a `code`"), &rewritten);
    EXPECT_FALSE(rewritten);
    (void)speculative(QStringLiteral("```\ncode\n```"), &rewritten);
    EXPECT_FALSE(rewritten);
    // Same input as the first row with the option off: the asterisks remain text.
    const auto off = MarkdownParserImpl().parseTextNow(QStringLiteral("Some **bold"), {false, {}, false});
    EXPECT_FALSE(off.speculativeRewritten);
    EXPECT_EQ(test::dumpTree(off.document.root()), QStringLiteral(R"(document(paragraph("Some **bold")))"));
}

// A line starting with a pipe may be a table head whose delimiter row has yet to arrive, so its
// paragraph is kept but emptied. Text reappears once a table is ruled out: with "| x" and "| y"
// below the head, all three lines show. A line without a leading pipe, or with inline markup in
// it, is never hidden.
TEST(PartialTableRepair, HidesAHeadLineWithoutDelimiterRow)
{
    const struct
    {
        const char *input;
        const char *tree;
    } cases[] = {
        {"| Name | Age |", "document(paragraph)"},
        {"| Name | Age |\n| --", "document(paragraph)"},
        {"|", "document(paragraph)"},
        {"Name | Age", R"(document(paragraph("Name | Age")))"},
        {"| **Name** | Age |", R"(document(paragraph("| ", strong("Name"), " | Age |")))"},
        {"| a | b |\n| x\n| y", R"(document(paragraph("| a | b |", softBreak, "| x", softBreak, "| y")))"},
        {"- | a |", "document(list(item(paragraph)))"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(speculative(QString::fromUtf8(c.input)), QString::fromUtf8(c.tree)) << c.input;
}

QString lifted(const QString &markdown)
{
    return test::dumpTree(MarkdownParserImpl().parseTextNow(markdown, {false, {}, true}).document.root());
}

// A top-level paragraph is split around each image that is its direct child, and no empty
// paragraph is left where an image starts or ends it. Images inside a link or a list item stay
// where they are.
TEST(ImageBlockRewriting, LiftsImagesOutOfTopLevelParagraphs)
{
    // Soft breaks stay with the text: "see", image, "more" on three lines gives a first paragraph
    // ending in a break and a last one starting with one.
    const struct
    {
        const char *input;
        const char *tree;
    } cases[] = {
        {"Look: ![a](x.png) nice", R"(document(paragraph("Look: "), paragraph(image("a")), paragraph(" nice")))"},
        {"![a](x.png)", R"(document(paragraph(image("a"))))"},
        {"![a](x.png)![b](y.png)", R"(document(paragraph(image("a")), paragraph(image("b"))))"},
        {"[![a](x.png)](p.html) t", R"(document(paragraph(link(image("a")), " t")))"},
        {"- see ![a](x.png) t", R"(document(list(item(paragraph("see ", image("a"), " t")))))"},
        {"see\n![a](x.png)\nmore", R"(document(paragraph("see", softBreak), paragraph(image("a")), paragraph(softBreak, "more")))"},
        {"a ![i](1.png)\n\n---\n\nb ![j](2.png)", R"(document(paragraph("a "), paragraph(image("i")), thematicBreak, paragraph("b "), paragraph(image("j"))))"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lifted(QString::fromUtf8(c.input)), QString::fromUtf8(c.tree)) << c.input;
    // Lifting is off in default options, so the image stays inline.
    EXPECT_EQ(test::dumpTree(MarkdownParserImpl().parseTextNow(QStringLiteral("a ![i](1.png)"), {}).document.root()),
              QStringLiteral(R"(document(paragraph("a ", image("i"))))"));
}

TEST(Parser, EmptyTextAndUntouchedTextWithoutRules)
{
    // A null string is valid input and gives a document node without children.
    EXPECT_EQ(test::dumpTree(MarkdownParserImpl().parseTextNow(QString(), {}).document.root()), QStringLiteral("document"));
    EXPECT_TRUE(test::parsed(QString()).renderables.empty());
    // Default options carry no LaTeX rules, so the dollars reach the tree as text, whereas quotes,
    // dashes and dots are still converted.
    EXPECT_EQ(test::dumpTree(MarkdownParserImpl().parseTextNow(QStringLiteral("$$x$$"), {}).document.root()),
              QStringLiteral(R"(document(paragraph("$$x$$")))"));
    // Smart punctuation.
    EXPECT_EQ(test::dumpTree(MarkdownParserImpl().parseTextNow(QStringLiteral("\"a\" -- b..."), {}).document.root()),
              QStringLiteral("document(paragraph(\"\u201Ca\u201D \u2013 b\u2026\"))"));
}

} // namespace
} // namespace nemba
