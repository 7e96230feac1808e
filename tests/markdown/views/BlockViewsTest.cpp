/*
 * Tests how parsed markdown blocks become model rows and QML views. The model tests hand a parsed
 * block to a list or table model as a QVariant, read its roles back and count the signals it
 * sends. The view tests load a DocumentView through the fixture, apply the document, then step
 * frames and a hand-driven clock before they read geometry, opacity or grabbed pixels. Views are
 * found by objectName, so those names are part of what is tested. The order counts: a document
 * must be applied, and a grid laid out, before its sizes mean anything.
 */
#include "BlockListModel.h"
#include "BlockStyle.h"
#include "Citations.h"
#include "DocumentViewModel.h"
#include "ListItemModel.h"
#include "MarkdownNesting.h"
#include "MarkdownViewValues.h"
#include "ParagraphView.h"
#include "StreamingDocumentParser.h"
#include "TableCells.h"
#include "TableGrid.h"
#include "TableModel.h"
#include "ViewsFixture.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTest>

#include <numeric>

namespace nemba {
namespace {

using namespace std::chrono_literals;

// Blocks after the first are dropped, so a test that needs several must parse the document itself.
// The markdown must yield at least one block, since front() on an empty list is undefined.
MarkdownRenderable firstBlock(const QString &markdown)
{
    // Returned by value because the parsed document is a temporary that ends with this statement;
    // a reference into it would dangle.
    return test::ViewsFixture::parsed(markdown).renderables.front();
}

// Wraps the block in RenderableValue, the form in which setBlockVariant() is handed a block
// throughout these tests.
QVariant blockValue(const QString &markdown)
{
    return QVariant::fromValue(RenderableValue{firstBlock(markdown)});
}

// A table of two columns and `rows` body rows: "| 1 | note 1 |" and so on.
QString longTable(int rows)
{
    // The heading row counts as a grid row, so longTable(300) makes 301 rows and 602 cells. The
    // counts in the long table tests further down rest on this.
    QString markdown = QStringLiteral("| Row | Note |\n|---|---|\n");
    // arg() replaces every %1 in the string, so row 3 reads "| 3 | note 3 |" and each cell's text
    // tells which row it belongs to.
    for (int row = 1; row <= rows; ++row)
        markdown += QStringLiteral("| %1 | note %1 |\n").arg(row);
    return markdown;
}

// Collects the marker text or symbol name of each row in item order, so a whole list can be
// compared in one check.
QStringList markers(const ListItemModel &model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out.append(model.data(model.index(i), ListItemModel::MarkerRole).toString());
    return out;
}

// The source number is not kept: a list that starts at "5." is still marked "1.", "2.", "3.". Task
// items take a square symbol, checked or not, in place of the bullet.
TEST(ListItemModelTest, MarkersCountFromOneAndFollowNestingAndTasks)
{
    struct Case
    {
        const char *markdown;
        QStringList markers;
    };
    const Case cases[] = {
        {"5. a\n6. b\n7. c", {"1.", "2.", "3."}},
        {"- a\n- b", {"circle.fill", "circle.fill"}},
        {"- [x] done\n- [ ] open", {"checkmark.square.fill", "square"}},
    };
    for (const Case &c : cases) {
        ListItemModel model;
        // In Fatal mode an inconsistent row or signal ends the run at the spot where it happens.
        // The tester is declared after the model so that it is destroyed first and never watches a
        // dead one.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setBlockVariant(blockValue(QString::fromUtf8(c.markdown)));
        EXPECT_EQ(markers(model), c.markers) << c.markdown;
    }

    // Filled, hollow, filled again, each level 8 further in (the view pads by nestedLevel).
    const auto outer = firstBlock(QStringLiteral("- a\n  - b\n    - c"));
    // children[0] is the item's own paragraph and children[1] the list nested in it. as<>() is
    // dereferenced unchecked, so the markdown above must keep that shape. Both references point
    // into outer, which has to outlive them.
    const auto &middle = outer.as<MarkdownRenderable::UnorderedList>()->items[0].children[1];
    const auto &inner = middle.as<MarkdownRenderable::UnorderedList>()->items[0].children[1];
    QStringList nested;
    for (const MarkdownRenderable *list : {&outer, &middle, &inner}) {
        ListItemModel model;
        model.setBlockVariant(QVariant::fromValue(RenderableValue{*list}));
        // Marker and level are joined into one string, such as "circle@1" for the middle list.
        // Each list goes to a fresh model that was given no outer list, so the level has to come
        // from the block itself.
        nested.append(markers(model).front() + QLatin1Char('@') + QString::number(model.nestedLevel()));
        EXPECT_EQ(model.data(model.index(0), ListItemModel::MarkerSizeRole).toDouble(), 4);
    }
    EXPECT_EQ(nested, (QStringList{"circle.fill@0", "circle@1", "circle.fill@2"}));
}

// Labels count items from 1 while model rows count from 0, so row 1 is read out as item 2. A task
// item adds its state after the text.
TEST(ListItemModelTest, LabelsAndGuidesOfParagraphItems)
{
    ListItemModel model;
    // The fourth item opens with a fenced code block, so it has no leading paragraph from which a
    // label or a text centre could be taken.
    model.setBlockVariant(blockValue(QStringLiteral("1. Eggs\n2. Buy milk\n3. Tea\n4. ```\n   code\n   ```")));
    EXPECT_EQ(model.data(model.index(1), ListItemModel::AccessibleLabelRole).toString(),
              QStringLiteral("List with 4 items, item 2: Buy milk"));
    EXPECT_EQ(model.data(model.index(3), ListItemModel::AccessibleLabelRole).toString(), QString())
        << "a code block first has no item label";
    // -1 means that no first line centre is known from text. It can't be mistaken for a real
    // guide, which is half a line height and so positive.
    EXPECT_EQ(model.data(model.index(3), ListItemModel::FirstLineCenterRole).toDouble(), -1);

    // The same model takes a shorter list of another kind, four numbered items giving way to two
    // tasks, so what it held for the old rows must not show through.
    model.setBlockVariant(blockValue(QStringLiteral("- [x] Ship it\n- [ ] Test it")));
    EXPECT_EQ(model.data(model.index(0), ListItemModel::AccessibleLabelRole).toString(),
              QStringLiteral("List with 2 items, item 1: Ship it, checked"));
    EXPECT_EQ(model.data(model.index(1), ListItemModel::AccessibleLabelRole).toString(),
              QStringLiteral("List with 2 items, item 2: Test it, unchecked"));
    EXPECT_EQ(model.data(model.index(1), ListItemModel::MarkerSizeRole).toDouble(), 12);

    // The guide is half the rounded-up line height of the first character's font.
    TextAttributes big;
    // The two sizes lie far apart so that a guide taken from the later run, or from a mix of both,
    // would miss the expected value clearly.
    big.font = FontDescription::systemFont(30);
    TextAttributes small;
    small.font = FontDescription::systemFont(11);
    AttributedTextBuilder builder;
    builder.append(QStringLiteral("Big"), big);
    builder.append(QStringLiteral(" small"), small);
    const QFontMetricsF bigMetrics(big.font->toQFont());
    // Rounding comes before halving: a line height of 35.2 gives 36 / 2 = 18, where halving first
    // would give 17.6.
    EXPECT_EQ(ListItemModel::firstLineCenter(builder.build()),
              std::ceil(bigMetrics.ascent() + bigMetrics.descent() + bigMetrics.leading()) / 2);
    // Empty text has no first character to take a font from, so the guide falls back to the 17
    // point system font.
    const QFontMetricsF fallback(FontDescription::systemFont(17).toQFont());
    EXPECT_EQ(ListItemModel::firstLineCenter(AttributedText()),
              std::ceil(fallback.ascent() + fallback.descent() + fallback.leading()) / 2);
    InlineAttachmentData record{AttachmentType::citation, QStringLiteral("Src"), QStringLiteral("Source"),
                                QUrl(QStringLiteral("https://example.com/?citationMarker=9F742443"))};
    const auto pill = InlineCitationAttachment::make(record, CitationConfig::defaultValue());
    AttributedTextBuilder cited;
    // The attachment carries the 30 point attributes on purpose: the expected value can then come
    // only from the pill's own font, not from the run it stands in.
    cited.append(AttributedText::attachment(pill->toTextAttachment(), big));
    cited.append(QStringLiteral(" text"), big);
    // The unqualified firstLineCenter() is a free function that takes a QFont, not the static
    // member of ListItemModel being tested.
    EXPECT_EQ(ListItemModel::firstLineCenter(cited.build()), firstLineCenter(pill->style().font.toQFont()))
        << "a citation first aligns by its pill's font";
}

// The second snapshot finishes item 2, gives it another paragraph and adds item 3. Views hang on
// the nested block models, so row 1 must keep the same object rather than get an equal new one.
TEST(ListItemModelTest, AGrowingListKeepsItsRowsAndTheirBlockModels)
{
    ListItemModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setBlockVariant(blockValue(QStringLiteral("1. one\n2. tw")));
    // Taken before the update and compared by address afterwards.
    auto *firstOfSecond = model.data(model.index(1), ListItemModel::FirstBlocksRole).value<QObject *>();
    // The spies are made after the first list is set, so they count the signals of the update
    // alone.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy blockChanged(qobject_cast<BlockListModel *>(firstOfSecond), &QAbstractItemModel::dataChanged);
    // "tw" becomes "two" in the first block, while the indented "more" is a block after the first
    // and so shows up through HasRestRole.
    model.setBlockVariant(blockValue(QStringLiteral("1. one\n2. two\n\n   more\n3. three")));
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(model.data(model.index(1), ListItemModel::FirstBlocksRole).value<QObject *>(), firstOfSecond);
    EXPECT_EQ(blockChanged.size(), 1) << "the paragraph grows in place";
    EXPECT_TRUE(model.data(model.index(1), ListItemModel::HasRestRole).toBool());
    // Item 3 arrives through rowsInserted. Announcing its row as changed too would make views read
    // it twice.
    for (const QList<QVariant> &signal : changed)
        EXPECT_NE(signal.at(0).toModelIndex().row(), 2);
}

// The cells form one flat list: index = row * columns + column, with the heading as row 0. With
// three columns, the second cell of row 21 is 3 * 21 + 1 = 64.
TEST(TableModelTest, AStreamingTableSignalsItsChangedCellsOnce)
{
    TableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QString text = QStringLiteral("| a | b | c |\n|---|---|---|\n");
    // The heading and these 20 rows fill grid rows 0 to 20, so "last" is row 21 and "n" is row 22
    // once it comes.
    for (int row = 0; row < 20; ++row)
        text += QStringLiteral("| %1 | x | y |\n").arg(row);
    // The row breaks off in the middle of its second cell, as a stream does. Its third cell is
    // there already, but empty.
    model.setBlockVariant(blockValue(text + QStringLiteral("| last | pa")));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // The last row's second cell grows, its third arrives, and a row follows.
    model.setBlockVariant(blockValue(text + QStringLiteral("| last | part | z |\n| n")));
    // 23 rows of three cells make 69, with the cells that "| n" has not reached counted in.
    ASSERT_EQ(model.rowCount(), 3 * 23);
    EXPECT_EQ(inserted.size(), 1);
    // One signal for the changed cells at once; every cell's position text
    // follows in one more once the rows stop coming, however many came.
    model.setPositionSettleDelay(std::chrono::milliseconds(20));
    // No event loop has run since the update, so the delayed position signal can't have come yet
    // and this one signal is that of the grown cells.
    ASSERT_EQ(changed.size(), 1);
    // Cell 63 holds "last", which did not change, so the signalled range has to begin one further,
    // at 64, and end at 65.
    const int lastRow = 3 * 21;
    EXPECT_EQ(changed[0].at(0).toModelIndex().row(), lastRow + 1);
    EXPECT_EQ(changed[0].at(1).toModelIndex().row(), lastRow + 2);
    // data() answers with the new total at once; it is just the signal telling views of it that
    // waits for the rows to settle.
    EXPECT_EQ(model.data(model.index(0), TableModel::PositionTextRole).toString(),
              QStringLiteral("Row 1 of 23, Column 1 of 3"));
    // Row 22 grows from "n" to "n | o | p", which changes cells 67 and 68, and row 23 begins
    // before the position signal of the update before it was sent.
    model.setBlockVariant(blockValue(text + QStringLiteral("| last | part | z |\n| n | o | p |\n| q")));
    ASSERT_EQ(model.rowCount(), 3 * 24);
    // The wait ends as soon as the signal comes. The minute is an upper limit for a slow machine,
    // not a time the test takes.
    ASSERT_TRUE(changed.wait(60'000));
    ASSERT_EQ(changed.size(), 3);
    EXPECT_EQ(changed[1].at(0).toModelIndex().row(), 3 * 22 + 1) << "the cells that grew";
    EXPECT_EQ(changed[2].at(0).toModelIndex().row(), 0);
    EXPECT_EQ(changed[2].at(1).toModelIndex().row(), 3 * 24 - 1);
    // The bottom edge goes with the position text, because a row that was last loses its place as
    // the closing row when another comes under it.
    EXPECT_EQ(changed[2].at(2).value<QList<int>>(),
              (QList<int>{TableModel::PositionTextRole, TableModel::BottomEdgeRole}));
    // One more turn of the event loop would bring out a second delayed signal, had each of the two
    // updates queued its own.
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.size(), 3);
}

// A table streamed as a reply's is: each snapshot shares the rows it has
// in common with the last, and the model compares only the others. Its
// cells then read as a model given the whole parse at once.
TEST(TableModelTest, AStreamedTableIsAppliedByItsNewRows)
{
    TableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    StreamingDocumentParser parser(MarkdownRenderConfig::defaultValue());
    // Each call goes through the same parser, which is what lets one snapshot share rows with the
    // last. A new parser per call would leave the model nothing shared to skip.
    const auto apply = [&](const QString &text) {
        model.setBlockVariant(QVariant::fromValue(RenderableValue{parser.parse(text).renderables.at(0)}));
    };
    QString text = QStringLiteral("| a | b | c |\n|---|---|---|\n");
    // The link, the bold text and the "> y" that stays cell text make the final comparison cover
    // styled contents and not just plain strings.
    for (int row = 0; row < 300; ++row)
        text += QStringLiteral("| %1 | [**x**](https://example.com/%1) | > y |\n").arg(row);
    // Grid rows now: the heading is 0, the numbered ones 1 to 300, and the unfinished "last" is
    // 301.
    apply(text + QStringLiteral("| last | pa"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // The finished row is kept in text, while "| n" below is added for one call only. The later
    // apply(text) therefore also takes row 302 away again.
    text += QStringLiteral("| last | part | z |\n");
    apply(text + QStringLiteral("| n"));
    EXPECT_EQ(model.lastRowsCompared(), 2) << "the heading row and the last row, not all 301";
    EXPECT_EQ(reset.size(), 0);
    ASSERT_EQ(inserted.size(), 1);
    // rowsInserted carries the parent, then the first and last new index: 906 to 908, the three
    // cells of row 302.
    EXPECT_EQ(inserted[0].at(1).toInt(), 3 * 302);
    EXPECT_EQ(inserted[0].at(2).toInt(), 3 * 303 - 1);
    ASSERT_EQ(changed.size(), 1);
    // Cells 904 and 905: "pa" became "part", and the empty third cell became "z". The first cell
    // of the row did not change and stays out of the range.
    EXPECT_EQ(changed[0].at(0).toModelIndex().row(), 3 * 301 + 1);
    EXPECT_EQ(changed[0].at(1).toModelIndex().row(), 3 * 301 + 2);

    // An earlier edit parses the text whole again: every row is looked at,
    // and only the changed cell heard of.
    text.replace(QStringLiteral("| 7 |"), QStringLiteral("| seven |"));
    // The row that begins with 7 is grid row 8, because the heading takes row 0.
    apply(text);
    // Rows 8 to 301 make 294, and the heading makes 295. The rows before the edit are still shared
    // and skipped.
    EXPECT_EQ(model.lastRowsCompared(), 1 + (302 - 8)) << "the heading row and those from the edited one on";
    ASSERT_EQ(changed.size(), 2);
    // A changed row is narrowed down to its changed cells: first and last index are both 24, the
    // first cell of row 8.
    EXPECT_EQ(changed[1].at(0).toModelIndex().row(), 3 * 8);
    EXPECT_EQ(changed[1].at(1).toModelIndex().row(), 3 * 8);

    TableModel whole;
    // A model that never saw the stream is the reference. Any cell left over from an earlier
    // snapshot would differ from it in one of the three roles.
    whole.setBlockVariant(blockValue(text));
    ASSERT_EQ(model.rowCount(), whole.rowCount());
    for (int i = 0; i < whole.rowCount(); ++i) {
        for (const int role : {int(TableModel::KindRole), int(TableModel::TextRole), int(TableModel::ContentsRole)})
            ASSERT_EQ(model.data(model.index(i), role), whole.data(whole.index(i), role)) << "cell " << i;
    }
}

// Nine cells, indexed 0 to 8 in rows of three, are enough to hold every kind of edge: inner, last
// column, last row and the corner of both.
TEST(TableModelTest, PositionsEdgesCapsAndMissingCells)
{
    TableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The second body row has one cell instead of three. It is filled up to the column count, so
    // the index arithmetic holds for ragged rows too.
    model.setBlockVariant(blockValue(QStringLiteral("| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 |")));
    ASSERT_EQ(model.rowCount(), 9);
    const auto role = [&](int cell, int r) { return model.data(model.index(cell), r); };
    EXPECT_EQ(role(1, TableModel::PositionTextRole).toString(), QStringLiteral("Row 1 of 3, Column 2 of 3"));
    EXPECT_EQ(role(6, TableModel::PositionTextRole).toString(), QStringLiteral("Row 3 of 3, Column 1 of 3"));
    EXPECT_EQ(role(7, TableModel::TextRole).toString(), QString()) << "a missing cell is empty";
    EXPECT_EQ(role(0, TableModel::KindRole).toString(), QStringLiteral("heading"));
    EXPECT_EQ(role(3, TableModel::KindRole).toString(), QStringLiteral("text"));
    // Bottom edges except on the last row; trailing edges except in the last column.
    const bool bottoms[] = {true, true, true, true, true, true, false, false, false};
    const bool trailing[] = {true, true, false, true, true, false, true, true, false};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(role(i, TableModel::BottomEdgeRole).toBool(), bottoms[i]) << i;
        EXPECT_EQ(role(i, TableModel::TrailingEdgeRole).toBool(), trailing[i]) << i;
    }
    // Both results fit an even share with a floor of 200: 900 / 3 = 300 for each column, while 300
    // / 3 = 100 is raised to 200, and the table grows wider than its space.
    EXPECT_EQ(model.columnMaxWidths(900), (QList<qreal>{300, 300, 300}));
    EXPECT_EQ(model.columnMaxWidths(300), (QList<qreal>{200, 200, 200}));

    // With a single column each cell is in the last column, so the heading has no trailing edge,
    // and the one body row has no bottom edge.
    model.setBlockVariant(blockValue(QStringLiteral("| only |\n|---|\n| x |")));
    EXPECT_FALSE(role(0, TableModel::TrailingEdgeRole).toBool());
    EXPECT_FALSE(role(1, TableModel::BottomEdgeRole).toBool()) << "the outer border closes the grid";
}

// Text without a colour of its own is given the regular colour, text with one keeps it, and a chip
// is shifted only when words stand beside it.
TEST(TableModelTest, AttachmentCellsTakeTheRegularColourAndLowerCitationsBesideWords)
{
    InlineAttachmentData record{AttachmentType::citation, QStringLiteral("Src"), QStringLiteral("Source"),
                                QUrl(QStringLiteral("https://example.com/?citationMarker=9F742443"))};
    const TextAttachment chip = InlineCitationAttachment::make(record, CitationConfig::defaultValue())->toTextAttachment();
    const Color regular = Color::fixed(QColor(1, 2, 3));
    TextAttributes coloured;
    coloured.foregroundColor = Color::fixed(QColor(200, 0, 0));
    AttributedTextBuilder mixed;
    mixed.append(QStringLiteral("plain "), {});
    mixed.append(QStringLiteral("red "), coloured);
    mixed.append(AttributedText::attachment(chip));
    // Positions in the mixed text: "plain " is 0 to 5, "red " is 6 to 9 and the chip is the single
    // character at 10. The checks below read one position in each run.
    const AttributedText prepared = TableModel::attachmentCellText(mixed.build(), regular);
    EXPECT_TRUE(TableModel::containsAttachment(prepared));
    EXPECT_EQ(prepared.attributesAt(0).foregroundColor, regular);
    EXPECT_EQ(prepared.attributesAt(7).foregroundColor, coloured.foregroundColor);
    EXPECT_EQ(prepared.attributesAt(10).baselineOffset, FontDescription::systemFont(17).descender());

    // With no words in the cell there is no text line to align to, so the offset must be left
    // unset rather than set to zero.
    const AttributedText alone = TableModel::attachmentCellText(AttributedText::attachment(chip), regular);
    EXPECT_FALSE(alone.attributesAt(0).baselineOffset.has_value()) << "a cell of chips alone stays put";
}

// Gives the view tests a document view in a window. show() goes all the way to drawn frames, while
// createDocument() stops before the first one, for tests that watch what each frame makes; it sets
// documentView but not viewModel. Both pointers are found anew on each load, so one kept from
// before belongs to the earlier document.
class BlockViewsTest : public test::ViewsFixture
{
protected:
    QQuickItem *documentView = nullptr;
    DocumentViewModel *viewModel = nullptr;
    // Shared with the QML side through ListenerValue, so the test can read the events after the
    // view has reported them.
    std::shared_ptr<test::RecordingListener> listener = std::make_shared<test::RecordingListener>();

    // The document stands at 20, 20 and is 520 wide, which is where absolute positions such as 20
    // and 31 in the tests come from. A failed ASSERT here leaves this helper, not the test that
    // called it.
    void show(const QString &markdown, bool dark = false,
              const MarkdownRenderConfig &config = MarkdownRenderConfig::defaultValue())
    {
        // Set before the load, so that the colours bound to Theme resolve in the wanted scheme
        // from the start.
        theme.setColorSchemeName(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        // The var properties are declared on the root and filled from the map below. The view
        // binds to them, so a test can later stream by setting the window's doc property.
        load("property var doc\nproperty var renderConfig\nproperty var renderListener\n"
             "color: Theme.dark ? '#1e1e1e' : 'white'\n"
             "DocumentView { objectName: 'doc'; x: 20; y: 20; width: 520; context: root.hostContext; document: root.doc;"
             " config: root.renderConfig; listener: root.renderListener }",
             {{QStringLiteral("doc"), QVariant::fromValue(parsed(markdown))},
              {QStringLiteral("renderConfig"), QVariant::fromValue(RenderConfigValue{config})},
              {QStringLiteral("renderListener"), QVariant::fromValue(ListenerValue{listener})}});
        documentView = find(QStringLiteral("doc"));
        ASSERT_TRUE(documentView);
        viewModel = documentView->property("viewModel").value<DocumentViewModel *>();
        ASSERT_TRUE(viewModel);
        // Hands the document to the models at once, so that the two frames after it lay out and
        // draw the real content.
        viewModel->applyPending();
        frame();
        frame();
    }

    // A document view of `markdown` at the given y (a QML expression), its
    // document applied, no frame drawn yet.
    void createDocument(const QString &markdown, const QByteArray &y)
    {
        // y is spliced in as QML source, so a caller may pass a plain number or an expression over
        // the view's own height.
        create("property var doc\n"
               "DocumentView { objectName: 'doc'; x: 20; y: " + y + "; width: 520; context: root.hostContext; document: root.doc }",
               {{QStringLiteral("doc"), QVariant::fromValue(parsed(markdown))}});
        documentView = find(QStringLiteral("doc"));
        ASSERT_TRUE(documentView);
        documentView->property("viewModel").value<DocumentViewModel *>()->applyPending();
    }

    QImage grab(const QString &name)
    {
        // The window is rendered for the grab, so the image shows its state at this call. It is
        // also saved in the test output folder for looking at by eye.
        QImage shot = window->grabWindow();
        shot.save(QDir(QStringLiteral(NEMBA_TEST_OUTPUT)).filePath(name));
        return shot;
    }

    // Renders one frame of the window (its animations step before it).
    QRectF sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

    // Items named `name` under `root`, in tree order.
    QList<QQuickItem *> all(QQuickItem *root, const QString &name)
    {
        // Walks depth first with a parent before its children, which makes the result follow the
        // order of the markdown. Qt counts an item under a hidden parent as not visible, so an
        // empty result can mean hidden as well as never made.
        QList<QQuickItem *> found;
        if (root->objectName() == name && root->isVisible())
            found.append(root);
        for (QQuickItem *child : root->childItems())
            found.append(all(child, name));
        return found;
    }
};

// A level is indented by its bar and gap, 3 + 8 = 11. The outer bar is at 20, so its text starts
// at 31, and the nested bar stands at 31 as well.
TEST_F(BlockViewsTest, QuotesShowABarPerLevelBesideTheirText)
{
    // The lone ">" between the two parts keeps them in one quote with two children: a text and a
    // nested quote.
    show(QStringLiteral("> A quoted paragraph that is long enough to wrap over more than one line of the reply.\n>\n"
                        "> > A nested quote."));
    const auto bars = all(documentView, QStringLiteral("quoteBar"));
    const auto texts = all(documentView, QStringLiteral("quoteText"));
    ASSERT_EQ(bars.size(), 2);
    ASSERT_EQ(texts.size(), 2);
    const QRectF outer = sceneRect(bars[0]);
    const QRectF inner = sceneRect(bars[1]);
    EXPECT_EQ(outer.width(), 3);
    EXPECT_EQ(outer.left(), 20);
    EXPECT_EQ(inner.left() - outer.left(), 11) << "a nested level's bar stands 11 further in";
    EXPECT_EQ(sceneRect(texts[0]).left(), 31) << "3 for the bar and 8 of gap";
    // The text (with its own padding of 4) sits 12 below the quote's top; the bar runs the whole height.
    ASSERT_TRUE(texts[0]->property("lineCount").toInt() > 1);
    EXPECT_EQ(sceneRect(texts[0]).top() + 4 - outer.top(), 12);
    EXPECT_EQ(sceneRect(texts[0]).left(), 31);
    EXPECT_EQ(outer.bottom(), sceneRect(bars[0]->parentItem()).bottom());
    // The text level pads 4 below, the two children stand 12 apart, and the
    // nested level and its text level pad 4 above each.
    EXPECT_EQ(sceneRect(texts[1]).top() - sceneRect(texts[0]).bottom(), 4 + 12 + 4 + 4);
}

// Until it has its style (a level loaded inside another is handed it once
// made), a quote level shows its text in the application's font at that
// font's line spacing, and says nothing.
TEST_F(BlockViewsTest, AQuoteLevelWithoutItsStyleYetShowsItsTextQuietly)
{
    // A Qt message handler is a plain function pointer, so the lambda below can't capture and has
    // to reach its state through statics. They outlive the test, hence the clear() for a repeated
    // run.
    static QStringList warnings;
    static QtMessageHandler earlier = nullptr;
    warnings.clear();
    // Messages are passed on to the handler that was there before. Its pointer is stored only
    // after the new one is installed, so the lambda must cope with it being null.
    earlier = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (type == QtWarningMsg)
            warnings.append(message);
        if (earlier)
            earlier(type, context, message);
    });
    // A node with text but no style is just the state in which a nested level finds itself before
    // its parent hands the style over.
    load("QuoteLevel { width: 300; node: ({text: 'quoted'}) }");
    // Put back before the checks, so that a failing one can't leave this handler in place for the
    // tests that follow.
    qInstallMessageHandler(earlier);
    EXPECT_EQ(warnings.join(u'\n').toStdString(), "");
    auto *text = find(QStringLiteral("quoteText"));
    ASSERT_TRUE(text);
    EXPECT_NEAR(text->property("lineHeight").toDouble(),
                QFontMetricsF(text->property("font").value<QFont>()).lineSpacing(), 0.01);
}

// Nesting past the limit is flattened, not cut off: the depth stops at kMarkdownNestingLimit, yet
// all 200 texts must come out in order, the deeper ones in the levels that are kept.
TEST(BlockListModelTest, AQuoteTreeHoldsAtMostTheLimitOfLevelsAndEveryText)
{
    // Two hundred levels, each with a text before its nested level.
    BlockQuoteType quote = BlockQuoteType::nested({BlockQuoteType::text(QStringLiteral("199"))});
    // Built from the inside out: the innermost quote holds "199", and each step moves the quote
    // made so far into a new one behind that level's text, down to "0" outermost.
    for (int level = 198; level >= 0; --level)
        quote = BlockQuoteType::nested({BlockQuoteType::text(QString::number(level)), std::move(quote)});
    int levels = 0;
    QStringList texts;
    // Follows the single chain of nested levels. A child map with "text" is a leaf; the one
    // without it is the next level.
    for (QVariantMap node = BlockListModel::quoteTree(quote); node.contains(QStringLiteral("children"));) {
        ++levels;
        const QVariantList children = node.value(QStringLiteral("children")).toList();
        // Emptied before the children are read. If none of them is a nested level, node stays
        // empty and the loop ends.
        node = {};
        for (const QVariant &child : children) {
            const QVariantMap map = child.toMap();
            if (map.contains(QStringLiteral("text")))
                texts.append(map.value(QStringLiteral("text")).toString());
            else
                node = map;
        }
    }
    EXPECT_EQ(levels, kMarkdownNestingLimit);
    QStringList expected;
    for (int level = 0; level < 200; ++level)
        expected.append(QString::number(level));
    EXPECT_EQ(texts, expected);
}

// 2500 levels lie far beyond the limit. A view or binding per level would be far too deep, so the
// number of level items made must equal the limit exactly.
TEST_F(BlockViewsTest, RepliesNestedThousandsDeepShowTheLimitOfLevels)
{
    const struct
    {
        QString markdown;
        const char *levelItem;
    } cases[] = {
        {QStringLiteral("> ").repeated(2500) + QStringLiteral("deep"), "quoteBar"},
        {QStringLiteral("1. ").repeated(2500) + QStringLiteral("deep"), "listMarker"},
        {QStringLiteral("- ").repeated(2500) + QStringLiteral("deep"), "listMarker"},
    };
    for (const auto &c : cases) {
        show(c.markdown);
        // Each kind of level has one item of its own, a bar or a marker, so counting those counts
        // the levels.
        const auto levels = all(documentView, QString::fromUtf8(c.levelItem));
        EXPECT_EQ(levels.size(), kMarkdownNestingLimit) << c.levelItem;
        // The one text shown is the innermost one, in the last level.
        QStringList shown;
        // Quotes show their text in quoteText items and lists in ParagraphViews. Both are gathered
        // into one list, so the same check fits every case and also catches a text shown twice.
        for (QQuickItem *text : all(documentView, QStringLiteral("quoteText")))
            shown.append(text->property("text").toString());
        // Paragraphs are looked for by type and not by name, hence this walk with its own stack
        // instead of all().
        std::vector<QQuickItem *> open{documentView};
        while (!open.empty()) {
            QQuickItem *item = open.back();
            open.pop_back();
            if (auto *paragraph = qobject_cast<ParagraphView *>(item); paragraph && paragraph->isVisible())
                shown.append(paragraph->property("contents").value<AttributedText>().string());
            const auto children = item->childItems();
            open.insert(open.end(), children.begin(), children.end());
        }
        EXPECT_EQ(shown, QStringList{QStringLiteral("deep")}) << c.levelItem;
    }
}

TEST_F(BlockViewsTest, RepliesNestedPastTheLimitKeepTheirMarkersAndTextReadableInTheView)
{
    // Forty levels of items whose further blocks nest, the innermost text last.
    QString itemsNested;
    // Level n is indented by 2n spaces, so "- level 3" has six before it. Each item is thus a
    // later block of the one above it, unlike the "- - -" form where the nested list is the item's
    // first block.
    for (int level = 0; level < 40; ++level)
        itemsNested += QStringLiteral("  ").repeated(level) + QStringLiteral("- level %1\n\n").arg(level);
    // The item of level 39 has its content at column 2 * 39 + 2 = 80, so these 40 * 2 spaces make
    // "deep" a paragraph of that innermost item.
    itemsNested += QStringLiteral("  ").repeated(40) + QStringLiteral("deep");
    const struct
    {
        const char *what;
        QString markdown;
    } cases[] = {
        {"bullets", QStringLiteral("- ").repeated(2500) + QStringLiteral("deep")},
        {"numbers", QStringLiteral("1. ").repeated(2500) + QStringLiteral("deep")},
        {"quotes", QStringLiteral("> ").repeated(2500) + QStringLiteral("deep")},
        {"items under items", itemsNested},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        show(c.markdown);
        // The reply's own box is the limit for markers and text; indentation that went on past the
        // nesting limit would push them over its right edge.
        const QRectF view = sceneRect(documentView);
        // Every marker shown stands within the reply, and none on another.
        QList<QRectF> marks;
        for (const char *name : {"listBullet", "listNumber", "quoteBar"}) {
            for (QQuickItem *item : all(documentView, QString::fromUtf8(name))) {
                if (!item->isVisible())
                    continue;
                const QRectF mark = sceneRect(item);
                EXPECT_GE(mark.left(), view.left()) << name;
                EXPECT_LE(mark.right(), view.right()) << name;
                // Each marker is compared with those gathered before it, so every pair is checked
                // once. Quote bars must stay within the view but are left out of the overlap
                // check.
                if (std::string(name) != "quoteBar")
                    EXPECT_FALSE(std::any_of(marks.begin(), marks.end(), [&](const QRectF &other) { return other.intersects(mark); }))
                        << name << " over another at " << mark.x() << ", " << mark.y();
                marks.append(mark);
            }
        }
        // The innermost text stands in the reply, wide enough to read.
        QQuickItem *deep = nullptr;
        // Looks through paragraphs and quote texts alike, since the innermost word is in one or
        // the other depending on the case. Matching the ending also accepts a view that holds more
        // than that word.
        std::vector<QQuickItem *> open{documentView};
        while (!open.empty()) {
            QQuickItem *item = open.back();
            open.pop_back();
            if (auto *paragraph = qobject_cast<ParagraphView *>(item);
                paragraph && paragraph->isVisible() && paragraph->property("contents").value<AttributedText>().string().endsWith(QLatin1String("deep")))
                deep = paragraph;
            if (item->objectName() == QLatin1String("quoteText") && item->isVisible()
                && item->property("text").toString().endsWith(QLatin1String("deep")))
                deep = item;
            const auto children = item->childItems();
            open.insert(open.end(), children.begin(), children.end());
        }
        ASSERT_TRUE(deep);
        const QRectF text = sceneRect(deep);
        EXPECT_GE(text.left(), view.left());
        // Half a unit of slack allows for rounding of widths at the right edge.
        EXPECT_LE(text.right(), view.right() + 0.5);
        // Being inside the view is not enough, as a column squeezed to a few units would pass that
        // too. The width has to stay within 50 of the readable one.
        EXPECT_GE(text.width(), BlockStyle::kReadableWidth - 50);
    }
}

// Guards the cost of streaming into deep lists. Each list's lastBaseline depends on the list
// inside it, so a needless second notice at one level is multiplied on the way out.
TEST_F(BlockViewsTest, NestedListsTellEachLevelOnceAsTheirInnermostTextGrows)
{
    // The innermost item's text growing moves every level's last baseline.
    // Each level hears of it about once, not once for each way its bindings
    // reach down to the text, which multiplies with every level.
    const QString levels = QStringLiteral("- ").repeated(12);
    show(levels + QStringLiteral("deep"));
    QList<QQuickItem *> lists;
    std::vector<QQuickItem *> open{documentView};
    while (!open.empty()) {
        QQuickItem *item = open.back();
        open.pop_back();
        // The hyphen matters: "list-" picks out the lists themselves and leaves out names such as
        // listMarker and listFirstBlock.
        if (item->objectName().startsWith(QLatin1String("list-")))
            lists.append(item);
        const auto children = item->childItems();
        open.insert(open.end(), children.begin(), children.end());
    }
    ASSERT_EQ(lists.size(), 12);
    // QSignalSpy can't be copied or moved, so the vector holds pointers to the spies.
    std::vector<std::unique_ptr<QSignalSpy>> told;
    std::vector<double> before;
    for (QQuickItem *list : lists) {
        // The signal is named by string because the list is known here only as a QQuickItem, which
        // has no such signal in C++.
        told.push_back(std::make_unique<QSignalSpy>(list, SIGNAL(lastBaselineChanged())));
        before.push_back(list->property("lastBaseline").toDouble());
    }
    // Six times 30 characters make a text of 180, which has to wrap in the narrow innermost
    // column, so that the last baseline moves down by whole lines.
    viewModel->setDocument(parsed(levels + QStringLiteral("deep and then many more words ").repeated(6)));
    viewModel->applyPending();
    frame();
    frame();
    int most = 0;
    for (size_t i = 0; i < told.size(); ++i) {
        // Makes sure that every level really moved. Otherwise a count of zero would pass the check
        // below without proving anything.
        EXPECT_GT(lists[qsizetype(i)]->property("lastBaseline").toDouble(), before[i] + 10) << "level " << i;
        most = std::max(most, int(told[i]->count()));
    }
    // If every level doubled the notice, twelve levels would bring it into the thousands, so a
    // bound of two tells the cases apart with ease.
    EXPECT_LE(most, 2);
}

// Covers the geometry of both list kinds in one document: the marker column, the gap to the text,
// the place of further blocks and the indentation of nested lists.
TEST_F(BlockViewsTest, ListsPlaceMarkersOnTheFirstLineAndFurtherBlocksBelow)
{
    show(QStringLiteral("1. First item with a paragraph\n\n   A second paragraph of the first item.\n"
                        "2. Second\n\n- Top\n  - Nested\n    - Deeper\n\n---\n\nAfter the rule."));
    // In tree order the markers are "1.", "2.", Top, Nested and Deeper, at indexes 0 to 4, and
    // firsts runs in step with them.
    const auto markers = all(documentView, QStringLiteral("listMarker"));
    const auto firsts = all(documentView, QStringLiteral("listFirstBlock"));
    ASSERT_EQ(markers.size(), 5);
    ASSERT_EQ(firsts.size(), 5);
    const QRectF number = sceneRect(markers[0]);
    const QRectF paragraph = sceneRect(firsts[0]);
    EXPECT_NEAR(paragraph.left() - number.right(), 11, 0.5);
    const QFontMetricsF metrics(FontDescription::systemFont(17).toQFont());
    // The same sum as ListItemModel::firstLineCenter() for plain text in the 17 point system font,
    // so model and view are held to one rule.
    const double guide = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()) / 2;
    EXPECT_NEAR(number.center().y(), paragraph.top() + guide, 1) << "the number meets the first line's centre";

    // The item's second paragraph starts at the list's edge, 8 under the row.
    auto *rest = all(documentView, QStringLiteral("listRestBlocks")).front();
    EXPECT_EQ(sceneRect(rest).left(), 20);
    // Measured from the lower of paragraph and marker, because a marker that reaches further down
    // than a one-line paragraph sets the bottom of the row.
    EXPECT_EQ(sceneRect(rest).top() - std::max(paragraph.bottom(), number.bottom()), 8);

    // Bullets: 22 wide columns; each list pads by 8 per level of its own
    // nesting, inside the item that holds it (so 8, then 16 more).
    const double tops[] = {sceneRect(markers[2]).left(), sceneRect(markers[3]).left(), sceneRect(markers[4]).left()};
    // Left edges of the bullets: Top at 20, Nested at 20 + 8 = 28, Deeper at 28 + 16 = 44. The
    // step grows because the deeper list is inside the nested one and adds its own padding on top.
    EXPECT_EQ(tops[0], 20);
    EXPECT_EQ(tops[1] - tops[0], 8);
    EXPECT_EQ(tops[2] - tops[1], 16);
    EXPECT_EQ(sceneRect(firsts[2]).left() - tops[0], 23);

    // The drawn line is 1 high, and the 20 belongs to the box around it, which is what the
    // document lays out.
    auto *rule = all(documentView, QStringLiteral("ruleLine")).front();
    EXPECT_EQ(rule->height(), 1);
    EXPECT_EQ(rule->parentItem()->height(), 20);
}

// Each paragraph is laid out at the one width it stands at: a view inside a
// list item is made once its column has its width, not at the screen's first.
TEST_F(BlockViewsTest, ParagraphsInListsAreMeasuredAtTheirOwnWidthOnly)
{
    // This text gives eight paragraphs: one before the list, three in the numbered items, three
    // bullets and one after.
    show(QStringLiteral("Before the list.\n\n1. First item with a paragraph\n\n   A second paragraph of the first item.\n"
                        "2. Second\n\n- Top\n  - Nested\n    - Deeper\n\nAfter the list."));
    // Views have no QObject parent: through the item tree.
    QList<ParagraphView *> paragraphs;
    std::vector<QQuickItem *> open{documentView};
    while (!open.empty()) {
        QQuickItem *item = open.back();
        open.pop_back();
        if (auto *paragraph = qobject_cast<ParagraphView *>(item))
            paragraphs.append(paragraph);
        const auto children = item->childItems();
        open.insert(open.end(), children.begin(), children.end());
    }
    // Checked first so that a walk that found no views could not pass the loop below.
    ASSERT_EQ(paragraphs.size(), 8);
    for (const ParagraphView *paragraph : paragraphs) {
        // A count of 2 would mean that the paragraph was first laid out at some other width and
        // then again, which costs a text layout for every item of a list.
        EXPECT_EQ(paragraph->measureCount(), 1) << paragraph->property("contents").value<AttributedText>().string().toStdString()
                                                << " at width " << paragraph->width();
    }
}

// The marker is placed from the block's own firstBaseline and lastBaseline, so any kind of block
// that reports these two lines up with it, whatever its padding.
TEST_F(BlockViewsTest, ListMarkersMeetTheFirstLineOfAnyFirstBlock)
{
    struct Case
    {
        const char *markdown;
        const char *block; // the first block's objectName starts so
    };
    // In the last case the first block of the outer item is itself a list, so the front marker is
    // the outer one and is measured against the inner list's box.
    const Case cases[] = {
        {"1. # A heading long enough to wrap onto a second line inside the list item of this reply", "paragraph-"},
        {"1. ```\n   one\n   two\n   three\n   ```", "codeBlock-"},
        {"1. > A quote long enough to wrap over more than one line of the reply, and then a few words more.",
         "quote-"},
        {"- - A list in a list, its marker beside the inner one\n  - with a second item", "list-"},
    };
    for (const Case &c : cases) {
        show(QString::fromUtf8(c.markdown));
        const auto markers = all(documentView, QStringLiteral("listMarker"));
        ASSERT_GE(markers.size(), 1) << c.markdown;
        QQuickItem *block = nullptr;
        // Looks only at direct children of the first item's block holder. Names end in something
        // of their own after the hyphen, so they are matched by their start.
        for (QQuickItem *item : all(documentView, QStringLiteral("listFirstBlock")).front()->childItems()) {
            if (item->objectName().startsWith(QLatin1String(c.block)))
                block = item;
        }
        ASSERT_TRUE(block) << c.markdown;
        const QRectF box = sceneRect(block);
        const double first = block->property("firstBaseline").toDouble();
        const double last = block->property("lastBaseline").toDouble();
        // A block of one line would meet the checks below even if the marker were centred on the
        // whole block, so each case must first prove to be taller.
        EXPECT_GT(last, first + 10) << c.markdown << ": more than one line";
        const double marker = sceneRect(markers.front()).center().y();
        // Taking away the distance between the baselines leaves the height the block would have
        // with one line, and half of that is the first line's centre. With a height of 72 and
        // baselines at 16 and 56, it is (72 - 40) / 2 = 16 below the top.
        EXPECT_NEAR(marker, box.top() + (box.height() - (last - first)) / 2, 1) << c.markdown;
        EXPECT_GT(marker, box.top()) << c.markdown;
        EXPECT_LT(marker, box.center().y() - 10) << c.markdown << ": the first line, not the middle";
    }
}

// Declared ahead because the table test just below uses it, while its definition stands further
// down beside ink().
int pixelsNear(const QImage &image, const QRectF &area, const QColor &colour);

// Follows a table from its measured grid through its accessible text and its click bar to the
// markdown that reaches the listener.
TEST_F(BlockViewsTest, TablesLayOutTheirGridAndHandTheirMarkdownToTheController)
{
    const QString markdown = QStringLiteral(
        "| Name | Role | Notes |\n|---|---|---|\n| Ada | Engineer | Wrote the first program, long before there were "
        "machines to run it. |\n| Alan | Mathematician | |");
    show(markdown);
    auto *grid = qobject_cast<TableGrid *>(find(QStringLiteral("tableGrid")));
    ASSERT_TRUE(grid);
    // Lays the grid out at once, so that the widths and heights read below are those of the
    // current cells.
    grid->layoutNow();
    const QList<qreal> widths = grid->columnWidths();
    ASSERT_EQ(widths.size(), 3);
    EXPECT_EQ(widths[2], 200) << "the long note wraps at the default cap";
    EXPECT_EQ(grid->rowHeights().size(), 3);
    // The note on Ada wraps over several lines and sets the height of row 1, while row 2 has short
    // cells and an empty one.
    EXPECT_GT(grid->rowHeights()[1], grid->rowHeights()[2]);
    // One line under each row but the last and beside each column but the
    // last, across the whole grid; the frame closes the outside.
    const QList<qreal> heights = grid->rowHeights();
    const double gridWidth = widths[0] + widths[1] + widths[2];
    const double gridHeight = heights[0] + heights[1] + heights[2];
    // Horizontal lines come first, then vertical ones. Each lies inside the last unit of its row
    // or column: a first row 44 high has its line at y = 43.
    const std::vector<QRectF> expectedLines{{0, heights[0] - 1, gridWidth, 1},
                                            {0, heights[0] + heights[1] - 1, gridWidth, 1},
                                            {widths[0] - 1, 0, 1, gridHeight},
                                            {widths[0] + widths[1] - 1, 0, 1, gridHeight}};
    EXPECT_EQ(grid->lineRects(), expectedLines);
    EXPECT_EQ(find(QStringLiteral("tableHeadingBackground"))->height(), heights[0]) << "behind the heading row";
    // With three columns, cell 3 is the first one of the first body row, read out as row 2 because
    // the heading counts as row 1.
    auto *cell = find(QStringLiteral("cell-3"));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->property("positionText").toString(), QStringLiteral("Row 2 of 3, Column 1 of 3"));
    // A screen reader reads the cell's words, then where it stands.
    const auto texts = all(cell, QStringLiteral("cellText"));
    ASSERT_EQ(texts.size(), 1);
    const auto accessible = [&](const char *name) {
        // Accessible is an attached property, so it can't be read with property(). QQmlProperty
        // finds it by name in the cell's QML context, where the type is imported.
        return QQmlProperty(texts.front(), QStringLiteral("Accessible.") + QLatin1String(name), qmlContext(cell)).read();
    };
    EXPECT_EQ(accessible("role").toInt(), int(QAccessible::StaticText));
    EXPECT_EQ(accessible("name").toString(), cell->property("text").toString());
    EXPECT_FALSE(accessible("name").toString().isEmpty());
    EXPECT_EQ(accessible("description").toString(), QStringLiteral("Row 2 of 3, Column 1 of 3"));

    auto *actions = find(QStringLiteral("tableActions"));
    ASSERT_TRUE(actions);
    EXPECT_FALSE(actions->isVisible());
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, sceneRect(cell).center().toPoint());
    frame();
    EXPECT_TRUE(actions->isVisible()) << "a click shows copy and download";
    // Moves the clock well past the bar's fade, so that the grab and the clicks meet a bar that is
    // fully shown.
    clock.advance(1s);
    frame();
    const QImage shot = grab(QStringLiteral("table-light.png"));
    // A strip one unit high on the line under row 1, 40 long and started 8 in from the grid's left
    // edge. At least 31 of its pixels must have the line's colour.
    const QRectF lineUnderAda = grid->mapRectToScene(QRectF(8, heights[0] + heights[1] - 1, 40, 1));
    EXPECT_GT(pixelsNear(shot, lineUnderAda, grid->lineColor()), 30) << "the grid lines are drawn";
    for (const char *button : {"tableCopy", "tableDownload"}) {
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          sceneRect(find(QString::fromLatin1(button))).center().toPoint());
        frame();
    }
    // The events may come after the click has returned. Waiting for two or more and then asking
    // for exactly two also catches a button that reports twice.
    ASSERT_TRUE(test::waitUntil([&] { return listener->events.size() >= 2; }));
    ASSERT_EQ(listener->events.size(), 2);
    // The event is the action's name, a colon and the table's markdown, so what is handed over is
    // the source text and not the words shown in the cells.
    EXPECT_TRUE(listener->events[0].startsWith(QStringLiteral("copyTable:| Name | Role |"))) << listener->events[0].toStdString();
    EXPECT_TRUE(listener->events[1].startsWith(QStringLiteral("downloadTable:| Name | Role |")));
    EXPECT_TRUE(listener->events[1].contains(QStringLiteral("| Alan |")));
}

// The ink of an item's area in a grab: how far its pixels stand from the background.
double ink(const QImage &image, const QRectF &area)
{
    // Clipped to the image so that no pixel outside it is read. The background is taken from the
    // box's top left corner, so the area has to start on background and not on a glyph.
    const QRect box = area.toAlignedRect().intersected(image.rect());
    const QColor background = image.pixelColor(box.topLeft());
    double sum = 0;
    // QRect's bottom() and right() are the last pixels inside the rectangle, which is why both
    // loops run up to and including them.
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x)
            sum += std::abs(qGray(image.pixel(x, y)) - qGray(background.rgb()));
    }
    return sum;
}

// Pixels of `area` within a few steps of `colour`.
int pixelsNear(const QImage &image, const QRectF &area, const QColor &colour)
{
    const QRect box = area.toAlignedRect().intersected(image.rect());
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The distances of the three channels are added up: 10 + 10 + 3 = 23 still counts, 8 +
            // 8 + 8 = 24 does not. This lets slightly blended pixels through.
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green())
                    + std::abs(pixel.blue() - colour.blue())
                < 24)
                ++count;
        }
    }
    return count;
}

// The grid measures a cell again only when its own size changes or its
// column's width does; what it kept must never show a stale layout.
// A cell holding a formula shows it in a paragraph view in the text's place,
// measured by it and read out as the other cells are.
TEST_F(BlockViewsTest, ACellHoldingAFormulaShowsItInAParagraphView)
{
    // Two columns make the formula cell-2 and the plain words beside it cell-3.
    show(QStringLiteral("| Sum | Note |\n|---|---|\n| \\(x^2 + y^2\\) | plain words |"));
    auto *grid = qobject_cast<TableGrid *>(find(QStringLiteral("tableGrid")));
    ASSERT_TRUE(grid);
    grid->layoutNow();
    frame();
    QQuickItem *formulaCell = find(QStringLiteral("cell-2"));
    QQuickItem *plainCell = find(QStringLiteral("cell-3"));
    ASSERT_TRUE(formulaCell && plainCell);
    EXPECT_EQ(formulaCell->property("kind").toString(), QStringLiteral("attachment"));
    // all() skips hidden items, so this says that no text view is showing, not that none exists.
    EXPECT_TRUE(all(formulaCell, QStringLiteral("cellText")).isEmpty()) << "the plain text view stays hidden";
    const auto paragraphs = all(formulaCell, QStringLiteral("cellParagraph"));
    ASSERT_EQ(paragraphs.size(), 1);
    auto *paragraph = qobject_cast<ParagraphView *>(paragraphs.front());
    ASSERT_TRUE(paragraph);
    EXPECT_GT(paragraph->implicitHeight(), 0);
    EXPECT_EQ(paragraph->height(), paragraph->implicitHeight());
    // 24 is the cell's padding over both sides together, the same across and down, so width,
    // implicit height and ideal width all differ by it.
    EXPECT_EQ(paragraph->width(), formulaCell->width() - 24);
    EXPECT_EQ(formulaCell->implicitHeight(), paragraph->implicitHeight() + 24);
    // Rounded up before the padding is added, so that the column is never a fraction too narrow
    // for its content: an ideal width of 71.3 gives 72 + 24 = 96.
    EXPECT_EQ(formulaCell->property("idealWidth").toDouble(), std::ceil(paragraph->idealWidth()) + 24);
    EXPECT_TRUE(all(plainCell, QStringLiteral("cellParagraph")).isEmpty()) << "only attachment cells make one";
    EXPECT_EQ(QQmlProperty(paragraph, QStringLiteral("Accessible.description"), qmlContext(formulaCell)).read().toString(),
              formulaCell->property("positionText").toString());

    // Streamed on, the cell holds words again: the text view comes back in the same cell.
    viewModel->setDocument(parsed(QStringLiteral("| Sum | Note |\n|---|---|\n| x squared | plain words |")));
    // The document went to the same view model, so this is an update of the existing cells as in a
    // stream, not a fresh load.
    viewModel->applyPending();
    grid->layoutNow();
    frame();
    ASSERT_EQ(find(QStringLiteral("cell-2")), formulaCell);
    EXPECT_EQ(formulaCell->property("kind").toString(), QStringLiteral("text"));
    EXPECT_TRUE(all(formulaCell, QStringLiteral("cellParagraph")).isEmpty());
    const auto texts = all(formulaCell, QStringLiteral("cellText"));
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts.front()->property("text").toString(), QStringLiteral("x squared"));
    EXPECT_EQ(formulaCell->implicitHeight(), texts.front()->implicitHeight() + 24);
}

// The grid's cells follow the table: rows that come keep the cells already
// made, rows that go take theirs, and a new column count makes them anew.
TEST_F(BlockViewsTest, TableCellsFollowTheRowsThatComeAndGo)
{
    // Reads the grid's children directly, hidden ones included, as "name=text". Comparing the
    // whole list checks number, order and contents of the cells in one go.
    const auto cellTexts = [&] {
        QStringList texts;
        auto *grid = find(QStringLiteral("tableGrid"));
        for (QQuickItem *child : grid ? grid->childItems() : QList<QQuickItem *>()) {
            if (child->objectName().startsWith(QStringLiteral("cell-")))
                texts.append(child->objectName() + u'=' + child->property("text").toString());
        }
        return texts;
    };
    const auto streamTo = [&](const QString &markdown) {
        viewModel->setDocument(parsed(markdown));
        viewModel->applyPending();
        frame();
    };
    show(QStringLiteral("| A | B |\n|---|---|\n| a1 | b1 |"));
    EXPECT_EQ(cellTexts(), (QStringList{"cell-0=A", "cell-1=B", "cell-2=a1", "cell-3=b1"}));
    // Kept to compare by address later: an equal cell made anew would lose whatever state its view
    // holds.
    QQuickItem *kept = find(QStringLiteral("cell-2"));

    // Row "a3" lacks its second cell, which is still made, with empty text, so that the grid keeps
    // whole rows.
    streamTo(QStringLiteral("| A | B |\n|---|---|\n| a1 | b1 |\n| a2 | b2 |\n| a3 |"));
    EXPECT_EQ(cellTexts(), (QStringList{"cell-0=A", "cell-1=B", "cell-2=a1", "cell-3=b1", "cell-4=a2", "cell-5=b2",
                                        "cell-6=a3", "cell-7="}));
    EXPECT_EQ(find(QStringLiteral("cell-2")), kept) << "a cell keeps its view as rows come";

    streamTo(QStringLiteral("| A | B |\n|---|---|\n| a1 | b1 |\n| a2 | changed |"));
    // The third body row is gone together with its two cells, while cell-5 stays and takes its new
    // text.
    EXPECT_EQ(cellTexts(), (QStringList{"cell-0=A", "cell-1=B", "cell-2=a1", "cell-3=b1", "cell-4=a2", "cell-5=changed"}));

    // A third column shifts each body cell's index, as row * columns + column moves a1 from cell-2
    // to cell-3. Cells matched by index alone would then stand in the wrong row.
    streamTo(QStringLiteral("| A | B | C |\n|---|---|---|\n| a1 | b1 | c1 |"));
    EXPECT_EQ(cellTexts(),
              (QStringList{"cell-0=A", "cell-1=B", "cell-2=C", "cell-3=a1", "cell-4=b1", "cell-5=c1"}));
    auto *grid = qobject_cast<TableGrid *>(find(QStringLiteral("tableGrid")));
    ASSERT_TRUE(grid);
    grid->layoutNow();
    EXPECT_EQ(grid->columnWidths().size(), 3);
    EXPECT_EQ(grid->rowHeights().size(), 2);
}

// The four plain items stand in two rows: c0 and c1, then c2 and c3. An item is 20 high, or 40
// when it gets less width than it wants, which makes each expected height easy to follow.
TEST_F(BlockViewsTest, TheGridFollowsCellsThatChangeAfterItMeasuredThem)
{
    // Cells whose height depends on their width, as wrapping text's does.
    load("TableGrid { objectName: 'grid'; columnCount: 2; columnMaxWidths: [100, 100]\n"
         "  Repeater { model: 4; Item { objectName: 'c' + index; property real wide: 50\n"
         "    implicitWidth: wide; implicitHeight: width < wide ? 40 : 20 } } }");
    auto *grid = find<TableGrid>(QStringLiteral("grid"));
    ASSERT_TRUE(grid);
    grid->layoutNow();
    // Each item wants 50, which is under the cap of 100, so no item is squeezed and both rows are
    // 20 high.
    EXPECT_EQ(grid->columnWidths(), (QList<qreal>{50, 50}));
    EXPECT_EQ(grid->rowHeights(), (QList<qreal>{20, 20}));

    // One cell grows: its column widens and every row is measured at the new width.
    find(QStringLiteral("c3"))->setProperty("wide", 80);
    // c3 makes column 1 as wide as 80. c1 shares that column, so it has to be given the new width
    // although nothing about it changed.
    grid->layoutNow();
    EXPECT_EQ(grid->columnWidths(), (QList<qreal>{50, 80}));
    EXPECT_EQ(grid->rowHeights(), (QList<qreal>{20, 20}));
    EXPECT_EQ(find(QStringLiteral("c1"))->width(), 80);

    // Past its cap it wraps: the row grows, the other stays.
    find(QStringLiteral("c2"))->setProperty("wide", 150);
    // c2 wants 150 but its column stops at 100, so it turns 40 high and takes row 1 with it. Row 0
    // keeps 20, because c0 wants no more than 50.
    grid->layoutNow();
    EXPECT_EQ(grid->columnWidths(), (QList<qreal>{100, 80}));
    EXPECT_EQ(grid->rowHeights(), (QList<qreal>{20, 40}));

    // Shrinking again gives the width back.
    find(QStringLiteral("c2"))->setProperty("wide", 30);
    find(QStringLiteral("c3"))->setProperty("wide", 30);
    // c0 and c1 still want 50, so the columns go back to 50 and not to the 30 that the changed
    // cells ask for.
    grid->layoutNow();
    EXPECT_EQ(grid->columnWidths(), (QList<qreal>{50, 50}));
    EXPECT_EQ(grid->rowHeights(), (QList<qreal>{20, 20}));

    // A narrower cap narrows every cell of the column.
    grid->setColumnMaxWidths({40, 100});
    // Column 0 is now 40 wide: c0 wants 50 and turns 40 high, while c2 wants 30 and stays at 20.
    // Column 1 is under its cap and keeps 50.
    grid->layoutNow();
    EXPECT_EQ(grid->columnWidths(), (QList<qreal>{40, 50}));
    EXPECT_EQ(grid->rowHeights(), (QList<qreal>{40, 20}));
}

// A long table shown at once (scrolled back near the window, a chat opened)
// makes its rows a few at a time, top to bottom, within each frame's budget;
// the rows still to come hold their room, so that what stands under the
// table stays where it is while they come.
TEST_F(BlockViewsTest, ALongTableShownAtOnceMakesItsRowsOverFrames)
{
    // createDocument() draws no frame, so the renderFrame() below is the first one and what it
    // makes can be counted.
    createDocument(longTable(300) + QStringLiteral("\nAfter the table."), "20");
    renderFrame();
    auto *grid = find<TableGrid>(QStringLiteral("tableGrid"));
    ASSERT_TRUE(grid);
    const auto made = [&] {
        int cells = 0;
        for (QQuickItem *child : grid->childItems())
            cells += child->objectName().startsWith(QStringLiteral("cell-")) ? 1 : 0;
        return cells;
    };
    ASSERT_GT(made(), 0);
    // 301 rows of two cells are 602. A first frame that made them all would be as long as the
    // whole table is.
    ASSERT_LT(made(), 602) << "not all in one frame";
    EXPECT_EQ(made() % 2, 0) << "whole rows";
    EXPECT_EQ(grid->cellsToCome(), 602 - made());
    // Both heights are taken while most rows are still missing, so they rest on the room reserved
    // for them and can be held against the measured result later.
    const double height = grid->implicitHeight();
    const double docHeight = documentView->height();
    // The limit of 500 frames turns a grid that never finishes into a failed check rather than a
    // test that hangs.
    for (int frame = 0; frame < 500 && grid->cellsToCome() > 0; ++frame)
        renderFrame();
    // Laid out at the next frame.
    renderFrame();
    EXPECT_EQ(grid->cellsToCome(), 0);
    EXPECT_EQ(grid->rowHeights().size(), 301) << "every row made and measured";
    EXPECT_NEAR(grid->implicitHeight(), height, 1) << "the room kept was the room taken";
    EXPECT_NEAR(documentView->height(), docHeight, 1);
    // The last row, far from the window, shows once scrolled near.
    documentView->setY(window->height() - documentView->height());
    // The view was moved up until its bottom edge met the window's, which brings the table's last
    // rows near the window for this frame.
    renderFrame();
    // The last of 602 cells counted from 0: row 300, column 1, which gives 300 * 2 + 1.
    QQuickItem *last = find(QStringLiteral("cell-601"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->property("text").toString(), QStringLiteral("note 300"));
}

// A long table keeps scene nodes only for the rows within a window's height
// of the window; rows scrolled near show at the next frame.
TEST_F(BlockViewsTest, LongTablesShowOnlyTheRowsNearTheWindow)
{
    show(longTable(200));
    auto *grid = qobject_cast<TableGrid *>(find(QStringLiteral("tableGrid")));
    ASSERT_TRUE(grid);
    grid->layoutNow();
    // The table has to be far taller than the stretch around the window in which rows are kept, or
    // no row would be far enough away to be hidden.
    ASSERT_GT(grid->height(), 4.0 * window->height());
    const auto cellShown = [this](int row) {
        // Looks at the first cell of the row, row * 2. A cell that doesn't exist and one that is
        // hidden both count as not shown.
        QQuickItem *cell = find(QStringLiteral("cell-%1").arg(row * 2));
        return cell && cell->isVisible();
    };
    const auto rowTop = [&](int row) {
        // Adds up the heights of the rows above and maps the sum to the scene, so the answer moves
        // along as the document is scrolled.
        const QList<qreal> heights = grid->rowHeights();
        return grid->mapToScene(QPointF(0, std::accumulate(heights.begin(), heights.begin() + row, 0.0))).y();
    };
    EXPECT_TRUE(cellShown(0));
    EXPECT_TRUE(cellShown(10));
    EXPECT_FALSE(cellShown(190));

    // Scrolled to the end: the last rows show and the first ones go.
    documentView->setY(documentView->y() - (rowTop(195) - 100));
    // The view was moved so that row 195 stands 100 below the window's top: were its top at 6100,
    // the view would have gone up by 6000.
    renderFrame();
    EXPECT_TRUE(cellShown(195));
    EXPECT_TRUE(cellShown(200));
    EXPECT_FALSE(cellShown(1));
    EXPECT_EQ(grid->rowHeights().size(), 201) << "hidden rows keep their place in the layout";
    // The lines come with the rows they stand beside: the column's line
    // beside the row and the line above it.
    const auto linesShown = [&](int row, const QString &shot) {
        // A column's line fills its last unit, hence the width less 1. The first sample lies on
        // it, 5 below the row's top; the second lies 20 to the right, on the line that closes the
        // row above.
        const double column = grid->mapToScene(QPointF(grid->columnWidths()[0] - 1, 0)).x();
        const QImage image = grab(shot);
        return pixelsNear(image, QRectF(column, rowTop(row) + 5, 1, 1), grid->lineColor()) == 1 &&
               pixelsNear(image, QRectF(column + 20, rowTop(row) - 1, 1, 1), grid->lineColor()) == 1;
    };
    EXPECT_TRUE(linesShown(197, QStringLiteral("long-table-end.png")));

    // Back a little, then to the start: rows come back as the window nears them.
    documentView->setY(documentView->y() - (rowTop(150) - 100));
    renderFrame();
    EXPECT_TRUE(cellShown(150));
    EXPECT_FALSE(cellShown(200));
    EXPECT_TRUE(linesShown(152, QStringLiteral("long-table-back.png")));
    documentView->setY(documentView->y() - (rowTop(0) - 0));
    // Row 0 was brought to the very top of the window, so the rows around 150 are again too far
    // off to keep.
    renderFrame();
    EXPECT_TRUE(cellShown(0));
    EXPECT_TRUE(cellShown(10));
    EXPECT_FALSE(cellShown(150));
}

// A long table keeps views only for the rows near the window, once the grid
// has measured them: each cell is made once, in order over frames, and a row
// scrolled near is made again, keeping the room it was measured to take. A
// table whose end is in sight shows its end's rows first.
TEST_F(BlockViewsTest, ALongTableKeepsViewsOnlyForTheRowsNearTheWindow)
{
    // The end in sight, as a reply's is when it ends.
    createDocument(longTable(600), "Math.min(20, 680 - height)");
    // The y expression keeps the document's bottom at 680 once it is taller than 660: a height of
    // 12000 gives y = -11320. The view thus starts at the table's end without any scrolling.
    renderFrame();
    auto *grid = find<TableGrid>(QStringLiteral("tableGrid"));
    ASSERT_TRUE(grid);
    const auto views = [&] {
        int cells = 0;
        for (QQuickItem *child : grid->childItems())
            cells += child->objectName().startsWith(QStringLiteral("cell-")) ? 1 : 0;
        return cells;
    };
    // Gives an empty string for a cell that is missing or hidden. No cell asked for here is empty
    // itself, so that is a clear sign of a row not shown.
    const auto textOf = [&](int row, int column) {
        QQuickItem *cell = find(QStringLiteral("cell-%1").arg(row * 2 + column));
        return cell && cell->isVisible() ? cell->property("text").toString() : QString();
    };
    // The rows in sight get five more frames at most. Making the 600 rows from the top down would
    // not reach the last one in that time.
    for (int frame = 0; frame < 5 && textOf(600, 1).isEmpty(); ++frame)
        renderFrame();
    // TableCells is a QObject child of the grid and not an item in it, so it is found through
    // findChild(). pending() counts down to 0 as the cells are made.
    auto *cells = grid->findChild<TableCells *>();
    ASSERT_TRUE(cells);
    EXPECT_EQ(textOf(600, 1), QStringLiteral("note 600")) << "the rows in sight come before those above them";
    EXPECT_GT(cells->pending(), 0);

    for (int frame = 0; frame < 2000 && cells->pending() > 0; ++frame)
        renderFrame();
    // Laid out at the next frame.
    renderFrame();
    ASSERT_EQ(cells->pending(), 0);
    EXPECT_EQ(grid->cellsToCome(), 0);
    ASSERT_EQ(grid->rowHeights().size(), 601);
    // Three windows' height of rows, and some beside them.
    const QList<qreal> measured = grid->rowHeights();
    // The smallest body row gives the largest number of rows that can fit, which makes the bound
    // below hold whatever the heights are. The heading is skipped, as it is not a typical row.
    const double rowHeight = *std::min_element(measured.begin() + 1, measured.end());
    ASSERT_GT(rowHeight, 0);
    // Two cells for each row that fits in three windows of 700, plus the kept rows on both sides
    // and two for rows cut at the edges. At a row height of 42 the first part is 2100 / 42 = 50
    // rows.
    const int bound = 2 * (int(std::ceil(3 * 700 / rowHeight)) + 2 * TableCells::kKeptRows + 2);
    EXPECT_GT(views(), 0);
    EXPECT_LE(views(), bound);
    EXPECT_TRUE(textOf(1, 0).isEmpty()) << "far rows give their views back";
    // A copy from before the scrolling. It places the rows in rowTop() and is the reference that
    // the heights must still equal after views were dropped and made again.
    const QList<qreal> heights = grid->rowHeights();
    const double height = grid->implicitHeight();

    // Scrolled to the top and to the middle: those rows show, the others go,
    // and every row keeps its room.
    const auto rowTop = [&](int row) {
        return grid->mapToScene(QPointF(0, std::accumulate(heights.begin(), heights.begin() + row, 0.0))).y();
    };
    // Row 1 is the far end from where the view began, and 300 lies in the middle, so rows come
    // back after scrolling in either direction.
    for (const int row : {1, 300}) {
        documentView->setY(documentView->y() - (rowTop(row) - 100));
        renderFrame();
        // The body rows are numbered from 1 and the heading is row 0, so the text of the first
        // cell equals the grid row.
        EXPECT_EQ(textOf(row, 0), QString::number(row));
        EXPECT_EQ(textOf(row + 5, 1), QStringLiteral("note %1").arg(row + 5));
        EXPECT_TRUE(textOf(600, 1).isEmpty());
        EXPECT_LE(views(), bound);
        EXPECT_EQ(grid->rowHeights(), heights);
        EXPECT_EQ(grid->implicitHeight(), height);
    }
}

TEST_F(BlockViewsTest, TableCellsDrawTheirRunsStyledAndOpenTheirLinks)
{
    // Two columns: cell 2 is bold, 3 the same words plain, 4 inline code, 5 a web link and 6 a
    // link to a local file. Equal words in 2 and 3 leave weight as the one difference.
    show(QStringLiteral("| Styled | Plain |\n|---|---|\n| **Same words** | Same words |\n"
                        "| `code here` | [a link](https://example.com/x) |\n| [local](file:///etc/passwd) | end |"));
    auto *grid = qobject_cast<TableGrid *>(find(QStringLiteral("tableGrid")));
    ASSERT_TRUE(grid);
    grid->layoutNow();
    frame();
    const auto text = [&](int cell) {
        const auto texts = all(find(QStringLiteral("cell-") + QString::number(cell)), QStringLiteral("cellText"));
        return texts.isEmpty() ? nullptr : texts.front();
    };
    for (int cell : {2, 3, 4, 5, 6})
        ASSERT_TRUE(text(cell)) << cell;
    EXPECT_EQ(find(QStringLiteral("cell-2"))->property("kind").toString(), QStringLiteral("text"));

    const QImage image = window->grabWindow();
    // The grab can have more pixels than the window has units, for example two for each at a
    // device pixel ratio of 2, so item areas are scaled before pixels are read.
    const QSizeF scale(image.width() / window->width(), image.height() / window->height());
    const auto area = [&](QQuickItem *item) {
        const QRectF r = sceneRect(item);
        return QRectF(r.x() * scale.width(), r.y() * scale.height(), r.width() * scale.width(),
                      r.height() * scale.height());
    };
    // Bold strokes cover more pixels, so the ink must be clearly greater; the 15 percent keeps
    // smoothing at the edges from deciding it.
    EXPECT_GT(ink(image, area(text(2))), 1.15 * ink(image, area(text(3)))) << "the bold words are drawn bold";
    EXPECT_GT(text(2)->implicitWidth(), text(3)->implicitWidth());
    const MarkdownRenderConfig config = MarkdownRenderConfig::defaultValue();
    // show() was called without dark, so the configured colours are resolved for the light
    // appearance.
    EXPECT_GT(pixelsNear(image, area(text(4)), config.inlineStyle.codeBackgroundColor.resolved(AppAppearance::light)), 20)
        << "inline code keeps its background";
    EXPECT_GT(pixelsNear(image, area(text(5)), config.inlineStyle.linkTextColor.resolved(AppAppearance::light)), 5)
        << "the link keeps its colour";

    // A link opens through the host's open action and takes the click; a
    // link the engine would not open does nothing; plain text leaves the
    // click to the table.
    auto *actions = find(QStringLiteral("tableActions"));
    // Clicks in the middle of the text's ideal width, not of the view. The view can be wider than
    // a short text, and a click on the blank part would miss the link.
    const auto clickText = [&](int cell) {
        QQuickItem *item = text(cell);
        const QPointF point = item->mapToScene(QPointF(item->property("idealWidth").toDouble() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, point.toPoint());
        frame();
    };
    // Link cells are clicked before the plain one, because the bar must still be hidden here, and
    // the plain cell's click is what shows it.
    clickText(5);
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))}));
    EXPECT_FALSE(actions->isVisible());
    clickText(6);
    EXPECT_EQ(opened.size(), 1) << "file links never open";
    clickText(3);
    EXPECT_TRUE(actions->isVisible());
}

// The clock is moved by hand, so the opacity at a given time is exact and can be compared without
// tolerance.
TEST_F(BlockViewsTest, MarkersRulesAndTheTableBarFadeInOnTheClock)
{
    MarkdownRenderConfig streaming = MarkdownRenderConfig::defaultValue();
    streaming.shouldAnimateText = true;
    show(QStringLiteral("1. one\n2. two\n\n---\n\nAfter."), false, streaming);
    // The markers come first in list order and the rule last. The rule's fade is on the box around
    // the line, so the parent's opacity is read.
    const auto opacities = [&] {
        QList<double> out;
        for (QQuickItem *marker : all(documentView, QStringLiteral("listMarker")))
            out.append(marker->opacity());
        out.append(all(documentView, QStringLiteral("ruleLine")).front()->parentItem()->opacity());
        return out;
    };
    EXPECT_EQ(opacities(), (QList<double>{0, 0, 0})) << "made while streaming: they fade in like new text";
    // The fade is linear over 500 ms: 200 / 500 = 0.4, and the 300 ms that follow complete it.
    clock.advance(200ms);
    renderFrame();
    EXPECT_EQ(opacities(), (QList<double>{0.4, 0.4, 0.4}));
    clock.advance(300ms);
    renderFrame();
    EXPECT_EQ(opacities(), (QList<double>{1, 1, 1}));

    // A new item: only its own marker fades in.
    window->setProperty("doc", QVariant::fromValue(parsed(QStringLiteral("1. one\n2. two\n3. three\n\n---\n\nAfter."),
                                                          streaming)));
    // The new document was set on the window's doc property, so it reaches the view through its
    // binding as a stream's next snapshot would.
    viewModel->applyPending();
    frame();
    // The third value is the new marker at the start of its fade. The two older markers and the
    // rule keep their views and stay at 1, though the rule has moved down.
    EXPECT_EQ(opacities(), (QList<double>{1, 1, 0, 1}));
    clock.advance(500ms);
    renderFrame();
    EXPECT_EQ(opacities(), (QList<double>{1, 1, 1, 1}));

    // Once every fade has ended, nothing asks for frames (a few frame times).
    clock.advance(1s);
    renderFrame();
    renderFrame();
    // afterAnimating is sent for each frame drawn, so a wait that runs out means the window has
    // gone idle and an ended reply costs no more drawing.
    QSignalSpy frames(window.get(), &QQuickWindow::afterAnimating);
    EXPECT_FALSE(frames.wait(100));

    // Not streaming: they show at once.
    show(QStringLiteral("- one\n\n---"));
    // No time has passed on the clock since show(), so a value of 1 means that there was no fade
    // at all.
    EXPECT_EQ(opacities(), (QList<double>{1, 1}));
}

// The fade takes 200 ms and is eased, unlike the linear fade of markers and rules. Visibility and
// opacity are checked apart, since the bar must stay visible until it has faded out.
TEST_F(BlockViewsTest, TheTableBarFadesInAndOutEased)
{
    show(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |"));
    auto *actions = find(QStringLiteral("tableActions"));
    ASSERT_TRUE(actions);
    const auto clickTable = [&] {
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, sceneRect(find(QStringLiteral("cell-2"))).center().toPoint());
        frame();
    };
    clickTable();
    EXPECT_TRUE(actions->isVisible());
    EXPECT_EQ(actions->opacity(), 0);
    // A quarter of the fade. A linear one would be at 0.25 here, so a smaller value above 0 shows
    // the slow start.
    clock.advance(50ms);
    renderFrame();
    EXPECT_GT(actions->opacity(), 0);
    EXPECT_LT(actions->opacity(), 0.25) << "eased in, slow at first";
    // Now 100 of 200 ms. The curve is symmetric, so it passes one half at the middle.
    clock.advance(50ms);
    renderFrame();
    EXPECT_NEAR(actions->opacity(), 0.5, 0.01);
    clock.advance(100ms);
    renderFrame();
    EXPECT_EQ(actions->opacity(), 1);

    // A second click on the table closes the bar, which starts to fade from 1 and is still visible
    // at once after the click.
    clickTable();
    EXPECT_TRUE(actions->isVisible()) << "still there while it fades out";
    clock.advance(200ms);
    renderFrame();
    EXPECT_FALSE(actions->isVisible());
}

// Checks the same document in both colour schemes and leaves an image of each. The marker count
// shows that the whole document was built before the grab.
TEST_F(BlockViewsTest, GrabbedInLightAndDark)
{
    const QString markdown = QStringLiteral(
        "> A quote with a bar beside it.\n>\n> > And a nested one.\n\n1. First\n2. Second\n\n"
        "- Bullet\n  - Nested bullet\n- [x] Done\n- [ ] Open\n\n---\n\n| Col | Other |\n|---|---|\n| a | b |");
    // show() loads the view anew on each pass, so the dark one takes over no items or colours from
    // the light one.
    for (bool dark : {false, true}) {
        show(markdown, dark);
        grab(dark ? QStringLiteral("blocks-dark.png") : QStringLiteral("blocks-light.png"));
        // Two numbers, a bullet with a nested one, and two tasks make six markers.
        EXPECT_EQ(all(documentView, QStringLiteral("listMarker")).size(), 6);
    }
}

// Puts a heading, a quote and a code block first in list items, and styled runs in table cells, so
// that the images show the cases in which markers and cell text are hardest to align.
TEST_F(BlockViewsTest, ListsAndTablesGrabbedInLightAndDark)
{
    // Set NEMBA_SHOTS to a folder to keep the images.
    const QString markdown = QStringLiteral(
        "1. # A heading first\n2. > A quote first, long enough to run over two lines of the reply at this width.\n"
        "3. ```\n   code first\n   second line\n   ```\n\n- Bullet\n  - Nested\n\n"
        "| **Name** | Kind | Link |\n|---|---|---|\n| **Bold** cell | `inline code` | [a link](https://example.com) |\n"
        "| plain | *italic* and ~~struck~~ | |");
    for (bool dark : {false, true}) {
        show(markdown, dark);
        auto *grid = qobject_cast<TableGrid *>(find(QStringLiteral("tableGrid")));
        ASSERT_TRUE(grid);
        // Laid out before the frame, so that the image shows the final column widths.
        grid->layoutNow();
        frame();
        const QImage image = test::saveShot(*window, dark ? QStringLiteral("lists-tables-dark") : QStringLiteral("lists-tables-light"));
        EXPECT_FALSE(image.isNull());
        // Three numbered items, a bullet and its nested bullet; the blocks inside the numbered
        // items add no markers.
        EXPECT_EQ(all(documentView, QStringLiteral("listMarker")).size(), 5);
    }
}

} // namespace
} // namespace nemba
