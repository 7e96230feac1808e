#include "BlockStyle.h"
#include "CodeBlockViewModel.h"
#include "CodeChunkColumn.h"
#include "FadeInText.h"
#include "ParagraphChunks.h"
#include "ParagraphText.h"
#include "ParagraphView.h"
#include "TableCell.h"
#include "TableModel.h"
#include "Typesetter.h"
#include "ViewsFixture.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextDocument>

namespace nemba {
namespace {

using HugeCodeChunk = CodeBlockViewModel::Chunk;

// What the window's views laid out: text views and the characters they hold.
struct LaidOut
{
    int views = 0;
    int cells = 0;
    qsizetype characters = 0;
};

LaidOut laidOutUnder(QQuickItem *item)
{
    LaidOut total;
    if (!item)
        return total;
    if (auto *paragraph = qobject_cast<ParagraphView *>(item)) {
        // A text shown in chunks lays out only its chunks' views.
        ++total.views;
        if (!paragraph->chunks())
            total.characters += paragraph->contents().length();
    } else if (auto *text = qobject_cast<FadeInText *>(item)) {
        ++total.views;
        total.characters += text->contents().length();
    } else if (qobject_cast<TableCell *>(item)) {
        ++total.cells;
    }
    for (QQuickItem *child : item->childItems()) {
        const LaidOut below = laidOutUnder(child);
        total.views += below.views;
        total.cells += below.cells;
        total.characters += below.characters;
    }
    return total;
}

class HugeReplyTest : public test::ViewsFixture
{
protected:
    QQuickItem *documentView = nullptr;

    void loadDocument(const QString &markdown)
    {
        load("property var doc\n"
             "DocumentView { objectName: 'doc'; x: 20; y: 20; width: 560; context: root.hostContext;"
             " document: root.doc }",
             {{QStringLiteral("doc"), QVariant::fromValue(parsed(markdown))}});
        documentView = find(QStringLiteral("doc"));
        ASSERT_TRUE(documentView);
        for (int i = 0; i < 3; ++i)
            renderFrame();
    }
};

QString longCode(int lines)
{
    QString code = QStringLiteral("```cpp\n");
    for (int line = 0; line < lines; ++line)
        code += QStringLiteral("int value_%1 = compute(%1);\n").arg(line);
    return code + QStringLiteral("```\n");
}

QString manyLinks(int links)
{
    QString text;
    for (int link = 0; link < links; ++link)
        text += QStringLiteral("[link %1](https://example.com/%1) ").arg(link);
    return text;
}

QString wideTable(int columns)
{
    QString text;
    for (int row = 0; row < 3; ++row) {
        text += QLatin1Char('|');
        for (int column = 0; column < columns; ++column)
            text += row == 1 ? QStringLiteral("---|") : QStringLiteral(" c%1 |").arg(column);
        text += QLatin1Char('\n');
    }
    return text;
}

TEST(CodeChunksTest, ChunksEndAtLineEndsAfterTheirRowsOrCharacters)
{
    const QString fifty = QStringLiteral("ab\n").repeated(CodeBlockViewModel::kChunkRows);
    const QString wide = QString(CodeBlockViewModel::kChunkCharacters / 2 - 1, u'x');
    const QString tooWide = QString(CodeBlockViewModel::kChunkCharacters, u'y');
    const qsizetype max = CodeBlockViewModel::kChunkCharacters;
    const struct
    {
        const char *name;
        QString text;
        std::vector<HugeCodeChunk> chunks;
    } cases[] = {
        {"empty", QString(), {{0, 0, 1, 0}}},
        {"a few lines", QStringLiteral("a\nbcd\n"), {{0, 6, 3, 3}}},
        {"a full chunk, then the empty last line", fifty, {{0, 149, 50, 2}, {150, 150, 1, 0}}},
        // A row that would make the chunk too long starts the next one.
        {"long rows", wide + u'\n' + wide + u'\n' + wide,
         {{0, 2 * wide.size() + 1, 2, wide.size()}, {2 * wide.size() + 2, 3 * wide.size() + 2, 1, wide.size()}}},
        // Only a row longer than a chunk is cut, within it.
        {"one row longer than a chunk", tooWide + tooWide + u'z', {{0, max, 1, max}, {max, 2 * max, 1, max}, {2 * max, 2 * max + 1, 1, 1}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CodeBlockViewModel::splitChunks(c.text), c.chunks) << c.name;

    // A cut never parts a surrogate pair.
    const QString emoji = QStringLiteral("\U0001F600");
    const QString pairs = QString(max - 1, u'a') + emoji + emoji;
    const auto cut = CodeBlockViewModel::splitChunks(pairs);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].end, max + 1);
    EXPECT_EQ(cut[1].start, max + 1);

    // A grown text keeps the chunks before the last and cuts on from it.
    const QString grown = longCode(300);
    const QString start = grown.left(grown.size() / 2);
    EXPECT_EQ(CodeBlockViewModel::splitChunks(grown, CodeBlockViewModel::splitChunks(start)),
              CodeBlockViewModel::splitChunks(grown));
}

// A reply of one huge block put on screen lays out about a window of it,
// whatever its size: a long code block in chunks, a table's columns past a
// bound as one cell per row, a long paragraph in chunks.
TEST_F(HugeReplyTest, AHugeBlockLaysOutAboutAWindowOfItself)
{
    const struct
    {
        const char *name;
        QString markdown;
        qsizetype maxCharacters;
        int maxCells;
    } shapes[] = {
        // Of about 230,000 characters.
        {"long code block", longCode(8'000), 40'000, 0},
        // Of about 100,000.
        {"a paragraph of links", manyLinks(10'000), 40'000, 0},
        // Of 1,200 cells.
        {"wide table", wideTable(600), 2 * (TableModel::kFoldedCharacters + 1) + 2 * 24 * 4,
         2 * (TableModel::kShownColumns + 1)},
    };
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.name);
        loadDocument(shape.markdown);
        for (int i = 0; i < 4; ++i)
            renderFrame();
        const LaidOut laidOut = laidOutUnder(window->contentItem());
        EXPECT_LE(laidOut.characters, shape.maxCharacters);
        EXPECT_LE(laidOut.cells, shape.maxCells);
        EXPECT_LE(laidOut.views, 100);
        window.reset();
    }
}

TEST_F(HugeReplyTest, ALongCodeBlockLaysOutOnlyTheChunksNearTheWindowAndCopiesWhole)
{
    const QString markdown = longCode(5'000);
    loadDocument(markdown);
    auto *block = find(QStringLiteral("codeBlock-0"));
    ASSERT_TRUE(block);
    auto *model = block->property("blockModel").value<CodeBlockViewModel *>();
    auto *column = find<CodeChunkColumn>(QStringLiteral("codeBlockChunks"));
    ASSERT_TRUE(model && column);
    ASSERT_TRUE(model->isChunked());
    EXPECT_TRUE(model->contents().isEmpty());
    EXPECT_FALSE(find(QStringLiteral("codeBlockText"))->isVisible());

    // Rows stand where their chunks' estimates put them: the column is as tall as all of them.
    const size_t chunks = model->chunks().size();
    EXPECT_EQ(chunks, size_t(5'000 / CodeBlockViewModel::kChunkRows + 1));
    const QRectF first = column->chunkRect(0);
    EXPECT_GT(first.height(), 0);
    EXPECT_NEAR(column->implicitHeight(), first.height() * double(chunks - 1), first.height());

    const auto shownNear = [&] {
        const std::vector<size_t> shown = column->chunksShown();
        EXPECT_FALSE(shown.empty());
        EXPECT_LE(shown.size(), 4 * 700 / size_t(first.height()) + 3);
        return shown;
    };
    const std::vector<size_t> atTop = shownNear();
    EXPECT_EQ(atTop.front(), 0u);

    // Scrolled to the middle: the chunks there come, those at the top go.
    const size_t middle = chunks / 2;
    const double boundary = column->chunkRect(middle + 1).top();
    documentView->setY(documentView->y() - column->mapToScene(QPointF(0, boundary)).y() + 350);
    for (int i = 0; i < 6; ++i)
        renderFrame();
    const std::vector<size_t> atMiddle = shownNear();
    EXPECT_TRUE(std::find(atMiddle.begin(), atMiddle.end(), middle) != atMiddle.end());
    EXPECT_TRUE(std::find(atMiddle.begin(), atMiddle.end(), size_t(0)) == atMiddle.end());
    ParagraphView *view = column->chunkView(middle);
    ASSERT_TRUE(view);
    const HugeCodeChunk &chunk = model->chunks()[middle];
    EXPECT_EQ(view->contents().string(), model->shownCode().mid(chunk.start, chunk.end - chunk.start));
    EXPECT_EQ(view->y(), column->chunkRect(middle).top());

    // A drag selects over chunks; select all and copy give the whole code.
    ASSERT_TRUE(column->chunkView(middle + 1));
    const QPointF from = column->mapToScene(QPointF(2, boundary - 100));
    const QPointF to = column->mapToScene(QPointF(40, boundary + 20));
    QTest::mousePress(window.get(), Qt::LeftButton, {}, from.toPoint());
    QTest::mouseMove(window.get(), to.toPoint());
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, to.toPoint());
    const auto [start, end] = column->selection();
    EXPECT_LT(start, model->chunks()[middle + 1].start);
    EXPECT_GT(end, model->chunks()[middle + 1].start);
    EXPECT_EQ(column->selectedText(), model->shownCode().mid(start, end - start));
    EXPECT_EQ(view->selection().first, int(start - chunk.start));
    EXPECT_EQ(view->selection().second, int(chunk.end - chunk.start));

    QTest::keySequence(window.get(), QKeySequence::SelectAll);
    QTest::keySequence(window.get(), QKeySequence::Copy);
    const QString code = markdown.mid(7, markdown.size() - 7 - 4);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
    model->copyCode();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
}

TEST_F(HugeReplyTest, AChunkedBlockIsHighlightedChunkByChunk)
{
    loadDocument(longCode(400));
    auto *model = find(QStringLiteral("codeBlock-0"))->property("blockModel").value<CodeBlockViewModel *>();
    auto *column = find<CodeChunkColumn>(QStringLiteral("codeBlockChunks"));
    ASSERT_TRUE(model && column);
    ASSERT_TRUE(test::waitUntil([&] { return model->isHighlighted(); }));
    renderFrame();
    renderFrame();
    ParagraphView *view = column->chunkView(0);
    ASSERT_TRUE(view);
    // The highlight's runs, cut to the chunk: colours differ within its first line.
    EXPECT_EQ(view->contents(), model->chunkContents(0));
    EXPECT_GT(view->contents().runs().size(), size_t(CodeBlockViewModel::kChunkRows));
    EXPECT_EQ(view->contents().string(), model->shownCode().left(model->chunks()[0].end));
    const HugeCodeChunk &second = model->chunks()[1];
    EXPECT_EQ(model->chunkContents(1).string(), model->shownCode().mid(second.start, second.end - second.start));
}

} // namespace
} // namespace nemba

namespace nemba {
namespace {

TEST(ParagraphChunksTest, ChunksEndAfterASpaceInTheirSecondHalf)
{
    const qsizetype length = ParagraphChunks::kChunkLength;
    const QString words = QStringLiteral("word ").repeated(int(length / 5 * 2 + 3));
    const auto cuts = ParagraphChunks::bounds(AttributedText(words, {}));
    ASSERT_GE(cuts.size(), 3u);
    qsizetype at = 0;
    for (const auto &[start, end] : cuts) {
        EXPECT_EQ(start, at);
        EXPECT_LE(end - start, length);
        if (end < words.size())
            EXPECT_EQ(words[end - 1], u' ');
        at = end;
    }
    EXPECT_EQ(at, words.size());

    // Without a space, at the length; a surrogate pair stays whole.
    const QString solid = QString(length - 1, u'a') + QStringLiteral("\U0001F600") + QString(10, u'b');
    EXPECT_EQ(ParagraphChunks::bounds(AttributedText(solid, {})),
              (std::vector<std::pair<qsizetype, qsizetype>>{{0, length + 1}, {length + 1, solid.size()}}));
    EXPECT_EQ(ParagraphChunks::bounds(AttributedText()), (std::vector<std::pair<qsizetype, qsizetype>>{{0, 0}}));
}

// Text whose style changes every few characters, to italic or (`bold`) to
// bold and back: each run of style weighs as much to lay out as a few dozen
// characters.
AttributedText styledEvery(qsizetype characters, qsizetype length, bool bold = false)
{
    AttributedTextBuilder builder;
    TextAttributes plain;
    plain.font = FontDescription::systemFont(17);
    TextAttributes other;
    other.font = bold ? FontDescription::systemFont(17, QFont::Bold) : plain.font->italicVariant();
    for (qsizetype at = 0; at < length; at += characters)
        builder.append(QString(std::min(characters, length - at), u'x'), (at / characters) % 2 ? other : plain);
    return builder.build();
}

TEST(ParagraphChunksTest, ChunksHoldFewerCharactersTheMoreTheirStyleChanges)
{
    for (const qsizetype every : {qsizetype(4), qsizetype(40), qsizetype(400)}) {
        SCOPED_TRACE(every);
        const AttributedText text = styledEvery(every, 40'000);
        const auto cuts = ParagraphChunks::bounds(text);
        qsizetype at = 0;
        for (const auto &[start, end] : cuts) {
            ASSERT_EQ(start, at);
            ASSERT_GT(end, start);
            const qsizetype weight = ParagraphChunks::layoutWeight(text.mid(start, end - start));
            // Within a chunk's weight (its first run counted whole), and, but
            // for the last, not far under it.
            EXPECT_LE(weight, ParagraphChunks::kChunkLength + ParagraphChunks::kRunWeight);
            if (end < text.length())
                EXPECT_GT(weight, ParagraphChunks::kChunkLength - 2 * ParagraphChunks::kRunWeight - every);
            at = end;
        }
        EXPECT_EQ(at, text.length());
    }
    // Plain text weighs its characters; each run some more.
    EXPECT_EQ(ParagraphChunks::layoutWeight(AttributedText(QStringLiteral("abc"), {})), 3 + ParagraphChunks::kRunWeight);
}

// A paragraph whose style changes every few characters (delimiters that
// never close, repaired as they stream) is laid out in chunks long before a
// plain one would be, and a chunk whose characters stay but whose style
// changes shows the new style.
TEST_F(HugeReplyTest, AParagraphOfManyStyleChangesShowsInChunksThatFollowTheirStyle)
{
    load("ParagraphView { objectName: 'p'; width: 500; context: root.hostContext }");
    auto *paragraph = find<ParagraphView>(QStringLiteral("p"));
    ASSERT_TRUE(paragraph);
    const AttributedText styled = styledEvery(6, 12'000);
    ASSERT_LT(styled.length(), ParagraphView::kChunkedLength);
    paragraph->setContents(styled, std::nullopt);
    frame();
    ParagraphChunks *chunks = paragraph->chunks();
    ASSERT_TRUE(chunks);
    ASSERT_GT(chunks->count(), 2u);
    // The same characters, all plain: the first chunk shows them so.
    const AttributedText plain(styled.string(), TextAttributes{.font = FontDescription::systemFont(17)});
    paragraph->setContents(plain, std::nullopt);
    frame();
    ASSERT_EQ(paragraph->chunks(), nullptr) << "plain, it is laid out whole";
    paragraph->setContents(styled, std::nullopt);
    frame();
    // Bold where it was italic: the chunks' places stay, their style does not.
    const AttributedText restyled = styledEvery(6, 12'000, true);
    ASSERT_EQ(ParagraphChunks::bounds(restyled), ParagraphChunks::bounds(styled));
    paragraph->setContents(restyled, std::nullopt);
    frame();
    ASSERT_TRUE(paragraph->chunks());
    ParagraphView *first = paragraph->chunks()->view(0);
    ASSERT_TRUE(first);
    const auto [start, end] = ParagraphChunks::bounds(restyled).front();
    EXPECT_EQ(first->contents(), restyled.mid(start, end - start));
}

// A formula that arrives in a chunk after it was measured grows the chunk:
// its lines show whole, and the chunks below move down.
TEST_F(HugeReplyTest, AChunkGrowsWithAFormulaThatArrivesInIt)
{
    load("ParagraphView { objectName: 'p'; width: 500; context: root.hostContext }");
    auto *paragraph = find<ParagraphView>(QStringLiteral("p"));
    ASSERT_TRUE(paragraph);
    const QString formula = QStringLiteral("\\displaystyle\\frac{\\frac{p}{q}}{r_{chunked}}");
    const RenderableDocument document = parsed(QStringLiteral("Tall: \\(") + formula + QStringLiteral("\\) then"));
    const auto *block = document.renderables[0].as<MarkdownRenderable::Paragraph>();
    ASSERT_TRUE(block);
    AttributedTextBuilder builder;
    builder.append(block->content);
    builder.append(styledEvery(6, 12'000));
    paragraph->setContents(builder.build(), std::nullopt);
    ParagraphChunks *chunks = paragraph->chunks();
    ASSERT_TRUE(chunks && chunks->count() > 2);
    ParagraphView *first = chunks->view(0);
    ASSERT_TRUE(first);
    const double measured = first->height();
    // It arrives after the first chunk was measured, before the next frame.
    ASSERT_TRUE(deliverQueuedCallsUntil([&] { return Typesetter::shared().cached(formula, false).has_value(); }));
    ASSERT_TRUE(test::waitUntil([&] {
        frame();
        return first->implicitHeight() > measured;
    }));
    frame();
    EXPECT_EQ(first->height(), first->implicitHeight());
    EXPECT_EQ(chunks->top(1), first->height());
    if (ParagraphView *second = chunks->view(1))
        EXPECT_EQ(second->y(), first->height());
}

TEST_F(HugeReplyTest, AParagraphOfManyLinksShowsInChunksWhoseLinksOpen)
{
    loadDocument(manyLinks(6'000));
    for (int i = 0; i < 4; ++i)
        renderFrame();
    auto *paragraph = find<ParagraphView>(QStringLiteral("paragraph-0"));
    ASSERT_TRUE(paragraph);
    ParagraphChunks *chunks = paragraph->chunks();
    ASSERT_TRUE(chunks);
    const std::vector<size_t> shown = chunks->shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0u);
    EXPECT_LT(shown.size(), chunks->count() / 2);
    // The paragraph takes the room of all its chunks.
    EXPECT_GT(paragraph->height(), chunks->top(shown.back()) + chunks->view(shown.back())->height());

    ParagraphView *first = chunks->view(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(paragraph->contents().string().startsWith(first->contents().string()));
    EXPECT_EQ(first->width(), paragraph->width());
    const QPoint onFirstLink = first->mapToScene(QPointF(8, 8)).toPoint();
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, onFirstLink);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/0"))});
}

} // namespace
} // namespace nemba

namespace nemba {
namespace {

// Filling a document lays it out at its width: a first text measured at the
// width it was filled at is not laid out again.
TEST_F(HugeReplyTest, AParagraphsFirstTextIsLaidOutOnce)
{
    for (const bool wrapping : {true, false}) {
        SCOPED_TRACE(wrapping ? "wrapping" : "unwrapped");
        load(QByteArray("ParagraphView { objectName: 'p'; width: 400; context: root.hostContext; wrapping: ")
             + (wrapping ? "true" : "false") + " }");
        auto *paragraph = find<ParagraphView>(QStringLiteral("p"));
        ASSERT_TRUE(paragraph);
        const AttributedText text(QStringLiteral("Some words that fit on a line or two"), {});
        // What filling alone lays out, at the paragraph's width.
        QTextDocument reference;
        reference.setDocumentMargin(0);
        QSignalSpy filled(reference.documentLayout(), &QAbstractTextDocumentLayout::update);
        if (wrapping)
            reference.setTextWidth(400);
        paragraphText::fill(reference, text, std::nullopt, AppAppearance::light);

        QSignalSpy layouts(paragraph->document().documentLayout(), &QAbstractTextDocumentLayout::update);
        paragraph->setContents(text, std::nullopt);
        EXPECT_GT(paragraph->implicitHeight(), 0);
        EXPECT_EQ(layouts.count(), filled.count());
        window.reset();
    }
}

} // namespace
} // namespace nemba
