#include "DocumentDump.h"
#include "StreamingDocumentParser.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <random>
#include <set>

namespace nemba {
namespace {

// Fences, lists, quotes, tables, setext lines, HTML, LaTeX that closes
// blocks later, images, CRLF lines, and a table split off a paragraph.
const char *const kCorpus =
    "# Heading\n"
    "\n"
    "Intro with *emphasis*, `code` and ![pic](https://img.example/a.png) inline.\n"
    "\n"
    "Setext title\n"
    "============\n"
    "\n"
    "- one\n"
    "- two\n"
    "  - nested **bold**\n"
    "\n"
    "1. first\n"
    "2. second\n"
    "\n"
    "> quoted\n"
    "> > deeper\n"
    "\n"
    "```swift\n"
    "let x = 1\n"
    "\n"
    "print(x)\n"
    "```\n"
    "\n"
    "<div>\n"
    "html block\n"
    "</div>\n"
    "\n"
    "$$\n"
    "\\dfrac{a}{b}\n"
    "\n"
    "still math\n"
    "$$\n"
    "\n"
    "para line\r\n"
    "second line\r\n"
    "| h1 | h2 |\n"
    "|----|----|\n"
    "| c1 | c2 |\n"
    "\n"
    "text \\(x\\) and ![a](https://img.example/b.png)![b](https://img.example/c.png)\n"
    "#not heading\n"
    "Sub\n"
    "---\n"
    "    indented code\n"
    "\n"
    "***\n"
    "end";

MarkdownRenderConfig imagesOn()
{
    return MarkdownRenderConfig::defaultValue().withImageConfig({true, {ImageConfig::ImageType::remote()}, true});
}

void expectEveryPrefixMatches(const QString &corpus, const MarkdownRenderConfig &config, int *incremental)
{
    StreamingDocumentParser streaming(config);
    MarkdownParserImpl full;
    for (qsizetype length = 0; length <= corpus.size(); ++length) {
        const QString prefix = corpus.left(length);
        const RenderableDocument streamed = streaming.parse(prefix);
        const RenderableDocument expected = full.parseNow(prefix, config);
        ASSERT_EQ(test::dump(streamed), test::dump(expected)) << "prefix length " << length;
        ASSERT_EQ(streamed, expected) << "prefix length " << length;
        if (streaming.lastParseWasIncremental())
            ++*incremental;
    }
}

TEST(StreamingParser, EveryPrefixEqualsAFullParse)
{
    const QString corpus = QString::fromUtf8(kCorpus);
    int incremental = 0;
    expectEveryPrefixMatches(corpus, imagesOn(), &incremental);
    EXPECT_GT(incremental, corpus.size() / 2);
    incremental = 0;
    expectEveryPrefixMatches(corpus, MarkdownRenderConfig::defaultValue(), &incremental);
}

TEST(StreamingParser, LateReferenceDefinitionAndEditsFallBackToFullParse)
{
    const QString start = QStringLiteral("See [link][ref] here.\n\nMore text\n\n");
    int incremental = 0;
    expectEveryPrefixMatches(start + QStringLiteral("[ref]: https://example.com\n\nafter"), MarkdownRenderConfig::defaultValue(),
                             &incremental);

    StreamingDocumentParser streaming(MarkdownRenderConfig::defaultValue());
    (void)streaming.parse(QStringLiteral("a\n\nb\n\nc"));
    // A changed earlier block: the text is not an extension of the last one.
    const auto edited = streaming.parse(QStringLiteral("x\n\nb\n\nc d"));
    EXPECT_FALSE(streaming.lastParseWasIncremental());
    EXPECT_EQ(edited, MarkdownParserImpl().parseNow(QStringLiteral("x\n\nb\n\nc d"), MarkdownRenderConfig::defaultValue()));
    (void)streaming.parse(QStringLiteral("x\n\nb\n\nc de"));
    EXPECT_TRUE(streaming.lastParseWasIncremental());
}

TEST(StreamingParser, SettledBlocksAreSharedWithTheNextSnapshot)
{
    StreamingDocumentParser streaming(MarkdownRenderConfig::defaultValue());
    const RenderableDocument before = streaming.parse(QStringLiteral("# Title\n\nFirst paragraph.\n\nSecond"));
    const RenderableDocument after = streaming.parse(QStringLiteral("# Title\n\nFirst paragraph.\n\nSecond and more"));
    ASSERT_TRUE(streaming.lastParseWasIncremental());
    ASSERT_EQ(after.renderables.size(), 3u);
    // The views compare blocks after every snapshot: settled ones cost a pointer each.
    EXPECT_EQ(&before.renderables[0].value(), &after.renderables[0].value());
    EXPECT_EQ(&before.renderables[1].value(), &after.renderables[1].value());
    EXPECT_NE(before.renderables[2], after.renderables[2]);
}

// A reply of many blocks: every snapshot equals a fresh parse, and one that
// goes on from the last shares its settled blocks in whole chunks, so that
// copying or comparing it costs its newest blocks only. A reference
// definition arriving late, and an earlier edit, start afresh.
TEST(StreamingParser, ALongReplySharesItsSettledRunsWithTheNextSnapshot)
{
    QStringList parts;
    for (int i = 0; i < 45; ++i)
        parts.append(QString::fromUtf8(kCorpus));
    const QString reply = parts.join(QStringLiteral("\n\n"));
    const MarkdownRenderConfig config = imagesOn();
    StreamingDocumentParser streaming(config);
    std::mt19937 random(1060);
    RenderableDocument previous;
    int sharing = 0;
    const auto parseAndCheck = [&](const QString &text) {
        const RenderableDocument document = streaming.parse(text);
        const RenderableDocument expected = MarkdownParserImpl().parseNow(text, config);
        EXPECT_EQ(test::dump(document), test::dump(expected)) << "length " << text.size();
        EXPECT_EQ(document, expected) << "length " << text.size();
        return document;
    };
    for (qsizetype length = 0; length < reply.size();) {
        length = std::min(reply.size(), length + 1 + qsizetype(random() % 600));
        const RenderableDocument document = parseAndCheck(reply.left(length));
        const RenderableBlocks &blocks = document.renderables;
        if (streaming.lastParseWasIncremental()) {
            // All of the last snapshot but its newest blocks, a chunk's worth
            // at most, sits in chunks this one holds too.
            const qsizetype shared = blocks.sharedStart(previous.renderables);
            EXPECT_GE(shared, previous.renderables.size() - (RenderableBlocks::kChunkSize + 8)) << "length " << length;
            sharing += shared > 0 ? 1 : 0;
        }
        previous = document;
    }
    ASSERT_GT(previous.renderables.size(), 8 * RenderableBlocks::kChunkSize);
    EXPECT_GT(sharing, 20);

    (void)parseAndCheck(reply + QStringLiteral("\n\nSee [it][ref].\n\n[ref]: https://example.com/ref\n"));
    EXPECT_FALSE(streaming.lastParseWasIncremental());
    const QString edited = QStringLiteral("Changed") + reply.sliced(1);
    (void)parseAndCheck(edited);
    const RenderableDocument whole = parseAndCheck(edited + QStringLiteral("\n\nmore"));
    EXPECT_TRUE(streaming.lastParseWasIncremental());

    // A paragraph put in halfway: the blocks before it keep their chunks,
    // those after it are made again, and the next snapshot goes on from there.
    const qsizetype middle = edited.indexOf(QStringLiteral("\n\n# Heading"), edited.size() / 2) + 2;
    const QString rewritten = edited.first(middle) + QStringLiteral("Put in later.\n\n") + edited.sliced(middle);
    const RenderableDocument inserted = parseAndCheck(rewritten);
    EXPECT_TRUE(streaming.lastParseWasIncremental());
    const qsizetype before = MarkdownParserImpl().parseNow(edited.first(middle), config).renderables.size();
    const qsizetype kept = inserted.renderables.sharedStart(whole.renderables);
    EXPECT_GT(kept, before - RenderableBlocks::kChunkSize);
    EXPECT_LE(kept, before);
    (void)parseAndCheck(rewritten + QStringLiteral("\n\nmore"));
}

// Formulas whose closing delimiter comes much later, an opener that never
// closes, nested rewrites and mixed line breaks: streamed in pieces cut at
// random places (a fixed seed), every snapshot equals a fresh parse, and
// most of the text is not pre-processed again.
TEST(StreamingParser, SnapshotsCutAtRandomPlacesEqualAFreshParse)
{
    const QString corpus = QStringLiteral(
        "Intro \\(a +\nb\\) and more.\n\n"
        "$$\nx = 1\n\nstill the formula after a blank line\n$$\n\n"
        "- item with \\[ y \\] inside\n  $$\n  z\n  $$\n\n"
        "$$\n\\[ nested \\]\n$$\n\n"
        "Costs $$ 5 $$ and \\( open\r\nacross a CRLF \\)\r\n\r\n"
        "```python\nx = '$$'\n```\n\n"
        "> quote \\(q\\)\n> $$ lazy\n\n"
        "$$ a formula on one line $$\n\n"
        "\\[\n\\frac{1}{2}\n\\]\n\n"
        "Text with $$ that never closes\n\nand paragraphs after it\n\n"
        "- list\n- more\n\n# Heading \\(h\\)\n\nend");
    const MarkdownRenderConfig config = MarkdownRenderConfig::defaultValue();
    std::mt19937 random(106);
    for (int round = 0; round < 6; ++round) {
        StreamingDocumentParser streaming(config);
        qsizetype length = 0;
        while (length < corpus.size()) {
            length = std::min(corpus.size(), length + 1 + qsizetype(random() % 12));
            const QString prefix = corpus.left(length);
            ASSERT_EQ(test::dump(streaming.parse(prefix)), test::dump(MarkdownParserImpl().parseNow(prefix, config)))
                << "round " << round << ", prefix length " << length;
        }
    }

    // Settled text is not pre-processed again; an open formula holds the
    // settled start before it.
    StreamingDocumentParser streaming(config);
    const QString settled = QStringLiteral("$$\nx\n$$\n\nA paragraph.\n\n");
    (void)streaming.parse(settled + QStringLiteral("$$\nopen"));
    (void)streaming.parse(settled + QStringLiteral("$$\nopen formula\n\nstill"));
    EXPECT_EQ(streaming.lastPreprocessedFrom(), settled.size());
    const QString closed = settled + QStringLiteral("$$\nopen formula\n\nstill\n$$\n\nafter\n\n");
    (void)streaming.parse(closed);
    (void)streaming.parse(closed + QStringLiteral("more"));
    EXPECT_EQ(streaming.lastPreprocessedFrom(), closed.size());
    // An earlier edit starts afresh.
    const QString edited = QStringLiteral("$$\ny\n$$") + closed.sliced(7) + QStringLiteral("more");
    EXPECT_EQ(test::dump(streaming.parse(edited)), test::dump(MarkdownParserImpl().parseNow(edited, config)));
    EXPECT_EQ(streaming.lastPreprocessedFrom(), 0);
}

// A table streamed in pieces cut mid-row, mid-cell and mid-link: each
// snapshot equals a whole parse, and holds the rows the last one had
// complete as the very same values, so that the views find the new rows
// by comparing chunks and the last snapshot costs its own rows only.
TEST(StreamingParser, AGrowingTableSharesTheRowsOfTheLastSnapshot)
{
    QString table = QStringLiteral("| a | b | c |\n|---|---|---|\n");
    for (int row = 0; row < 150; ++row)
        table += QStringLiteral("| > [**r%1**](https://example.com/%1) | *q* %1 | ~~s~~ |\n").arg(row);
    const QString text = QStringLiteral("Intro.\n\n") + table + QStringLiteral("\nAfter it.\n");
    const MarkdownRenderConfig config = MarkdownRenderConfig::defaultValue();
    const auto tableOf = [](const RenderableDocument &document) -> const MarkdownRenderable::Table * {
        return document.renderables.size() > 1 ? document.renderables.at(1).as<MarkdownRenderable::Table>() : nullptr;
    };
    // Cuts at every kind of place, then at random ones (a fixed seed).
    std::vector<qsizetype> cuts;
    for (const QString &end : {QStringLiteral("| > [**r7"), QStringLiteral("](https://exam"), QStringLiteral("r40**]"),
                               QStringLiteral("| *q* 41 |"), QStringLiteral("~~s~~ |\n| > [")})
        cuts.push_back(text.indexOf(end, cuts.empty() ? 0 : cuts.back()) + end.size());
    std::mt19937 random(150);
    while (cuts.back() < text.size())
        cuts.push_back(std::min(text.size(), cuts.back() + 1 + qsizetype(random() % 300)));
    StreamingDocumentParser streaming(config);
    RenderableDocument last;
    int sharedSnapshots = 0;
    for (const qsizetype cut : cuts) {
        const QString prefix = text.first(cut);
        const RenderableDocument document = streaming.parse(prefix);
        const RenderableDocument whole = MarkdownParserImpl().parseNow(prefix, config);
        ASSERT_EQ(test::dump(document), test::dump(whole)) << "cut at " << cut;
        ASSERT_EQ(document, whole) << "cut at " << cut;
        const auto *before = tableOf(last);
        const auto *now = tableOf(document);
        if (before && now && before->rows.size() > 1) {
            ++sharedSnapshots;
            for (qsizetype row = 0; row + 1 < before->rows.size(); ++row) {
                for (size_t column = 0; column < now->rows.at(row).size(); ++column)
                    ASSERT_TRUE(sharesText(before->rows.at(row)[column], now->rows.at(row)[column]))
                        << "cut at " << cut << ", row " << row;
            }
            EXPECT_GE(now->rows.sharedStart(before->rows), (before->rows.size() - 1) / 64 * 64) << "cut at " << cut;
        }
        last = document;
    }
    EXPECT_GT(sharedSnapshots, 20);
}

// Every formula a snapshot holds, display ("d ") or inline ("i "): the
// views typeset each distinct one once.
void collectFormulas(const AttributedText &text, std::set<QString> &formulas)
{
    for (const auto &run : text.runs()) {
        if (run.attributes().attachment && run.attributes().attachment->fileType == LatexAttachmentData::kFileType) {
            const QJsonObject payload = QJsonDocument::fromJson(run.attributes().attachment->contents).object();
            formulas.insert(QStringLiteral("i ") + payload.value(QStringLiteral("latex")).toString());
        }
    }
}

void collectFormulas(const std::vector<MarkdownRenderable> &blocks, std::set<QString> &formulas)
{
    for (const MarkdownRenderable &block : blocks) {
        if (const auto *latex = block.as<MarkdownRenderable::Latex>())
            formulas.insert(QStringLiteral("d ") + latex->content);
        if (const auto *paragraph = block.as<MarkdownRenderable::Paragraph>())
            collectFormulas(paragraph->content, formulas);
        if (const auto *heading = block.as<MarkdownRenderable::Heading>())
            collectFormulas(heading->content, formulas);
        const auto items = [&](const std::vector<MarkdownListItem> &list) {
            for (const MarkdownListItem &item : list)
                collectFormulas(item.children, formulas);
        };
        if (const auto *list = block.as<MarkdownRenderable::OrderedList>())
            items(list->items);
        if (const auto *list = block.as<MarkdownRenderable::UnorderedList>())
            items(list->items);
        if (const auto *table = block.as<MarkdownRenderable::Table>()) {
            for (const AttributedText &cell : table->headers)
                collectFormulas(cell, formulas);
            for (const auto &row : table->rows)
                for (const AttributedText &cell : row)
                    collectFormulas(cell, formulas);
        }
    }
}

// A formula reply streamed a character at a time shows each formula only
// once it is complete: no snapshot holds a formula the finished reply does
// not, so each is typeset once.
TEST(StreamingParser, FormulasAppearOnlyWhenComplete)
{
    const QString reply = QStringLiteral(
        "The area is \\(\\pi r^2\\) and the sum\n\n"
        "$$\n\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}\n$$\n\n"
        "- a list item with \\(x^2 +\ny^2\\) across lines\n\n"
        "| a | b |\n|---|---|\n| \\(c\\) | d |\n\n"
        "\\[\n\\int_0^1 x\\,dx\n\\]\n\n"
        "## Heading \\(h_1\\)\n\n"
        "$$ e^{i\\pi} + 1 = 0 $$\n\nend");
    const MarkdownRenderConfig config = MarkdownRenderConfig::defaultValue();
    StreamingDocumentParser streaming(config);
    std::set<QString> seen;
    for (qsizetype length = 1; length <= reply.size(); ++length)
        collectFormulas(streaming.parse(reply.left(length)).renderables.toVector(), seen);
    std::set<QString> finished;
    collectFormulas(MarkdownParserImpl().parseNow(reply, config).renderables.toVector(), finished);
    EXPECT_EQ(finished.size(), 7u);
    EXPECT_EQ(seen, finished);
}

} // namespace
} // namespace nemba
