#include "BlockColumn.h"
#include "BlockListModel.h"
#include "DocumentViewModel.h"
#include "MarkdownViewModel.h"
#include "MarkdownViewValues.h"
#include "ParagraphView.h"
#include "StreamingDocumentParser.h"
#include "Typesetter.h"
#include "ViewsFixture.h"
#include "WheelScroller.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QQmlContext>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>

#include <functional>
#include <map>

namespace nemba {
namespace {

using namespace std::chrono_literals;

class DocumentViewTest : public test::ViewsFixture
{
protected:
    QQuickItem *documentView = nullptr;
    DocumentViewModel *viewModel = nullptr;

    void loadDocument(const RenderableDocument &document, std::shared_ptr<MarkdownListener> listener = nullptr,
                      const MarkdownRenderConfig &config = MarkdownRenderConfig::defaultValue())
    {
        load("property var doc\nproperty var renderConfig\nproperty var renderListener\n"
             "DocumentView { objectName: 'doc'; width: 500; context: root.hostContext; document: root.doc;"
             " config: root.renderConfig; listener: root.renderListener }",
             {{QStringLiteral("doc"), QVariant::fromValue(document)},
              {QStringLiteral("renderConfig"), QVariant::fromValue(RenderConfigValue{config})},
              {QStringLiteral("renderListener"), QVariant::fromValue(ListenerValue{std::move(listener)})}});
        documentView = find(QStringLiteral("doc"));
        ASSERT_TRUE(documentView);
        viewModel = documentView->property("viewModel").value<DocumentViewModel *>();
        ASSERT_TRUE(viewModel);
        frame();
    }

    void show(const RenderableDocument &document)
    {
        window->setProperty("doc", QVariant::fromValue(document));
        frame();
        viewModel->applyPending();
        frame();
    }

    ParagraphView *block(const QString &id) { return find<ParagraphView>(QStringLiteral("paragraph-") + id); }

    // Ninety paragraphs and headings, more than three times the weight made at once.
    static RenderableDocument longDocument()
    {
        QString text;
        for (int i = 0; i < 90; ++i)
            text += i % 15 == 0 ? QStringLiteral("## Part %1\n\n").arg(i)
                                : QStringLiteral("Paragraph %1 of a long reply, long enough to wrap at this width once or twice"
                                                 " so that the heights differ from a single line.\n\n").arg(i);
        return parsed(text);
    }
};

TEST(BlockListModel, KeepsRowsByIdAndReplacesChangedCases)
{
    BlockListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    auto parsed = [](const char *text) { return test::ViewsFixture::parsed(QString::fromUtf8(text)).renderables; };

    model.setBlocks(parsed("First\n\nSecond"));
    EXPECT_EQ(model.rowCount(), 2);
    inserted.clear();

    // Growing the last paragraph: same rows, one change.
    model.setBlocks(parsed("First\n\nSecond and more"));
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(removed.size(), 0);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.front().at(0).toModelIndex().row(), 1);

    // An equal document changes nothing.
    changed.clear();
    model.setBlocks(parsed("First\n\nSecond and more"));
    EXPECT_TRUE(changed.isEmpty());

    // The same position becomes a heading: removed and inserted.
    model.setBlocks(parsed("First\n\n# Second and more\n\nThird"));
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(inserted.size(), 2);
    EXPECT_EQ(model.data(model.index(1), BlockListModel::KindRole).toString(), QStringLiteral("heading"));
    model.setBlocks({});
    EXPECT_EQ(model.rowCount(), 0);
}

// A growing reply of many blocks applied snapshot by snapshot: what the
// model's signals tell a view always equals the snapshot (as a fresh model
// would show it), and the rows it compares are the newest few, however long
// the reply has grown.
TEST(BlockListModel, AGrowingReplyComparesOnlyItsNewestRows)
{
    BlockListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<MarkdownRenderable> seen;
    const auto blockAt = [&](int row) {
        return *model.data(model.index(row), BlockListModel::BlockRole).value<RenderableValue>().renderable;
    };
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            seen.insert(seen.begin() + row, blockAt(row));
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex &, int first, int last) {
        seen.erase(seen.begin() + first, seen.begin() + last + 1);
    });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex &from, const QModelIndex &to) {
        for (int row = from.row(); row <= to.row(); ++row)
            seen[size_t(row)] = blockAt(row);
    });

    QString text;
    for (int i = 0; text.size() < 60 * 1024; ++i) {
        text += QStringLiteral("Paragraph %1 with *some* words.\n\n").arg(i);
        if (i % 9 == 0)
            text += QStringLiteral("- an item\n- another %1\n\n# Heading %1\n\n").arg(i);
        if (i % 13 == 0)
            text += QStringLiteral("```\ncode %1\n```\n\n| a | b |\n|---|---|\n| %1 | x |\n\n").arg(i);
    }
    StreamingDocumentParser streaming(MarkdownRenderConfig::defaultValue());
    size_t mostCompared = 0;
    RenderableDocument document;
    for (qsizetype length = 0; length < text.size();) {
        length = std::min(text.size(), length + 97);
        document = streaming.parse(text.left(length));
        model.setBlocks(document.renderables);
        ASSERT_EQ(document.renderables.toVector(), seen) << length;
        mostCompared = std::max(mostCompared, model.lastRowsCompared());
    }
    ASSERT_GT(document.renderables.size(), 24 * RenderableBlocks::kChunkSize);
    EXPECT_LE(mostCompared, size_t(RenderableBlocks::kChunkSize) + 8);

    BlockListModel fresh;
    fresh.setBlocks(document.renderables);
    EXPECT_EQ(fresh.blocks(), model.blocks());
}

TEST(BlockListModel, ShowsARunOfTheBlocksComparedByTheirPlace)
{
    BlockListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QString text;
    for (int i = 0; i < 10; ++i)
        text += QStringLiteral("Paragraph %1\n\n").arg(i);
    const RenderableBlocks blocks = test::ViewsFixture::parsed(text).renderables;
    ASSERT_EQ(blocks.size(), 10u);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    // Runs grown from the end backwards, then forwards, moved and cut.
    const std::pair<size_t, size_t> runs[] = {{10, 10}, {7, 10}, {2, 10}, {2, 10}, {0, 10}, {3, 6}, {5, 9}, {0, 2}};
    for (const auto &[first, last] : runs) {
        const QString label = QStringLiteral("[%1, %2)").arg(first).arg(last);
        model.setBlocks(blocks, first, last);
        ASSERT_EQ(size_t(model.rowCount()), last - first) << label.toStdString();
        EXPECT_EQ(model.firstShown(), first) << label.toStdString();
        for (size_t row = 0; row < last - first; ++row)
            EXPECT_EQ(model.blocks()[row], blocks[first + row]) << label.toStdString() << " row " << row;
        // Growing a run keeps every shown row.
        if (first == 0 && last == 10) {
            EXPECT_TRUE(removed.isEmpty());
        }
    }
}

TEST_F(DocumentViewTest, GrowingKeepsItemsAndACaseChangeMakesANewOne)
{
    loadDocument(parsed(QStringLiteral("First\n\nSecond")));
    const auto ids = viewModel->blocks()->blocks();
    ASSERT_EQ(ids.size(), 2u);
    ParagraphView *first = block(ids[0].id());
    ParagraphView *second = block(ids[1].id());
    ASSERT_TRUE(first && second);

    show(parsed(QStringLiteral("First\n\nSecond grows")));
    EXPECT_EQ(block(ids[0].id()), first);
    EXPECT_EQ(block(ids[1].id()), second);
    EXPECT_EQ(second->contents().string(), QStringLiteral("Second grows"));

    show(parsed(QStringLiteral("First\n\n## Second grows")));
    ParagraphView *heading = block(ids[1].id());
    ASSERT_TRUE(heading);
    EXPECT_NE(heading, second);
    EXPECT_EQ(QQmlProperty(heading, QStringLiteral("Accessible.role"), qmlContext(heading)).read().toInt(),
              int(QAccessible::Heading));
    EXPECT_NE(QQmlProperty(first, QStringLiteral("Accessible.role"), qmlContext(first)).read().toInt(),
              int(QAccessible::Heading));
    EXPECT_EQ(QQmlProperty(first, QStringLiteral("Accessible.name"), qmlContext(first)).read().toString(),
              QStringLiteral("First"));
    EXPECT_LT(heading->lineSpacing().value_or(-1), 0);
    EXPECT_EQ(first->lineSpacing(), 5);
}

TEST_F(DocumentViewTest, BlocksStandExactlyBlockSpacingApart)
{
    for (double spacing : {30.0, 12.0, 0.0}) {
        loadDocument(parsed(QStringLiteral("One\n\nTwo\n\nThree")), nullptr,
                     MarkdownRenderConfig::defaultValue().withBlockSpacing(spacing));
        const auto &blocks = viewModel->blocks()->blocks();
        ASSERT_EQ(blocks.size(), 3u);
        for (size_t i = 1; i < blocks.size(); ++i) {
            const QQuickItem *above = block(blocks[i - 1].id());
            const QQuickItem *below = block(blocks[i].id());
            EXPECT_DOUBLE_EQ(below->y() - (above->y() + above->height()), spacing);
        }
        EXPECT_EQ(block(blocks[0].id())->y(), 0);
    }
}

TEST_F(DocumentViewTest, NoBlockHearsOfEveryMoveOfTheDocument)
{
    // An item that observes the viewport makes each move or resize of any
    // item above it visit every item of the document on the way to it.
    loadDocument(parsed(QStringLiteral("Text\n\n1. one\n2. two\n   - inner\n\n> a quote\n> > nested\n\n"
                                       "```python\nx = 1\n```\n\n| a | b |\n|---|---|\n| c | d |\n\n$$\nx^2\n$$\n")));
    QStringList observers;
    std::function<void(const QQuickItem *)> look = [&](const QQuickItem *item) {
        if (item->flags().testFlag(QQuickItem::ItemObservesViewport))
            observers << QString::fromLatin1(item->metaObject()->className()) + u' ' + item->objectName();
        for (const QQuickItem *child : item->childItems())
            look(child);
    };
    ASSERT_GT(viewModel->blocks()->blocks().size(), 5u);
    look(documentView);
    EXPECT_TRUE(observers.isEmpty()) << observers.join(u", ").toStdString();
}

// A long reply holds a column of blocks in every list item: only the lists
// near the window have views, only those shown look at the window's frames;
// hidden a little away, they cost no frame anything, and look again once shown.
TEST_F(DocumentViewTest, OnlyShownColumnsLookAtEveryFrame)
{
    QString text;
    for (int i = 0; i < 150; ++i)
        text += QStringLiteral("List %1:\n\n- item\n- another\n- and a third\n\n").arg(i);
    const int before = BlockColumn::followingFrames();
    loadDocument(parsed(text));
    auto *blocks = qobject_cast<BlockColumn *>(find(QStringLiteral("documentBlocks")));
    ASSERT_TRUE(blocks);
    // Filled, and every list measured; the views made to measure them go.
    ASSERT_TRUE(test::waitUntil([&] {
        window->update();
        return viewModel->isFilled() && blocks->rowsToMeasure() == 0;
    }));
    for (int i = 0; i < 3; ++i)
        renderFrame();
    std::vector<const BlockColumn *> columns;
    std::function<void(const QQuickItem *)> look = [&](const QQuickItem *item) {
        if (const auto *column = qobject_cast<const BlockColumn *>(item))
            columns.push_back(column);
        for (const QQuickItem *child : item->childItems())
            look(child);
    };
    look(documentView);
    ASSERT_GT(columns.size(), 10u);
    EXPECT_LT(columns.size(), 100u) << "150 lists, most far from the window";
    const int following = BlockColumn::followingFrames() - before;
    EXPECT_GT(following, 1);
    EXPECT_LT(following, 100);
    const auto shownColumns = [&] {
        return std::count_if(columns.begin(), columns.end(), [](const BlockColumn *column) { return column->isVisible(); });
    };
    EXPECT_EQ(following, shownColumns());
    EXPECT_LT(following, qsizetype(columns.size())) << "some are hidden, a little away from the window";

    // Moved far up, the blocks at the end show, and their columns look. Rows
    // far from the window measured once may grow as they show: the view
    // keeps its end in sight, as a transcript does.
    for (int i = 0; i < 4; ++i) {
        documentView->setY(700 - documentView->height());
        renderFrame();
    }
    columns.clear();
    look(documentView);
    EXPECT_EQ(BlockColumn::followingFrames() - before, shownColumns());
    EXPECT_LT(columns.size(), 100u);
    EXPECT_TRUE(blocks->lastItem()->isVisible());
}

// As a reply streams: one document a step of the fades' time, the newest,
// in the frame that steps the fades.
TEST_F(DocumentViewTest, AppliesAtMostOneDocumentPerFadeStep)
{
    loadDocument(parsed(QStringLiteral("a")));
    QSignalSpy applied(viewModel, &DocumentViewModel::documentApplied);
    viewModel->setDocument(parsed(QStringLiteral("a b")));
    viewModel->setDocument(parsed(QStringLiteral("a b c")));
    for (int i = 0; i < 3; ++i)
        renderFrame();
    EXPECT_EQ(applied.size(), 0) << "nothing before the next step";
    clock.advance(kFadeStep);
    ASSERT_TRUE(test::waitUntil([&] {
        window->update();
        return !applied.isEmpty();
    }));
    EXPECT_EQ(applied.size(), 1);
    EXPECT_EQ(viewModel->appliedDocument(), parsed(QStringLiteral("a b c")));

    // A slow stream's next document, a few steps later and within a step,
    // still waits for the next step.
    clock.advance(2 * kFadeStep + kFadeStep / 2);
    viewModel->setDocument(parsed(QStringLiteral("a b c d")));
    for (int i = 0; i < 3; ++i)
        renderFrame();
    EXPECT_EQ(applied.size(), 1);
    clock.advance(kFadeStep / 2);
    ASSERT_TRUE(test::waitUntil([&] {
        window->update();
        return applied.size() == 2;
    }));
    // As far apart as a slow stream's parses: three steps, whose starts lie
    // a tenth of a second apart, a nanosecond more than 3 * FadeClock::kStep.
    clock.advance(3 * kFadeStep + kFadeStep / 2);
    viewModel->setDocument(parsed(QStringLiteral("a b c d e")));
    for (int i = 0; i < 3; ++i)
        renderFrame();
    EXPECT_EQ(applied.size(), 2) << "three steps after the last one";
    clock.advance(kFadeStep / 2);
    ASSERT_TRUE(test::waitUntil([&] {
        window->update();
        return applied.size() == 3;
    }));

    // After a pause, the next one shows in the next frame.
    clock.advance(1s);
    viewModel->setDocument(parsed(QStringLiteral("a b c d e f")));
    ASSERT_TRUE(test::waitUntil([&] {
        window->update();
        return applied.size() == 4;
    }));
    EXPECT_EQ(viewModel->appliedDocument(), parsed(QStringLiteral("a b c d e f")));
}

// A streamed document's formulas are typeset as it arrives, while it waits
// for the fades' step: the paragraph is laid out and painted once, its
// formula in place, and a document's older blocks are left to their views.
TEST_F(DocumentViewTest, FormulasOfANewPartAreTypesetWhileItWaitsForTheStep)
{
    Typesetter &typesetter = Typesetter::shared();
    loadDocument(parsed(QStringLiteral("a")));
    QSignalSpy applied(viewModel, &DocumentViewModel::documentApplied);
    const RenderableDocument document = parsed(QStringLiteral("a\n\nIt grows like \\(n_{ahead}^2\\).\n\n$$\nm_{ahead} = 1\n$$"));
    ASSERT_EQ(document.renderables.size(), 3);
    const auto *display = document.renderables[2].as<MarkdownRenderable::Latex>();
    ASSERT_TRUE(display);
    viewModel->setDocument(document);
    ASSERT_TRUE(test::waitUntil([&] {
        return typesetter.cached(QStringLiteral("n_{ahead}^2"), false) && typesetter.cached(display->content, true);
    }));
    EXPECT_EQ(applied.size(), 0) << "typeset before any view of it is made";
    clock.advance(kFadeStep);
    ASSERT_TRUE(test::waitUntil([&] {
        window->update();
        return !applied.isEmpty() && block(QStringLiteral("1"));
    }));
    for (int i = 0; i < 3; ++i)
        renderFrame();
    EXPECT_EQ(block(QStringLiteral("1"))->paintCount(), 1);

    // Of a document that comes whole, only the last blocks' formulas: the
    // views of the others ask for theirs once they are made.
    QString text;
    const int paragraphs = int(DocumentViewModel::kFormulasAhead) + 4;
    for (int i = 0; i < paragraphs; ++i)
        text += QStringLiteral("Part \\(p_{%1}^{whole}\\).\n\n").arg(i);
    DocumentViewModel alone;
    alone.setDocument(parsed(text));
    const auto typeset = [&](int i) { return typesetter.cached(QStringLiteral("p_{%1}^{whole}").arg(i), false).has_value(); };
    ASSERT_TRUE(test::waitUntil([&] { return typeset(paragraphs - 1) && typeset(4); }));
    EXPECT_FALSE(typeset(3));
    EXPECT_FALSE(typeset(0));
}

// While a reply streams, a block new to it fades in; one whose view went
// far from the window and comes back shows at once, with its place kept.
TEST_F(DocumentViewTest, ABlockBackNearTheWindowShowsAtOnceWhereItWas)
{
    loadDocument(longDocument(), nullptr, MarkdownRenderConfig::defaultValue().withShouldAnimateText(true));
    auto *blocks = qobject_cast<BlockColumn *>(find(QStringLiteral("documentBlocks")));
    ASSERT_TRUE(blocks);
    ASSERT_TRUE(test::waitUntil([&] {
        window->update();
        return viewModel->isFilled() && blocks->rowsToMeasure() == 0;
    }));
    const QString id = viewModel->blocks()->blocks()[5].id();
    ParagraphView *first = block(id);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isFading()) << "new to the reply";
    const double y = first->y();
    const double height = documentView->implicitHeight();

    documentView->setY(700 - height);
    for (int i = 0; i < 3; ++i)
        renderFrame();
    EXPECT_FALSE(block(id)) << "far from the window";
    EXPECT_LT(blocks->viewCount(), 40);

    // A frame sees the move; the next one's polish makes the views.
    documentView->setY(0);
    renderFrame();
    renderFrame();
    ParagraphView *again = block(id);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->isFading());
    EXPECT_EQ(again->opacity(), 1.0);
    EXPECT_EQ(again->y(), y);
    EXPECT_EQ(documentView->implicitHeight(), height);
}

// A long document gets its views over several frames, from its start or its
// end first; once made they are those of a view made at once.
TEST_F(DocumentViewTest, ALongDocumentMadeOverFramesMatchesOneMadeAtOnce)
{
    const RenderableDocument document = longDocument();
    const size_t count = document.renderables.size();
    ASSERT_GT(count, DocumentViewModel::kWeightAtOnce * 3);

    for (const bool fromEnd : {false, true}) {
        SCOPED_TRACE(fromEnd ? "from the end" : "from the start");
        load(QByteArray("property var doc\n"
                        "DocumentView { objectName: 'spread'; width: 500; context: root.hostContext;"
                        " fillsFromEnd: ") + (fromEnd ? "true" : "false") + "; document: root.doc }\n"
             "DocumentView { objectName: 'atOnce'; width: 500; context: root.hostContext; document: root.doc }",
             {{QStringLiteral("doc"), QVariant::fromValue(RenderableDocument())}});
        QQuickItem *spread = find(QStringLiteral("spread"));
        QQuickItem *atOnce = find(QStringLiteral("atOnce"));
        ASSERT_TRUE(spread && atOnce);
        auto *spreadModel = spread->property("viewModel").value<DocumentViewModel *>();
        auto *atOnceModel = atOnce->property("viewModel").value<DocumentViewModel *>();
        spreadModel->setFrameBudget(std::chrono::nanoseconds::zero()); // one batch a frame
        atOnceModel->setFrameBudget(std::chrono::hours(1));
        QSignalSpy frames(window.get(), &QQuickWindow::afterAnimating);
        window->setProperty("doc", QVariant::fromValue(document));

        // A run growing from the chosen side, one batch a frame.
        for (int turn = 0; !spreadModel->isFilled() || spreadModel->blocks()->blocks().empty(); ++turn) {
            ASSERT_LT(turn, 200);
            QSignalSpy frameDone(window.get(), &QQuickWindow::afterAnimating);
            window->update();
            ASSERT_TRUE(frameDone.wait(test::patienceMs()));
            const BlockListModel &shown = *spreadModel->blocks();
            if (!shown.blocks().empty()) {
                EXPECT_EQ(fromEnd ? shown.firstShown() + shown.blocks().size() : shown.firstShown(),
                          fromEnd ? count : 0);
                EXPECT_LE(shown.blocks().size(), size_t(frames.size()) * DocumentViewModel::kWeightPerBatch);
            }
        }
        EXPECT_GE(size_t(frames.size()), count / DocumentViewModel::kWeightPerBatch);
        frame();
        ASSERT_TRUE(atOnceModel->isFilled());
        EXPECT_EQ(atOnceModel->blocks()->blocks().size(), count);

        // The same height, and the same views, texts and places near the
        // window, as made at once.
        EXPECT_EQ(spreadModel->blocks()->blocks(), document.renderables.toVector());
        const auto *spreadBlocks = qobject_cast<BlockColumn *>(findIn(spread, QStringLiteral("documentBlocks")));
        const auto *atOnceBlocks = qobject_cast<BlockColumn *>(findIn(atOnce, QStringLiteral("documentBlocks")));
        ASSERT_TRUE(spreadBlocks && atOnceBlocks);
        ASSERT_TRUE(test::waitUntil([&] {
            window->update();
            return spreadBlocks->rowsToMeasure() == 0 && atOnceBlocks->rowsToMeasure() == 0;
        }));
        for (int i = 0; i < 3; ++i)
            renderFrame();
        EXPECT_DOUBLE_EQ(spread->implicitHeight(), atOnce->implicitHeight());
        int compared = 0;
        for (const MarkdownRenderable &block : document.renderables) {
            const QString name = QStringLiteral("paragraph-") + block.id();
            const auto *made = qobject_cast<ParagraphView *>(findIn(spread, name));
            const auto *reference = qobject_cast<ParagraphView *>(findIn(atOnce, name));
            ASSERT_EQ(made != nullptr, reference != nullptr) << name.toStdString();
            if (!made)
                continue;
            ++compared;
            EXPECT_EQ(made->contents(), reference->contents()) << name.toStdString();
            EXPECT_DOUBLE_EQ(made->y(), reference->y()) << name.toStdString();
            EXPECT_DOUBLE_EQ(made->height(), reference->height()) << name.toStdString();
        }
        EXPECT_GT(compared, 10);
        // The selection sheet reads the whole document whatever was made when.
        EXPECT_EQ(spreadModel->plainText(), document.plainText());
    }
}

// A chat reopened on a long reply with its end in sight (the view made with
// its document, as a transcript's row is): the first frame makes the views
// of the blocks it shows and at most one batch more, the rest come over the
// next frames from the end up, each block's view made once, and nothing in
// sight moves meanwhile.
TEST_F(DocumentViewTest, ALongReplyReopenedAtItsEndFillsAboveWhatItShows)
{
    const RenderableDocument document = longDocument();
    const size_t count = document.renderables.size();
    load("property var doc\nproperty bool opened: false\n"
         "Loader { active: root.opened\n"
         "  sourceComponent: DocumentView { objectName: 'doc'; width: 500; y: Math.min(0, root.height - height)\n"
         "    fillsFromEnd: true; context: root.hostContext; document: root.doc } }",
         {{QStringLiteral("doc"), QVariant::fromValue(document)}});
    const int before = BlockColumn::viewsMade();
    window->setProperty("opened", true);
    auto *model = find(QStringLiteral("doc"))->property("viewModel").value<DocumentViewModel *>();
    auto *column = qobject_cast<BlockColumn *>(find(QStringLiteral("documentBlocks")));
    ASSERT_TRUE(model && column);
    // The frame that made it: one batch of views, or one view, past those in sight.
    model->setFrameBudget(std::chrono::nanoseconds::zero());
    column->setFrameBudget(std::chrono::nanoseconds::zero());
    renderFrame();
    const int madeFirst = BlockColumn::viewsMade() - before;
    model->setFrameBudget(DocumentViewModel::kFrameBudget);
    column->setFrameBudget(std::chrono::nanoseconds(BlockColumn::kMakeBudgetNs));

    // Where each block in sight stands in the window.
    const auto inSight = [&] {
        std::map<QString, double> places;
        for (const MarkdownRenderable &block : document.renderables) {
            const auto *view = findIn(column, QStringLiteral("paragraph-") + block.id());
            const auto *item = qobject_cast<const QQuickItem *>(view);
            if (!item || !item->isVisible())
                continue;
            const QRectF place = item->mapRectToScene(item->boundingRect());
            if (place.bottom() > 0 && place.top() < window->height())
                places[block.id()] = place.top();
        }
        return places;
    };
    const std::map<QString, double> shown = inSight();
    ASSERT_TRUE(shown.contains(document.renderables.last().id())) << "its end";
    EXPECT_LE(size_t(madeFirst), shown.size() + DocumentViewModel::kWeightPerBatch);
    EXPECT_FALSE(model->isFilled());

    for (int turn = 0; !model->isFilled() || column->rowsToMeasure() > 0; ++turn) {
        ASSERT_LT(turn, 400);
        renderFrame();
        const std::map<QString, double> now = inSight();
        for (const auto &[id, top] : shown) {
            ASSERT_TRUE(now.contains(id)) << "turn " << turn << ", block " << id.toStdString();
            EXPECT_EQ(now.at(id), top) << "turn " << turn << ", block " << id.toStdString();
        }
    }
    EXPECT_EQ(size_t(BlockColumn::viewsMade() - before), count) << "each block's view made once";
    EXPECT_EQ(model->blocks()->blocks(), document.renderables.toVector());
}

// Documents filling in one window (the replies of a chat just opened) share
// each frame's budget: once one has spent it the others wait for the next
// frame, and still every one of them fills.
TEST_F(DocumentViewTest, DocumentsFillingTogetherShareEachFramesBudget)
{
    const RenderableDocument document = longDocument();
    const size_t count = document.renderables.size();
    load("property var doc\n"
         "Column {\n"
         "DocumentView { objectName: 'first'; width: 500; context: root.hostContext; document: root.doc }\n"
         "DocumentView { objectName: 'second'; width: 500; context: root.hostContext; document: root.doc } }",
         {{QStringLiteral("doc"), QVariant::fromValue(RenderableDocument())}});
    std::vector<DocumentViewModel *> models;
    for (const char *name : {"first", "second"}) {
        QQuickItem *view = find(QString::fromLatin1(name));
        ASSERT_TRUE(view);
        models.push_back(view->property("viewModel").value<DocumentViewModel *>());
        models.back()->setFrameBudget(std::chrono::nanoseconds(1)); // spent by one batch
    }
    window->setProperty("doc", QVariant::fromValue(document));

    const auto shown = [&] {
        size_t total = 0;
        for (DocumentViewModel *model : models)
            total += model->blocks()->blocks().size();
        return total;
    };
    size_t frames = 0;
    while (shown() < 2 * count) {
        ASSERT_LT(frames, 4 * count);
        QSignalSpy frameDone(window.get(), &QQuickWindow::afterAnimating);
        window->update();
        ASSERT_TRUE(frameDone.wait(test::patienceMs()));
        ++frames;
        ASSERT_LE(shown(), frames * DocumentViewModel::kWeightPerBatch);
    }
    for (DocumentViewModel *model : models) {
        EXPECT_TRUE(model->isFilled());
        EXPECT_EQ(model->blocks()->blocks(), document.renderables.toVector());
    }
}
// A filling view taken out of its window (a transcript's row on its way to
// being destroyed) makes no more views there; back in a window it goes on.
TEST_F(DocumentViewTest, AFillingViewOutOfItsWindowWaitsForTheNextOne)
{
    const RenderableDocument document = longDocument();
    load("property var doc\n"
         "Item { id: holder; anchors.fill: parent\n"
         "DocumentView { objectName: 'view'; width: 500; context: root.hostContext; document: root.doc } }",
         {{QStringLiteral("doc"), QVariant::fromValue(RenderableDocument())}});
    QQuickItem *view = find(QStringLiteral("view"));
    ASSERT_TRUE(view);
    QQuickItem *holder = view->parentItem();
    auto *model = view->property("viewModel").value<DocumentViewModel *>();
    model->setFrameBudget(std::chrono::nanoseconds::zero()); // one batch a frame
    window->setProperty("doc", QVariant::fromValue(document));
    const auto nextFrame = [&] {
        QSignalSpy frameDone(window.get(), &QQuickWindow::afterAnimating);
        window->update();
        return frameDone.wait(test::patienceMs());
    };
    ASSERT_TRUE(nextFrame());
    const size_t made = model->blocks()->blocks().size();
    ASSERT_GT(made, 0U);
    ASSERT_FALSE(model->isFilled());

    view->setParentItem(nullptr);
    test::pumpEvents();
    EXPECT_EQ(model->blocks()->blocks().size(), made);

    view->setParentItem(holder);
    for (int turn = 0; !model->isFilled(); ++turn) {
        ASSERT_LT(turn, 200);
        ASSERT_TRUE(nextFrame());
    }
    EXPECT_EQ(model->blocks()->blocks(), document.renderables.toVector());
}

// A window hidden to the tray while a long reply streams into it draws no
// frames: it makes no more views over the stream, and once shown again, than
// the same window shown all along.
TEST_F(DocumentViewTest, AHiddenWindowMakesNoMoreViewsForAStreamingReplyThanAShownOne)
{
    QString text;
    for (int i = 0; text.size() < 60 * 1024; ++i)
        text += QStringLiteral("## Part %1\n\nParagraph %1 says something of moderate length so that it wraps over a"
                               " line or two.\n\n- a point\n- another point\n\n").arg(i);
    std::vector<RenderableDocument> snapshots;
    StreamingDocumentParser parser(MarkdownRenderConfig::defaultValue());
    for (qsizetype end = 1024; end < text.size() + 1024; end += 1024)
        snapshots.push_back(parser.parse(text.left(end)));

    int made[2] = {0, 0};
    int shownAtEnd = 0;
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        load("property var doc\n"
             "Flickable { anchors.fill: parent; contentHeight: view.height\n"
             "DocumentView { id: view; objectName: 'doc'; width: 500; context: root.hostContext; document: root.doc } }",
             {{QStringLiteral("doc"), QVariant::fromValue(RenderableDocument())}});
        const int before = BlockColumn::viewsMade();
        if (hidden) {
            window->hide();
            test::pumpEvents();
        }
        for (const RenderableDocument &snapshot : snapshots) {
            window->setProperty("doc", QVariant::fromValue(snapshot));
            clock.advance(kFadeStep);
            frame();
        }
        if (hidden) {
            EXPECT_EQ(BlockColumn::viewsMade(), before) << "no view while no frame comes";
            window->show();
        }
        auto *column = qobject_cast<BlockColumn *>(find(QStringLiteral("documentBlocks")));
        ASSERT_TRUE(column);
        auto *model = find(QStringLiteral("doc"))->property("viewModel").value<DocumentViewModel *>();
        const auto settled = [&] {
            return model->isFilled() && column->rowsToMeasure() == 0
                && model->blocks()->blocks() == snapshots.back().renderables.toVector();
        };
        // Each frame makes the views its budget holds, which on a loaded
        // machine may be one: a frame per block at worst.
        int turns = 0;
        for (; turns < 4000 && !settled(); ++turns) {
            clock.advance(kFadeStep);
            frame();
        }
        ASSERT_TRUE(settled()) << "after " << turns << " frames";
        made[hidden ? 1 : 0] = BlockColumn::viewsMade() - before;
        shownAtEnd = column->viewCount();
    }
    // Both make each block's view once to measure it, and the window's worth
    // to show; shown again, the hidden one may make that worth once more.
    EXPECT_GT(made[0], 0);
    EXPECT_LE(made[1], made[0] + shownAtEnd);
}

TEST_F(DocumentViewTest, AViewMadeWithALongDocumentMakesOneBatchAtOnceAndTheRestInLaterFrames)
{
    const RenderableDocument document = longDocument();
    const size_t count = document.renderables.size();
    load("Item {}");
    for (const bool fromEnd : {false, true}) {
        SCOPED_TRACE(fromEnd ? "from the end" : "from the start");
        // Made in the shown window with its document (a finished reply's new
        // part): the work that made it is this frame's already, however much
        // the budget would allow.
        DocumentViewModel model;
        model.classBegin();
        model.setWindow(window.get());
        model.setFrameBudget(std::chrono::hours(1));
        model.setFillsFromEnd(fromEnd);
        model.setDocument(document);
        model.componentComplete();
        const BlockListModel &shown = *model.blocks();
        ASSERT_EQ(shown.blocks().size(), DocumentViewModel::kWeightPerBatch);
        EXPECT_EQ(fromEnd ? shown.firstShown() + shown.blocks().size() : shown.firstShown(), fromEnd ? count : 0);
        EXPECT_FALSE(model.isFilled());

        // The next frame makes the rest, within its budget.
        for (int turn = 0; !model.isFilled(); ++turn) {
            ASSERT_LT(turn, 5);
            QSignalSpy frameDone(window.get(), &QQuickWindow::afterAnimating);
            window->update();
            ASSERT_TRUE(frameDone.wait(test::patienceMs()));
        }
        EXPECT_EQ(shown.blocks(), document.renderables.toVector());
    }
}

// What a new view makes at once goes by its blocks' weight, not their
// number: a reply of light blocks at once; a short one with a large table over
// frames, the table in a batch of its own.
TEST_F(DocumentViewTest, AViewMakesALightDocumentAtOnceAndAHeavyOneOverFrames)
{
    QString light;
    for (int i = 0; i < 12; ++i)
        light += QStringLiteral("Paragraph %1\n\n").arg(i);
    QString table = QStringLiteral("| A | B | C | D |\n|---|---|---|---|\n");
    for (int row = 0; row < 12; ++row)
        table += QStringLiteral("| a%1 | b%1 | c%1 | d%1 |\n").arg(row);
    struct Case
    {
        const char *name;
        QString text;
        // The blocks shown after the frame that made the view, and after each later one.
        std::vector<size_t> shownPerFrame;
    };
    const Case cases[] = {
        {"light", light, {12}},
        {"a table between paragraphs", QStringLiteral("Before\n\n") + table + QStringLiteral("\nAfter"), {1, 2, 3}},
    };
    load("Item {}");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RenderableDocument document = parsed(c.text);
        DocumentViewModel model;
        model.classBegin();
        model.setWindow(window.get());
        model.setFrameBudget(std::chrono::nanoseconds::zero()); // one batch a frame
        model.setFillsFromEnd(true);
        model.setDocument(document);
        model.componentComplete();
        const BlockListModel &shown = *model.blocks();
        std::vector<size_t> counts{shown.blocks().size()};
        for (int turn = 0; !model.isFilled(); ++turn) {
            ASSERT_LT(turn, 10);
            QSignalSpy frameDone(window.get(), &QQuickWindow::afterAnimating);
            window->update();
            ASSERT_TRUE(frameDone.wait(test::patienceMs()));
            counts.push_back(shown.blocks().size());
        }
        EXPECT_EQ(counts, c.shownPerFrame);
        EXPECT_EQ(shown.blocks(), document.renderables.toVector());
    }
}

TEST_F(DocumentViewTest, ListenerStartsHearsEachDocumentAndStops)
{
    auto listener = std::make_shared<test::RecordingListener>();
    loadDocument(parsed(QStringLiteral("First")), listener);
    test::pumpEvents();
    ASSERT_EQ(listener->documents.size(), 1);
    EXPECT_EQ(listener->documents.front(), parsed(QStringLiteral("First")));

    show(parsed(QStringLiteral("First and more")));
    test::pumpEvents();
    ASSERT_EQ(listener->documents.size(), 2);
    EXPECT_EQ(listener->documents.back(), parsed(QStringLiteral("First and more")));

    documentView->setVisible(false);
    test::pumpEvents();
    EXPECT_FALSE(viewModel->controller()->isListening());
    EXPECT_FALSE(viewModel->controller()->continuation());
    // A listener given later is not used: the controller keeps its first.
    viewModel->setListener(std::make_shared<test::RecordingListener>());
    EXPECT_EQ(viewModel->controller()->listener(), listener);
}

TEST_F(DocumentViewTest, WithoutListenerNothingIsForwarded)
{
    loadDocument(parsed(QStringLiteral("Alone")));
    show(parsed(QStringLiteral("Alone still")));
    EXPECT_FALSE(viewModel->controller()->continuation());
    EXPECT_EQ(block(viewModel->blocks()->blocks().front().id())->context()->controller(), viewModel->controller());
}

TEST_F(DocumentViewTest, SelectionSheetShowsThePlainTextWithTheFirstLineSelected)
{
    loadDocument(parsed(QStringLiteral("First line\n\nSecond paragraph")), nullptr,
                 MarkdownRenderConfig::defaultValue().withTextSelectionConfig({false, std::nullopt}));
    // Presented whatever the configuration says about selection.
    viewModel->controller()->setTextSelectionRequested(true);
    QQuickWindow *sheet = nullptr;
    for (int i = 0; i < 50 && !sheet; ++i) {
        test::pumpEvents();
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (w->objectName() == QLatin1String("textSelectionSheet") && w->isVisible())
                sheet = qobject_cast<QQuickWindow *>(w);
        }
    }
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->modality(), Qt::WindowModal);
    QQuickItem *edit = qobject_cast<QQuickItem *>(findIn(sheet->contentItem(), QStringLiteral("textSelectionText")));
    ASSERT_TRUE(edit);
    for (int i = 0; i < 20 && edit->property("selectedText").toString().isEmpty(); ++i)
        test::pumpEvents();
    EXPECT_EQ(edit->property("text").toString(), QStringLiteral("First line\n\nSecond paragraph"));
    EXPECT_EQ(edit->property("selectedText").toString(), QStringLiteral("First line"));
    EXPECT_TRUE(edit->property("readOnly").toBool());
    // Lines stand at the body's 26-point line height: the third paragraph two lines down.
    const auto top = [&](int position) {
        QRectF rectangle;
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, rectangle), Q_ARG(int, position));
        return rectangle.y();
    };
    EXPECT_NEAR(top(12) - top(0), 2 * 26, 1.5);
    // No background in the configuration: the page colour.
    EXPECT_EQ(viewModel->sheetStyle().value(QStringLiteral("backgroundLight")).value<QColor>(),
              Color::theme(ThemeColor::backgroundPageChatFlat).resolved(AppAppearance::light));

    QQuickItem *close = qobject_cast<QQuickItem *>(findIn(sheet->contentItem(), QStringLiteral("textSelectionClose")));
    ASSERT_TRUE(close);
    EXPECT_EQ(QQmlProperty(close, QStringLiteral("Accessible.name"), qmlContext(close)).read().toString(),
              QStringLiteral("Close"));
    QMetaObject::invokeMethod(close, "clicked");
    test::pumpEvents();
    EXPECT_FALSE(viewModel->controller()->isTextSelectionRequested());
}

TEST_F(DocumentViewTest, TheSheetHeaderReadsTheOuterContext)
{
    auto headings = MarkdownRenderConfig::defaultValue().headingStyle;
    headings.textColor = Color::fixed(QColor(200, 0, 0));
    context.setConfig(MarkdownRenderConfig::defaultValue().withHeadingStyle(headings));
    loadDocument(parsed(QStringLiteral("x")));
    EXPECT_EQ(viewModel->sheetStyle().value(QStringLiteral("titleColorLight")).value<QColor>(), QColor(200, 0, 0));
    QSignalSpy changed(&context, &MarkdownContext::configChanged);
    context.setConfig(context.config());
    EXPECT_TRUE(changed.isEmpty()) << "an equal configuration sends no change";
}

TEST(MarkdownViewModel, PublishesOnlyAParseOfTheCurrentText)
{
    MarkdownViewModel model;
    model.setText(QStringLiteral("# Old text"));
    // A parse may finish before its caller awaits it, and then publishes at
    // once; record only what is shown once the text has been replaced.
    QList<RenderableDocument> shown;
    QObject::connect(&model, &MarkdownViewModel::documentChanged, &model,
                     [&] { shown.append(*model.renderable()); });
    model.setText(QStringLiteral("New text"));
    model.setText(QStringLiteral("New text"));
    EXPECT_EQ(model.parseCount(), 2) << "the same text again starts no parse";
    ASSERT_TRUE(test::waitUntil([&] { return !shown.isEmpty(); }));
    QTest::qWait(50);
    test::pumpEvents();
    ASSERT_EQ(shown.size(), 1) << "the stale parse was dropped";
    EXPECT_EQ(shown.constFirst(), test::ViewsFixture::parsed(QStringLiteral("New text")));
}

TEST_F(DocumentViewTest, CompleteTextViewSwapsInANewDocumentView)
{
    load("MarkdownView { objectName: 'md'; width: 500; context: root.hostContext; text: 'Hello *there*' }");
    QQuickItem *view = find(QStringLiteral("md"));
    ASSERT_TRUE(view);
    auto *model = view->property("viewModel").value<MarkdownViewModel *>();
    ASSERT_TRUE(test::waitUntil([&] { return model->hasDocument(); }));
    ASSERT_TRUE(test::waitUntil([&] {
        window->update();
        return view->implicitHeight() > 0;
    }));
    EXPECT_TRUE(find(QStringLiteral("parsedDocument")));
    EXPECT_FALSE(find(QStringLiteral("emptyDocument")));
    EXPECT_GT(view->implicitHeight(), 0);
}

TEST(WheelScroller, ANotchMovesThreeLinesWithinTheContent)
{
    struct Case
    {
        double from, minimum, maximum;
        int angle, lines;
        double expected;
    };
    const Case cases[] = {
        {0, 0, 1000, -120, 3, 72},    // one notch down: three lines of 24
        {100, 0, 1000, 120, 3, 28},   // up
        {0, 0, 1000, -360, 3, 216},   // three notches in one event
        {0, 0, 1000, -40, 3, 24},     // a third of a notch from a fine wheel
        {980, 0, 1000, -120, 3, 1000}, // stops at the end
        {10, 0, 1000, 120, 3, 0},     // and at the top
        {0, 0, -200, -120, 3, 0},     // content shorter than the view
        {0, 0, 1000, -120, 0, 24},    // no lines set: one
    };
    for (const Case &c : cases) {
        EXPECT_EQ(WheelScroller::scrolledY(c.from, c.minimum, c.maximum, QPoint(0, c.angle), c.lines), c.expected)
            << c.from << " " << c.angle << " " << c.lines;
    }
}

// A notched wheel turned once over any block, the ones that scroll sideways
// included, moves the page a step; Qt's flick alone moved it a few pixels.
TEST_F(DocumentViewTest, OneWheelNotchScrollsThePageOverEveryKindOfBlock)
{
    QString text = QStringLiteral("Some words to start.\n\n```\n") + QStringLiteral("wide code ").repeated(40)
        + QStringLiteral("\n```\n\n| a | b | c |\n|---|---|---|\n| ") + QStringLiteral("wide cell ").repeated(20)
        + QStringLiteral(" | 2 | 3 |\n\n");
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("Paragraph %1 after the table.\n\n").arg(i);
    load("property var doc\nScrollView { id: scroll; objectName: 'scroll'; width: 500; height: 300\n"
         "  contentWidth: availableWidth\n"
         "  DocumentView { objectName: 'doc'; width: 480; context: root.hostContext; document: root.doc } }\n"
         "WheelScroller { target: scroll.contentItem }",
         {{QStringLiteral("doc"), QVariant::fromValue(parsed(text))}});
    QQuickItem *scroll = find(QStringLiteral("scroll"));
    ASSERT_TRUE(scroll);
    find(QStringLiteral("doc"))->property("viewModel").value<DocumentViewModel *>()->applyPending();
    frame();
    auto *flickable = scroll->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(flickable);
    ASSERT_GT(flickable->property("contentHeight").toDouble(), 600);

    for (const char *name : {"codeBlockScroller", "tableArea", "paragraph-0"}) {
        QQuickItem *item = find(QString::fromLatin1(name));
        ASSERT_TRUE(item) << name;
        flickable->setProperty("contentY", 0);
        frame();
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, std::min(item->height() / 2, 10.0)));
        ASSERT_LT(at.y(), scroll->height()) << name;
        QWheelEvent notch(at, window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window.get(), &notch);
        EXPECT_DOUBLE_EQ(flickable->property("contentY").toDouble(),
                         WheelScroller::kLineHeight * QGuiApplication::styleHints()->wheelScrollLines())
            << name;
    }
}

TEST_F(DocumentViewTest, StreamingALongReplyLaysOutOnlyChangedBlocks)
{
    QString text;
    for (int i = 0; text.size() < 100 * 1024; ++i)
        text += QStringLiteral("Paragraph %1 says something of moderate length so that it wraps over a line or two "
                               "in the view, like the text of a real reply does.\n\n")
                    .arg(i);
    loadDocument(RenderableDocument());
    auto *column = qobject_cast<BlockColumn *>(find(QStringLiteral("documentBlocks")));
    ASSERT_TRUE(column);
    std::vector<MarkdownRenderable> previous;
    const qsizetype step = 2048;
    int worst = 0;
    for (qsizetype end = step; end < text.size() + step; end += step) {
        const RenderableDocument document = parsed(text.left(end));
        int inserted = 0;
        int changed = 0;
        for (size_t i = 0; i < size_t(document.renderables.size()); ++i) {
            if (i >= previous.size())
                ++inserted;
            else if (!(previous[i] == document.renderables[i]))
                ++changed;
        }
        const int before = ParagraphView::layoutCount();
        show(document);
        // Rows far from the window are made to measure them over the next frames.
        while (column->rowsToMeasure() > 0)
            frame();
        const int layouts = ParagraphView::layoutCount() - before;
        // A changed paragraph lays out once; a new one at most three times (text, first width, real width).
        EXPECT_LE(layouts, changed + 3 * inserted) << end;
        worst = std::max(worst, layouts);
        previous = document.renderables.toVector();
    }
    EXPECT_LT(worst, 40);
    const int before = ParagraphView::layoutCount();
    show(parsed(text));
    EXPECT_EQ(ParagraphView::layoutCount() - before, 0) << "an equal snapshot lays nothing out";
}

} // namespace
} // namespace nemba
