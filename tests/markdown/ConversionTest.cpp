/*
 * Turns Markdown strings into renderable documents and into plain text, and checks the results.
 * Documents come from `parsed`; a test then either compares their `dump` with a golden string, or
 * casts a block with `as` and reads the attributes at a character index. Plain text takes its own
 * path through `plainTextFromMarkdownNow`. The nesting tests build input thousands of levels deep,
 * and `probeNesting` measures how many list and quote levels remain against
 * `kMarkdownNestingLimit`. Tests share no mutable state, so their order doesn't matter.
 */
#include "Conversions.h"
#include "DocumentDump.h"
#include "MarkdownNesting.h"
#include "MarkdownPlainText.h"
#include "MarkdownTree.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

using test::dump;
using test::parsed;
using R = MarkdownRenderable;

// The pill test compares the link's query with the part after the question mark, in this order,
// and the plain text test expects the title `Src`. Change this string and those expectations
// together.
const char *const kCitation =
    "[9F742443](https://s.com/p?citationMarker=9F742443&citationTitle=Src&citationA11yValue=Source)";

TEST(BlockConversion, GoldenDumps)
{
    // The number opening a line is the block's id. A dropped block still uses one up: after
    // `<div>x</div>` the paragraph has id 1. Inside a list item the id is the child's index
    // repeated, three times in an outer list and two more for each list below. In `- a` with `- b`
    // under it, a is 0-0-0, the inner list 1-1-1 and b 0-0-0-0-0. The item's own index is not part
    // of it, so the first paragraphs of sibling items share 0-0-0.
    const struct
    {
        // Several inputs differ in one detail on purpose. The fence word `blockmath` gives a
        // formula but `BlockMath` a code block, so case counts. `[x]` becomes a checkbox in a
        // bullet list, while in a numbered list the mark is removed and no checkbox is set. A
        // bullet list under a numbered one starts again at level 0.
        const char *markdown;
        // A real newline separates the lines of the dump; a backslash followed by n is a newline
        // inside a block's text, as `dump` escapes it.
        const char *dump;
    } cases[] = {
        {"# Title\n\nBody *it* **b** ***bi*** ~~s~~", "0 h1 Title\n1 paragraph Body {I:it} {B:b} {BI:bi} {strike:s}"},
        {"###### six", "0 h6 six"},
        {"<div>x</div>\n\npara", "1 paragraph para"},
        {"<div>only</div>", ""},
        {"```blockmath\nx^2\n```\n\n```BlockMath\ny\n```\n\n    indented", "0 latex x^2\\n\n1 code[BlockMath] y\\n\n2 code[-] indented\\n"},
        {"$$\na+b\n$$", "0 latex a+b\\n"},
        {"> a\n>\n> > b\n>\n> - list", "0 quote [\"a\", [\"b\"]]"},
        {"> - only", "0 quote []"},
        {"- **Lead** rest\n- plain **late**\n\n  **second**", "0 unordered level=0\n  item bold\n    0-0-0 paragraph {B:Lead} rest\n  item\n    0-0-0 paragraph plain {B:late}\n    1-1-1 paragraph {B:second}"},
        {"1. [x] done\n\n- [x] done\n- [ ] todo", "0 ordered\n  item\n    0-0-0 paragraph done\n1 unordered level=0\n  item [x]\n    0-0-0 paragraph done\n  item [ ]\n    0-0-0 paragraph todo"},
        {"- a\n  - b\n    - c\n1. n\n   - d", "0 unordered level=0\n  item\n    0-0-0 paragraph a\n    1-1-1 unordered level=1\n      item\n        0-0-0-0-0 paragraph b\n        1-1-1-1-1 unordered level=2\n          item\n            0-0-0-0-0-0-0 paragraph c\n1 ordered\n  item\n    0-0-0 paragraph n\n    1-1-1 unordered level=0\n      item\n        0-0-0-0-0 paragraph d"},
        {"| x | *y* |\n|---|---|\n| 1 | [l](https://a.b) |", "0 table {B:x} | {BI:y}\n  1 | {link=https://a.b:l}"},
        {"a `code` b\nc\\\nd", "0 paragraph a {mono,code:code} b\\nc\\nd"},
        {"x \\(y^2\\) z", "0 paragraph x {nofont,attachment=public.data:\uFFFC} z"},
        {"a <b>bold</b> ![img](x.png) [t](<a|b>)", "0 paragraph a bold  t"},
        {"---\n\ntext", "0 break\n1 paragraph text"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dump(parsed(QString::fromUtf8(c.markdown))), QString::fromUtf8(c.dump)) << c.markdown;
}

TEST(BlockConversion, IdsAreStableAcrossGrowth)
{
    // Ids come from position, so appending a block must leave the blocks before it equal in id and
    // content. The list is the last block of the first text, which makes it the one most exposed
    // to the added paragraph.
    const auto first = parsed(QStringLiteral("para\n\n- a\n- b"));
    const auto second = parsed(QStringLiteral("para\n\n- a\n- b\n\nmore text"));
    EXPECT_EQ(first, parsed(QStringLiteral("para\n\n- a\n- b")));
    // Stops the test before the indexing below, which is unchecked and needs three blocks.
    ASSERT_EQ(second.renderables.size(), 3u);
    EXPECT_EQ(second.renderables[0], first.renderables[0]);
    EXPECT_EQ(second.renderables[1], first.renderables[1]);
    EXPECT_EQ(second.renderables[2].id(), QStringLiteral("2"));
}

TEST(BlockConversion, ImagesAndTables)
{
    const auto images = MarkdownRenderConfig::defaultValue().withImageConfig(
        {true, {ImageConfig::ImageType::remote()}, true});
    // Emphasis in the alt text is flattened: `alt *x*` becomes `alt x`.
    EXPECT_EQ(dump(parsed(QStringLiteral("![alt *x*](https://i.org/a.png)"), images)),
              QStringLiteral("0 image https://i.org/a.png alt=alt x"));
    // An image in the middle of a paragraph splits it into three blocks with ids 0, 1 and 2, and
    // the spaces next to the image stay with the text. The http address leaves the image without a
    // source, but its alt text remains.
    EXPECT_EQ(dump(parsed(QStringLiteral("see ![a](http://i.org/a.png) end"), images)),
              QStringLiteral("0 paragraph see \n1 image none alt=a\n2 paragraph  end"));
    // Under the default config the image disappears while its paragraph stays, so the expected
    // line ends with the space after the block's name.
    EXPECT_EQ(dump(parsed(QStringLiteral("![a](https://i.org/a.png)"))), QStringLiteral("0 paragraph "));

    const auto doc = parsed(QStringLiteral("| a | b |\n|:--|--:|\n| 1 |\n| 2 | 3 | 4 |"));
    const auto *table = doc.renderables.at(0).as<R::Table>();
    // `as` gives a null pointer for a block of another kind, so this has to hold before the rows
    // and headers are read.
    ASSERT_TRUE(table);
    // cmark-gfm pads and truncates rows to the head's width.
    EXPECT_EQ(table->rows.size(), 2u);
    // The raw Markdown is written anew from the table, not copied from the input: the delimiter
    // row gains spaces, the short row an empty cell, and the surplus 4 is gone.
    EXPECT_EQ(table->rawMarkdown, QStringLiteral("| a | b |\n| :-- | --: |\n| 1 |  |\n| 2 | 3 |\n"));
    const auto header = table->headers.at(0).attributesAt(0);
    // A header cell has the bold face but leaves colour and kerning unset, unlike a paragraph,
    // whose runs carry both.
    EXPECT_EQ(header.font, MarkdownRenderConfig::defaultValue().tableStyle.textFonts.bold);
    EXPECT_FALSE(header.foregroundColor);
    EXPECT_FALSE(header.kern);

    // A link in a cell is the link's colour at the cell's size, not the paragraph's larger link font.
    const auto config = MarkdownRenderConfig::defaultValue();
    const auto linked = parsed(QStringLiteral("| a |\n|---|\n| [site](https://a.b) |"));
    // `linked` needs a name of its own because `as` returns a pointer, which must not outlive the
    // document.
    const auto cell = linked.renderables.at(0).as<R::Table>()->rows.at(0).at(0).attributesAt(0);
    ASSERT_TRUE(cell.link);
    ASSERT_TRUE(cell.font);
    // Guards the next check: if the two default sizes were equal, it would pass even with the
    // link's font in the cell.
    EXPECT_NE(config.tableStyle.textFonts.normal.pixelSize, config.inlineStyle.linkTextFont.pixelSize) << "a case that shows it";
    EXPECT_DOUBLE_EQ(cell.font->pixelSize, config.tableStyle.textFonts.normal.pixelSize);
    EXPECT_EQ(cell.foregroundColor, config.inlineStyle.linkTextColor);
}

TEST(InlineConversion, AttributeRules)
{
    const auto config = MarkdownRenderConfig::defaultValue();
    // Returns the content by value, since the document it is read from ends with the lambda. The
    // first block must be a paragraph; the cast is not checked.
    const auto paragraph = [&](const char *markdown, const MarkdownRenderConfig &c) {
        const auto doc = parsed(QString::fromUtf8(markdown), c);
        return doc.renderables.at(0).as<R::Paragraph>()->content;
    };
    const auto body = config.paragraphStyle.textFonts;

    // Block attributes.
    const auto plain = paragraph("x", config).attributesAt(0);
    EXPECT_EQ(plain.font, body.normal);
    EXPECT_EQ(plain.textFonts, body);
    // Kerning is present and zero here, which is not the same as the unset kerning of a table
    // header.
    EXPECT_EQ(plain.kern, 0.0);
    EXPECT_EQ(plain.foregroundColor, config.paragraphStyle.textColor);

    // A style without an italic face leaves emphasis without a font.
    auto noItalic = body;
    noItalic.italic.reset();
    const auto bare = paragraph("*x*", config.withParagraphStyle({noItalic, config.paragraphStyle.textColor}));
    // The font stays unset; the normal face does not step in for the missing italic one.
    EXPECT_FALSE(bare.attributesAt(0).font);

    // Emphasis inside a link uses the block's italic face.
    const auto link = paragraph("[a *b*](https://x.y)", config);
    // The text is `a b`, so index 0 is the plain part of the link and index 2 the emphasised one.
    EXPECT_EQ(link.attributesAt(0).font, config.inlineStyle.linkTextFont);
    EXPECT_EQ(link.attributesAt(2).font, body.italic);
    EXPECT_EQ(link.attributesAt(0).underlineStyle, 0);

    // Inline code: underline pattern bit 256 and the code colours.
    const auto code = paragraph("`c`", config).attributesAt(0);
    EXPECT_EQ(code.underlineStyle, 256);
    EXPECT_EQ(code.backgroundColor, config.inlineStyle.codeBackgroundColor);
    EXPECT_EQ(code.kern, 0.0);

    // Inline math payload.
    const auto heading = parsed(QStringLiteral("# t \\(x^2\\)")).renderables.at(0).as<R::Heading>()->content;
    // The text is `t`, a space and the placeholder character, so the formula's attachment sits at
    // index 2.
    const auto attachment = heading.attributesAt(2).attachment;
    ASSERT_TRUE(attachment);
    const auto payload = decodeJson<LatexAttachmentData>(attachment->contents);
    EXPECT_EQ(payload.latex, QStringLiteral("x^2"));
    EXPECT_EQ(payload.fontSize, 28);
    // The formula takes the paragraph style's text colour although it stands in a heading. The
    // strikethrough below is compared with the heading's colour instead.
    EXPECT_EQ(payload.lightTextColor, hexString(config.paragraphStyle.textColor.resolved(AppAppearance::light), false));
    // Inside a code span `\(` opens no formula and stays as typed.
    EXPECT_EQ(paragraph("`\\(`", config).string(), QStringLiteral("\\("));

    // Strikethrough in a heading takes the heading colour.
    const auto struck = parsed(QStringLiteral("## ~~s~~")).renderables.at(0).as<R::Heading>()->content.attributesAt(0);
    EXPECT_EQ(struck.strikethroughColor, config.headingStyle.textColor);

    // A list item's opening strong run gets the bold colour; later ones do not.
    const auto listDocument = parsed(QStringLiteral("- **a** **b**"));
    const auto *items = listDocument.renderables.at(0).as<R::UnorderedList>();
    const auto &content = items->items.at(0).children.at(0).as<R::Paragraph>()->content;
    EXPECT_EQ(content.attributesAt(0).foregroundColor, config.inlineStyle.boldTextColor);
    // Index 1 is the space between the two strong runs, so index 2 is the second one, back in the
    // paragraph's colour.
    EXPECT_EQ(content.attributesAt(2).foregroundColor, config.paragraphStyle.textColor);
}

TEST(InlineConversion, CitationsBecomePills)
{
    const auto config = MarkdownRenderConfig::defaultValue();
    const auto doc = parsed(QStringLiteral("See ") + QString::fromUtf8(kCitation) + QStringLiteral(" now"));
    const auto &content = doc.renderables.at(0).as<R::Paragraph>()->content;
    // The whole link, label included, shrinks to one placeholder character. `See ` takes indexes 0
    // to 3, which puts the pill at 4.
    EXPECT_EQ(content.string(), QStringLiteral("See \uFFFC now"));
    const auto pill = content.attributesAt(4);
    ASSERT_TRUE(pill.attachment);
    EXPECT_EQ(pill.attachment->fileType, QStringLiteral("public.url"));
    EXPECT_EQ(pill.link->query(), QStringLiteral("citationMarker=9F742443&citationTitle=Src&citationA11yValue=Source"));
    EXPECT_EQ(pill.baselineOffset, config.paragraphStyle.textFonts.normal.descender());
    // The descender is negative, so this offset moves the pill below the baseline.
    EXPECT_LT(*pill.baselineOffset, 0);
    EXPECT_FALSE(pill.font);
    const auto attachment = InlineCitationAttachment::from(*pill.attachment);
    ASSERT_TRUE(attachment && attachment->citationData());
    EXPECT_EQ(attachment->citationData()->title, QStringLiteral("Src"));

    // Nested in strong text: an attachment without attributes.
    const auto nested = parsed(QStringLiteral("**") + QString::fromUtf8(kCitation) + QStringLiteral("**"));
    const auto nestedPill = nested.renderables.at(0).as<R::Paragraph>()->content.attributesAt(0);
    EXPECT_TRUE(nestedPill.attachment);
    EXPECT_FALSE(nestedPill.link);

    // Unreadable citations are dropped; disabled pills leave ordinary links.
    EXPECT_EQ(dump(parsed(QStringLiteral("a [9F742443](https://s.com/?citationMarker=9F742443) b"))),
              QStringLiteral("0 paragraph a  b"));
    auto disabled = config;
    disabled.citationConfig.isEnabled = false;
    EXPECT_EQ(parsed(QString::fromUtf8(kCitation), disabled).renderables.at(0).as<R::Paragraph>()->content.string(),
              QStringLiteral("9F742443"));
    // Two separate parses must compare equal, attachments included, so nothing that differs from
    // parse to parse may count in the comparison.
    EXPECT_EQ(parsed(QString::fromUtf8(kCitation), config), parsed(QString::fromUtf8(kCitation), config));
}

TEST(PlainText, OfMarkdown)
{
    const CitationCoder coder;
    // With `excluding` set, headings are left out, as the second check shows.
    const auto plain = [&](const char *markdown, bool excluding = false) {
        return plainTextFromMarkdownNow(QString::fromUtf8(markdown), excluding, coder);
    };
    EXPECT_EQ(plain("# Title\n\nBody"), QStringLiteral("Title\n\nBody"));
    EXPECT_EQ(plain("# Title\n\nBody", true), QStringLiteral("Body"));
    // Items are numbered from 1 whatever number the source starts with.
    EXPECT_EQ(plain("3. a\n4. b"), QStringLiteral("1. a\n2. b"));
    EXPECT_EQ(plain("- a\n- b"), QStringLiteral("\u2022 a\n\u2022 b"));
    EXPECT_EQ(plain("| A | B |\n|---|---|\n| 1 | 2 |"), QStringLiteral("A\tB\t\n1\t2"));
    EXPECT_EQ(plain("[](https://x.y)"), QStringLiteral("https://x.y"));
    // Without `citationMarker` the link is an ordinary one and gives its label; the full citation
    // below gives its title.
    EXPECT_EQ(plain("[9F742443](https://x.y/?citationTitle=T&citationA11yValue=A)"), QStringLiteral("9F742443"));
    EXPECT_EQ(plain(kCitation), QStringLiteral("Src"));
    // A hard break becomes a newline and a soft one a space, whereas the renderable document keeps
    // both as newlines.
    EXPECT_EQ(plain("a\\\nb\nc"), QStringLiteral("a\nb c"));
    EXPECT_EQ(plain("![alt text](x.png)"), QStringLiteral("alt text"));
    EXPECT_EQ(plain("---\n\n`c` \\(x\\)"), QStringLiteral("---\n\nc \\(x\\)"));
    EXPECT_EQ(plain("1. a\n   1. b\n   2. [](https://x.y)\n2. c"),
              QStringLiteral("1. a1. b\n2. https://x.y\n\n2. c"));
}

// Levels of list and quote from a block down its last children, and the text
// found at the bottom.
struct NestingProbe
{
    // Lists and quotes add to the same count.
    int levels = 0;
    // Stays empty if the path ends in an item or a quote without children.
    QString deepestText;
};

// Walks down in a loop instead of recursing and follows the last child at each level, which is
// enough for input that forms a single chain. For `- 1. deep` it counts the bullet list, then the
// numbered one, and returns 2 with the text `deep`.
NestingProbe probeNesting(const MarkdownRenderable &top)
{
    NestingProbe probe;
    const MarkdownRenderable *block = &top;
    while (block) {
        // Null means the block is no list.
        const std::vector<MarkdownListItem> *items = nullptr;
        if (const auto *list = block->as<R::UnorderedList>())
            items = &list->items;
        else if (const auto *list = block->as<R::OrderedList>())
            items = &list->items;
        if (items) {
            ++probe.levels;
            // A null block ends the loop, so an empty list or item gives the levels counted so far
            // and no text.
            block = items->empty() || items->back().children.empty() ? nullptr : &items->back().children.back();
            continue;
        }
        if (const auto *quote = block->as<R::BlockQuote>()) {
            const BlockQuoteType *level = &quote->item.quoteType;
            // A quote holds a tree of its own type rather than blocks, so it needs this second
            // loop. `get_if` gives null once the level holds text.
            while (const auto *children = std::get_if<std::vector<BlockQuoteType>>(&level->value)) {
                ++probe.levels;
                if (children->empty())
                    return probe;
                level = &children->back();
            }
            probe.deepestText = std::get<QString>(level->value);
            return probe;
        }
        probe.deepestText = block->plainText().value_or(QString());
        return probe;
    }
    return probe;
}

QString repeated(const char *part, int times)
{
    return QString::fromUtf8(part).repeated(times);
}

TEST(DeepNesting, ListsAndQuotesStopAtTheLimitAndKeepTheirText)
{
    const struct
    {
        // Names the case in failure messages, where the input itself would be thousands of
        // characters long.
        const char *name;
        // Each input is a single line with 2500 levels or more; `- 1. ` repeated 1250 times opens
        // two per repetition. The mixed cases show that lists and quotes draw on one limit: quotes
        // after 20 lists get only what those leave over.
        QString markdown;
    } cases[] = {
        {"quotes", repeated("> ", 2500) + QStringLiteral("deep")},
        {"lists", repeated("- ", 2500) + QStringLiteral("deep")},
        {"ordered lists", repeated("1. ", 2500) + QStringLiteral("deep")},
        {"lists then quotes", repeated("- ", 1250) + repeated("> ", 1250) + QStringLiteral("deep")},
        {"a few lists then quotes", repeated("- ", 20) + repeated("> ", 2500) + QStringLiteral("deep")},
        {"bullets and numbers", repeated("- 1. ", 1250) + QStringLiteral("deep")},
    };
    for (const auto &c : cases) {
        const auto document = parsed(c.markdown);
        // What lies beyond the limit must not spill out as further top-level blocks. A failure
        // here ends the whole test, so later cases don't run.
        ASSERT_EQ(document.renderables.size(), 1u) << c.name;
        const NestingProbe probe = probeNesting(document.renderables[0]);
        EXPECT_EQ(probe.levels, kMarkdownNestingLimit) << c.name;
        // Content past the limit loses its nesting but not its text, which lands in the deepest
        // level kept.
        EXPECT_EQ(probe.deepestText, QStringLiteral("deep")) << c.name;
        EXPECT_TRUE(plainTextFromMarkdownNow(c.markdown, false, CitationCoder()).endsWith(QStringLiteral("deep")))
            << c.name;
    }
    // Below the limit nothing changes.
    const auto shallow = parsed(repeated("- ", kMarkdownNestingLimit) + QStringLiteral("deep"));
    // This input is exactly at the limit, the last depth at which every level survives.
    EXPECT_EQ(probeNesting(shallow.renderables.at(0)).levels, kMarkdownNestingLimit);
    EXPECT_EQ(probeNesting(shallow.renderables.at(0)).deepestText, QStringLiteral("deep"));
}

TEST(DeepNesting, InlineSpansStopAtTheLimitAndKeepTheirText)
{
    // Runs of delimiters nest one strong span per pair.
    for (const QString &markdown : {repeated("*", 40000) + QStringLiteral("deep") + repeated("*", 40000),
                                    repeated("~~*", 2000) + QStringLiteral("deep") + repeated("*~~", 2000)}) {
        // The first input holds 20000 pairs on each side, the second 2000 strikethroughs and 2000
        // emphases.
        const auto document = parsed(markdown);
        ASSERT_EQ(document.renderables.size(), 1u) << markdown.left(12).toStdString();
        const auto *paragraph = document.renderables[0].as<R::Paragraph>();
        ASSERT_TRUE(paragraph) << markdown.left(12).toStdString();
        // Only the inner text is required; which delimiters remain around it is left open.
        EXPECT_TRUE(paragraph->content.string().contains(QStringLiteral("deep"))) << markdown.left(12).toStdString();
        EXPECT_TRUE(plainTextFromMarkdownNow(markdown, false, CitationCoder()).contains(QStringLiteral("deep")));
    }
}

TEST(DeepNesting, FormulasNestedTooDeepAreShownAsTheirSource)
{
    // Depth 2 gives `\frac{\frac{1}{2}}{2}`, so `depth` is the number of groups open around the 1.
    const auto fractions = [](int depth) {
        return repeated("\\frac{", depth) + QStringLiteral("1") + repeated("}{2}", depth);
    };
    const QString deep = fractions(2000);
    const auto block = parsed(QStringLiteral("$$\n") + deep + QStringLiteral("\n$$"));
    ASSERT_EQ(block.renderables.size(), 1u);
    const auto *code = block.renderables[0].as<R::CodeBlock>();
    ASSERT_TRUE(code);
    // Trimmed because a block's content ends with a newline that `deep` lacks.
    EXPECT_EQ(code->code.trimmed(), deep);
    const auto inlined = parsed(QStringLiteral("x \\(") + deep + QStringLiteral("\\) y"));
    const auto *paragraph = inlined.renderables.at(0).as<R::Paragraph>();
    ASSERT_TRUE(paragraph);
    EXPECT_TRUE(paragraph->content.string().contains(deep));
    // No placeholder character means no formula was attached, so the source is shown in its place.
    EXPECT_FALSE(paragraph->content.string().contains(QChar(0xFFFC)));
    // Groups of every kind count; a formula within the limit is still typeset.
    const auto displayed = [](const QString &formula) {
        // Returns a copy of the block, as the document is a temporary.
        return parsed(QStringLiteral("$$\n") + formula + QStringLiteral("\n$$")).renderables.at(0);
    };
    // One level too many, to pin the boundary together with the formulas at exactly the limit
    // below.
    const int over = kMarkdownNestingLimit + 1;
    for (const QString &formula :
         {fractions(over), repeated("\\left(", over) + QStringLiteral("x") + repeated("\\right)", over),
          repeated("\\begin{matrix}", over) + repeated("\\end{matrix}", over)})
        EXPECT_TRUE(displayed(formula).as<R::CodeBlock>()) << formula.left(20).toStdString();
    // The last formula has escaped braces that never close; they open no group and must not turn
    // it into source.
    for (const QString &formula : {fractions(kMarkdownNestingLimit),
                                   repeated("\\begin{matrix}", kMarkdownNestingLimit)
                                       + repeated("\\end{matrix}", kMarkdownNestingLimit),
                                   QStringLiteral("\\{\\{\\{") + repeated("{", 10) + repeated("}", 10)})
        EXPECT_TRUE(displayed(formula).as<R::Latex>()) << formula.left(20).toStdString();
}

} // namespace
} // namespace nemba
