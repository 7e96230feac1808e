#include "CodeBlockViewModel.h"
#include "Conversions.h"
#include "DocumentViewModel.h"
#include "FormulaDrawing.h"
#include "FormulaDrawings.h"
#include "FormulaPictures.h"
#include "HighlightMemory.h"
#include "InlineMath.h"
#include "MarkdownViewValues.h"
#include "MathView.h"
#include "PaintTiles.h"
#include "ParagraphText.h"
#include "ParagraphView.h"
#include "TextureTiles.h"
#include "Typesetter.h"
#include "ViewsFixture.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/Cancellation.h"

#include <QClipboard>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTextBlock>
#include <QTextLayout>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace nemba {
namespace {

using namespace std::chrono_literals;

class CodeAndMathViewTest : public test::ViewsFixture
{
protected:
    QQuickItem *documentView = nullptr;

    void loadDocument(const QString &markdown)
    {
        load("property var doc\n"
             "Rectangle { anchors.fill: parent; color: Theme.dark ? '#1e1e1e' : 'white' }\n"
             "DocumentView { objectName: 'doc'; x: 20; y: 20; width: 440; context: root.hostContext;"
             " document: root.doc }",
             {{QStringLiteral("doc"), QVariant::fromValue(parsed(markdown))}});
        documentView = find(QStringLiteral("doc"));
        ASSERT_TRUE(documentView);
        frame();
    }

    void setDark(bool dark)
    {
        theme.setColorSchemeName(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        frame();
    }

    void save(const QString &name)
    {
        frame();
        window->grabWindow().save(QDir(QStringLiteral(NEMBA_TEST_OUTPUT)).filePath(name));
    }
};

TEST_F(CodeAndMathViewTest, CopyShowsCopiedForThreeSecondsFromTheFirstTap)
{
    loadDocument(QStringLiteral("```swift\nlet x = 1\n```"));
    auto *block = find(QStringLiteral("codeBlock-0"));
    ASSERT_TRUE(block);
    auto *model = block->property("blockModel").value<CodeBlockViewModel *>();
    ASSERT_TRUE(model);
    auto *label = find(QStringLiteral("codeBlockCopy"));
    ASSERT_TRUE(label);
    EXPECT_EQ(find(QStringLiteral("codeBlockLanguage"))->property("text").toString(), "swift");
    EXPECT_EQ(label->property("text").toString(), "Copy");

    // A tap on the label copies the raw code.
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      label->mapToScene(QPointF(label->width() / 2, label->height() / 2)).toPoint());
    frame();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "let x = 1\n");
    EXPECT_EQ(label->property("text").toString(), "Copied");

    clock.advance(1s);
    QGuiApplication::clipboard()->clear();
    model->copyCode();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "let x = 1\n");
    clock.advance(1900ms);
    frame();
    EXPECT_EQ(label->property("text").toString(), "Copied");
    clock.advance(100ms);
    frame();
    EXPECT_EQ(label->property("text").toString(), "Copy");
}

TEST_F(CodeAndMathViewTest, CodeIsHighlightedNeverWrapsAndSitsOnOneCard)
{
    const QString longLine = QStringLiteral("int main() { return compute(") + QString(80, u'a') + QStringLiteral("); }");
    loadDocument(QStringLiteral("Before\n\n```cpp\n") + longLine + QStringLiteral("\n// done\n```"));
    auto *model = find(QStringLiteral("codeBlock-1"))->property("blockModel").value<CodeBlockViewModel *>();
    ASSERT_TRUE(model);
    ASSERT_TRUE(test::waitUntil([&] { return model->isHighlighted(); }));
    frame();
    // Highlighted runs carry colours; the text stays the code.
    const AttributedText &contents = model->contents();
    EXPECT_EQ(contents.string(), longLine + QStringLiteral("\n// done\n"));
    EXPECT_GT(contents.runs().size(), 3u);

    auto *text = find<ParagraphView>(QStringLiteral("codeBlockText"));
    auto *scroller = find(QStringLiteral("codeBlockScroller"));
    ASSERT_TRUE(text && scroller);
    EXPECT_GT(text->implicitWidth(), scroller->width());
    const double line = QFontMetricsF(CodeBlockConfig::defaultCodeTextFonts().normal.toQFont()).height();
    EXPECT_LT(text->implicitHeight(), 3 * line + 2 * std::max(0.0, model->lineSpacing()));
    EXPECT_EQ(scroller->height(), text->implicitHeight() + 32);

    auto *card = find(QStringLiteral("codeBlockBackground"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->property("radius").toDouble(), 20);
    EXPECT_EQ(card->height(), find(QStringLiteral("codeBlock-1"))->height());
}

TEST_F(CodeAndMathViewTest, SwitchingAppearanceHighlightsAgain)
{
    MarkdownRenderConfig config = MarkdownRenderConfig::defaultValue();
    config.codeBlockConfig.theme = CodeBlockConfig::Theme(CodeBlockConfig::Theme::Named::xcode);
    context.setConfig(config);
    load("property var doc\nCodeBlockView { objectName: 'code'; width: 400; context: root.hostContext;"
         " blockId: '0'; block: root.doc }",
         {{QStringLiteral("doc"), QVariant::fromValue(RenderableValue{parsed(QStringLiteral("```\nreturn 1\n```")).renderables[0]})}});
    auto *model = find(QStringLiteral("code"))->property("blockModel").value<CodeBlockViewModel *>();
    ASSERT_TRUE(test::waitUntil([&] { return model->isHighlighted(); }));
    const AttributedText light = model->contents();
    setDark(true);
    ASSERT_TRUE(test::waitUntil([&] { return !(model->contents() == light); }));
    setDark(false);
    ASSERT_TRUE(test::waitUntil([&] { return model->contents() == light; }));
}

// A highlighter that answers at once and keeps what it was asked.
class RecordingHighlighter final : public Highlighter
{
public:
    QCoro::Task<HighlightedCode> highlight(QString code, Colors) override
    {
        codes.push_back(code);
        co_return HighlightedCode{code, {{0, code.size(), std::nullopt, false, false}}};
    }
    QCoro::Task<HighlightedCode> highlightBlock(QString code, Colors colors, QString named,
                                                std::shared_ptr<BlockHighlightState>) override
    {
        names.push_back(named);
        return highlight(std::move(code), std::move(colors));
    }

    std::vector<QString> codes;
    std::vector<QString> names;
};

// A growing block is highlighted at once, then at most every 250 ms with
// its newest code, and always with the code it stops at; the block's fence
// names the language. A change of appearance does not wait.
TEST_F(CodeAndMathViewTest, AGrowingBlockIsHighlightedAtMostEvery250Milliseconds)
{
    RecordingHighlighter recording;
    CodeBlockViewModel model;
    model.setContext(&context);
    model.setHighlighter(recording);
    model.setProperty("block", QVariant::fromValue(RenderableValue{parsed(QStringLiteral("```rust\nfn\n```")).renderables[0]}));
    model.componentComplete();
    test::pumpEvents();
    ASSERT_EQ(recording.codes, std::vector<QString>{"fn\n"});
    EXPECT_EQ(recording.names, std::vector<QString>{"rust"});

    QString code = QStringLiteral("fn\n");
    for (int i = 0; i < 20; ++i) {
        code += QStringLiteral("x");
        model.setCode(code);
        clock.advance(std::chrono::milliseconds(30));
        test::pumpEvents();
    }
    // 600 ms of growth: the first code, then one highlight per 250 ms.
    ASSERT_EQ(recording.codes.size(), 3u);
    EXPECT_EQ(recording.codes[1], QStringLiteral("fn\n") + QString(9, u'x'));
    clock.advance(std::chrono::milliseconds(250));
    test::pumpEvents();
    ASSERT_EQ(recording.codes.size(), 4u);
    EXPECT_EQ(recording.codes.back(), code);
    EXPECT_EQ(model.contents().string(), code);

    model.setCode(code + QStringLiteral("y"));
    model.setDark(true);
    test::pumpEvents();
    ASSERT_EQ(recording.codes.size(), 5u);
    EXPECT_EQ(recording.codes.back(), code + QStringLiteral("y"));
}

TEST(CodeRevealTest, AGrowingBlockShowsAFewNewRowsAStep)
{
    const QString next = QStringLiteral("aa\nbb\ncc\ndd\nee\nff\ngg\nhh\nii\njj\nkk\nll\n");
    // Where the break after a row stands.
    const auto after = [&](const char *row) { return next.indexOf(QString::fromUtf8(row)) + 2; };
    struct Case
    {
        const char *name;
        QString shown;
        qsizetype end;
    };
    const Case cases[] = {
        {"nothing shown yet shows all", QString(), next.size()},
        {"the row it ends in counts as one", QStringLiteral("aa\nb"), after("ii")},
        {"a whole row shown, eight more", QStringLiteral("aa\nbb"), after("jj")},
        {"the rest when fewer are left", QStringLiteral("aa\nbb\ncc\ndd\nee\nff\ngg\nhh"), next.size()},
        {"from where it parts from the shown", QStringLiteral("xx\nyy\nzz\nww\nvv\nuu"), after("hh")},
        {"all of it shown", next, next.size()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CodeBlockViewModel::revealEnd(c.shown, next), c.end) << c.name;
}

// A highlight brings the rows that came since the last one at once: they
// show a few a step of the fades' time, the shown code never shrinking or
// changing meanwhile.
TEST_F(CodeAndMathViewTest, RowsAHighlightBringsShowAFewAStep)
{
    RecordingHighlighter recording;
    CodeBlockViewModel model;
    model.setContext(&context);
    model.setHighlighter(recording);
    model.setCode(QStringLiteral("row 0\n"));
    model.componentComplete();
    test::pumpEvents();
    ASSERT_TRUE(model.isHighlighted());
    EXPECT_EQ(model.contents().string(), QStringLiteral("row 0\n"));

    QString code = QStringLiteral("row 0\n");
    for (int row = 1; row <= 10; ++row)
        code += QStringLiteral("row %1\n").arg(row);
    model.setCode(code);
    EXPECT_EQ(model.contents().string(), QStringLiteral("row 0\n")) << "the newest highlight shows until the next";
    clock.advance(CodeBlockViewModel::kGrowingHighlightInterval);
    test::pumpEvents();
    ASSERT_EQ(recording.codes.back(), code);
    QStringList steps{model.contents().string()};
    for (int step = 0; step < 5; ++step) {
        clock.advance(kFadeStep);
        if (model.contents().string() != steps.back())
            steps.append(model.contents().string());
    }
    const auto rowsTo = [&](int last) { return code.left(code.indexOf(QStringLiteral("row %1").arg(last)) + 5); };
    EXPECT_EQ(steps, (QStringList{rowsTo(8), code}));

    // A block made with its code shows all of it at once.
    CodeBlockViewModel whole;
    whole.setContext(&context);
    whole.setHighlighter(recording);
    whole.setCode(code);
    EXPECT_EQ(whole.contents().string(), code);
}

TEST(HighlightMemoryTest, KeepsTheLatestOfEachBlockWithinItsLimit)
{
    const auto key = [](const QString &code, bool dark = false) {
        Highlighter::Colors colors;
        colors.dark = dark;
        return HighlightMemory::Key{code, QStringLiteral("rust"), colors};
    };
    const auto highlighted = [](const QString &code) {
        return HighlightedCode{code, {{0, 2, QColor(Qt::red), true, false}, {2, code.size() - 2, std::nullopt, false, false}}};
    };
    const qsizetype one = HighlightMemory::cost(key("fn a"), highlighted("fn a"));
    EXPECT_GE(one, 2 * 4 * qsizetype(sizeof(QChar)) + 2 * qsizetype(sizeof(HighlightedCode::Run)))
        << "its code, text and runs count";
    // Room for two entries of that size and a little.
    HighlightMemory memory(2 * one + 4 * qsizetype(sizeof(QChar)));
    memory.keep(key("fn a"), highlighted("fn a"));
    memory.keep(key("fn a", true), highlighted("fn a"));
    EXPECT_EQ(memory.count(), 2) << "each scheme's colours are their own";
    ASSERT_TRUE(memory.recall(key("fn a")));
    EXPECT_FALSE(memory.recall(key("fn b")));
    HighlightMemory::Key otherLanguage = key("fn a");
    otherLanguage.language = QStringLiteral("go");
    EXPECT_FALSE(memory.recall(otherLanguage));

    // A block that grew replaces its own entry.
    memory.keep(key("fn ab", true), highlighted("fn ab"), key("fn a", true));
    EXPECT_FALSE(memory.recall(key("fn a", true)));
    EXPECT_TRUE(memory.recall(key("fn ab", true)));
    EXPECT_EQ(memory.bytes(), one + HighlightMemory::cost(key("fn ab", true), highlighted("fn ab")));

    // Past the limit the least recently used goes; a code larger than it is not kept.
    ASSERT_TRUE(memory.recall(key("fn a")));
    memory.keep(key("fn c"), highlighted("fn c"));
    EXPECT_FALSE(memory.recall(key("fn ab", true)));
    EXPECT_TRUE(memory.recall(key("fn a")));
    const QString large = QStringLiteral("fn ") + QString(qsizetype(one), u'x');
    memory.keep(key(large), highlighted(large));
    EXPECT_FALSE(memory.recall(key(large)));
    EXPECT_EQ(memory.count(), 2);
}

// A block's view made again (scrolled back near the window) shows the
// highlight its code had, without asking the highlighter or showing it
// plain meanwhile; other colours are asked for.
TEST_F(CodeAndMathViewTest, AViewMadeAgainShowsItsHighlightAtOnce)
{
    HighlightMemory memory;
    RecordingHighlighter recording;
    const auto make = [&](const QString &code) {
        auto model = std::make_unique<CodeBlockViewModel>();
        model->setContext(&context);
        model->setHighlighter(recording);
        model->setHighlightMemory(&memory);
        model->setCode(code);
        model->componentComplete();
        return model;
    };
    auto first = make(QStringLiteral("let a = 1;\n"));
    test::pumpEvents();
    ASSERT_TRUE(first->isHighlighted());
    first->setCode(QStringLiteral("let a = 1;\nlet b = 2;\n"));
    clock.advance(CodeBlockViewModel::kGrowingHighlightInterval);
    test::pumpEvents();
    EXPECT_EQ(memory.count(), 1) << "a growing block keeps only its newest code";
    first.reset();

    const size_t asked = recording.codes.size();
    auto again = make(QStringLiteral("let a = 1;\nlet b = 2;\n"));
    EXPECT_TRUE(again->isHighlighted()) << "before any event is handled";
    EXPECT_EQ(again->contents().string(), QStringLiteral("let a = 1;\nlet b = 2;\n"));
    again->setDark(true);
    test::pumpEvents();
    EXPECT_EQ(recording.codes.size(), asked + 1) << "only the dark colours were asked for";
}

// A highlighter whose answer never comes, until the test ends.
class HeldHighlighter final : public Highlighter
{
public:
    ~HeldHighlighter() override { gate.fail(std::make_exception_ptr(CancellationError())); }

    QCoro::Task<HighlightedCode> highlight(QString, Colors) override
    {
        const AsyncResult<void> held = gate;
        co_await held;
        co_return HighlightedCode{};
    }

    AsyncResult<void> gate;
};

// Code on screen before its first highlight is drawn in its theme's own text
// colour on its card, as highlighted code is: the default theme's light text
// on its dark card in both schemes, Xcode's dark text on the chat's faint card
// in the light scheme and its light text in the dark. A theme that names no
// text colour gets one that reads on the card.
TEST_F(CodeAndMathViewTest, CodeBeforeItsHighlightIsDrawnInItsThemesTextColour)
{
    struct Case
    {
        const char *name;
        CodeBlockConfig::Theme theme;
        std::optional<Color> background;
        QColor light; // invalid: any colour that reads on the card
        QColor dark;
    };
    const QString uncoloured = QStringLiteral(".hljs-keyword { color: #67ABF1 }");
    const Case cases[] = {
        {"the default theme", CodeBlockConfig::Theme::defaultValue(), CodeBlockConfig::defaultValue().backgroundColor,
         QColor("#FCFAF7"), QColor("#FCFAF7")},
        {"Xcode on a faint card", CodeBlockConfig::Theme::Named::xcode, Color::system(SystemColorRole::secondary, 0.08),
         QColor("black"), QColor("#F8F8F2")},
        {"a sheet without a text colour", CodeBlockConfig::Theme::custom(uncoloured, uncoloured),
         CodeBlockConfig::defaultValue().backgroundColor, QColor(), QColor()},
    };
    for (const Case &c : cases) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            theme.setColorSchemeName(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            MarkdownRenderConfig config = MarkdownRenderConfig::defaultValue();
            config.codeBlockConfig.theme = c.theme;
            config.codeBlockConfig.backgroundColor = c.background;
            context.setConfig(config);
            HeldHighlighter held;
            create("property var code\n"
                   "Rectangle { anchors.fill: parent; color: Theme.dark ? '#1e1e1e' : 'white' }\n"
                   "CodeBlockView { objectName: 'code'; x: 20; y: 20; width: 400; context: root.hostContext;"
                   " blockId: '0'; block: root.code }",
                   {{QStringLiteral("code"),
                     QVariant::fromValue(RenderableValue{parsed(QStringLiteral("```\nplain words, no language\n```")).renderables[0]})}});
            auto *model = find(QStringLiteral("code"))->property("blockModel").value<CodeBlockViewModel *>();
            ASSERT_TRUE(model);
            model->setHighlighter(held); // before the shared highlighter could answer
            frame();
            ASSERT_FALSE(model->isHighlighted());

            // The ink: the pixel of the text farthest from the card.
            const QImage shot = test::saveShot(*window, QStringLiteral("plain-code-%1-%2").arg(&c - cases).arg(dark ? "dark" : "light"));
            QQuickItem *text = find(QStringLiteral("codeBlockText"));
            const QRect area = text->mapRectToScene(QRectF(0, 0, text->width(), text->height())).toAlignedRect();
            const QColor card = shot.pixelColor(area.left() - 8, area.center().y());
            QColor ink = card;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor pixel = shot.pixelColor(x, y);
                    if (std::abs(pixel.lightness() - card.lightness()) > std::abs(ink.lightness() - card.lightness()))
                        ink = pixel;
                }
            }
            const QColor expected = dark ? c.dark : c.light;
            if (expected.isValid()) {
                EXPECT_NEAR(ink.red(), expected.red(), 12) << ink.name().toStdString();
                EXPECT_NEAR(ink.green(), expected.green(), 12) << ink.name().toStdString();
                EXPECT_NEAR(ink.blue(), expected.blue(), 12) << ink.name().toStdString();
            }
            EXPECT_GT(std::abs(ink.lightness() - card.lightness()), 90)
                << ink.name().toStdString() << " on " << card.name().toStdString();
            window.reset();
        }
    }
}

TEST(TypesetterTest, SizesColoursBadFormulasAndTheCache)
{
    // The shared one: a JavaScriptCore VM torn down inside a UBSan build trips
    // its type checks on the library's own objects.
    Typesetter &typesetter = Typesetter::shared();
    const TypesetFormula inline_ = test::runSync(typesetter.typeset(QStringLiteral("x^2"), false));
    ASSERT_FALSE(inline_.isEmpty());
    // viewBox "0 -833.9 1008.6 844.9": 1000 units to the em.
    EXPECT_NEAR(inline_.emSize.width(), 1.0086, 0.05);
    EXPECT_NEAR(inline_.size(20).height(), 20 * inline_.emSize.height(), 1e-9);
    EXPECT_TRUE(inline_.coloredSvg("#ff0000").startsWith("<svg color=\"#ff0000\""));

    const TypesetFormula display = test::runSync(typesetter.typeset(QStringLiteral("\\sum_{i=0}^n i"), true));
    const TypesetFormula inlineSum = test::runSync(typesetter.typeset(QStringLiteral("\\sum_{i=0}^n i"), false));
    EXPECT_GT(display.emSize.height(), inlineSum.emSize.height());
    EXPECT_EQ(typesetter.cached(QStringLiteral("\\sum_{i=0}^n i"), true), display);
    EXPECT_FALSE(typesetter.cached(QStringLiteral("y_{never}"), true).has_value());

    // An unreadable formula is empty: nothing drawn, no room taken.
    for (const QString &bad : {QStringLiteral("\\frac{"), QStringLiteral("\\left( x"), QStringLiteral("x^")}) {
        const TypesetFormula formula = test::runSync(typesetter.typeset(bad, false));
        EXPECT_TRUE(formula.isEmpty()) << bad.toStdString();
        EXPECT_EQ(formula.size(17), QSizeF(0, 0));
    }
    // The colour attribute sets what currentColor draws.
    QSvgRenderer renderer(inline_.coloredSvg("#ff0000"));
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    bool red = false;
    for (int y = 0; y < image.height() && !red; ++y)
        for (int x = 0; x < image.width() && !red; ++x)
            red = image.pixelColor(x, y).alpha() > 200 && image.pixelColor(x, y).red() > 200
                  && image.pixelColor(x, y).green() < 50;
    EXPECT_TRUE(red);
}

TEST(TypesetterTest, TheCacheKeepsAboutItsLimitInBytes)
{
    // A long stream of distinct formulas must not keep every SVG: the cache
    // is bounded by bytes, the formulas used longest ago going first.
    Typesetter &typesetter = Typesetter::shared();
    const auto formula = [](int i) { return QStringLiteral("\\frac{%1}{k_{%1}} = \\sum_{j=1}^{%1} j").arg(i); };
    const TypesetFormula first = test::runSync(typesetter.typeset(formula(1000), true));
    ASSERT_FALSE(first.isEmpty());
    // What the cache counts is what it holds (the SVG once held three times its size).
    EXPECT_LE(first.svg.capacity(), first.svg.size() + 64);
    typesetter.setCacheLimit(3 * first.svg.size() + 1024);
    for (int i = 1001; i < 1006; ++i)
        ASSERT_FALSE(test::runSync(typesetter.typeset(formula(i), true)).isEmpty());
    EXPECT_FALSE(typesetter.cached(formula(1000), true).has_value());
    EXPECT_FALSE(typesetter.cached(formula(1001), true).has_value());
    EXPECT_TRUE(typesetter.cached(formula(1005), true).has_value());
    EXPECT_TRUE(typesetter.cached(formula(1004), true).has_value());
    // The count covers at least the SVG kept, and stays within the limit.
    const qsizetype keptSvg = typesetter.cached(formula(1005), true)->svg.size()
        + typesetter.cached(formula(1004), true)->svg.size();
    EXPECT_GE(typesetter.cachedBytes(), keptSvg);
    EXPECT_LE(typesetter.cachedBytes(), typesetter.cacheLimit());

    // One formula larger than the whole limit is still kept, alone.
    typesetter.setCacheLimit(1);
    const QString big = formula(2000);
    ASSERT_FALSE(test::runSync(typesetter.typeset(big, true)).isEmpty());
    EXPECT_TRUE(typesetter.cached(big, true).has_value());
    EXPECT_FALSE(typesetter.cached(formula(1005), true).has_value());
    typesetter.setCacheLimit(Typesetter::defaultCacheLimit());
}

TEST(TypesetterTest, AFormulaFinishedWhileAskedForIsAnnouncedAfterTheAsking)
{
    // A paragraph asks for its formulas while its text is laid out and lays
    // the text out again when one arrives: announced inside the asking, the
    // layout would change under the text engine that asked.
    Typesetter &typesetter = Typesetter::shared();
    typesetter.setFinishesBeforeAwaitForTesting(true);
    const QString latex = QStringLiteral("\\alpha_{asked}");
    bool asking = false;
    bool announced = false;
    bool announcedWhileAsking = false;
    QObject receiver;
    QObject::connect(&typesetter, &Typesetter::formulaReady, &receiver, [&](const QString &formula, bool) {
        if (formula != latex)
            return;
        announced = true;
        announcedWhileAsking = asking;
    });
    asking = true;
    typesetter.request(latex, false);
    asking = false;
    typesetter.setFinishesBeforeAwaitForTesting(false);
    EXPECT_FALSE(announcedWhileAsking);
    EXPECT_TRUE(test::waitUntil([&] { return announced; }));
    EXPECT_TRUE(typesetter.cached(latex, false).has_value());
}

TEST(TypesetterTest, FormulasAskedForTogetherAreTypesetInOneJob)
{
    // A formula typeset after the worker slept costs two to three of one
    // right after another: a paragraph's formulas, asked for as its text is
    // laid out, go to the worker together.
    Typesetter &typesetter = Typesetter::shared();
    const int before = typesetter.jobsRun();
    QStringList formulas;
    for (int i = 0; i < 5; ++i) {
        formulas.append(QStringLiteral("y_{%1}^{together}").arg(i));
        typesetter.request(formulas.last(), false);
    }
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(formulas.begin(), formulas.end(),
                           [&](const QString &latex) { return typesetter.cached(latex, false).has_value(); });
    }));
    EXPECT_EQ(typesetter.jobsRun() - before, 1);
}

// A typesetter of the test's own, so that its worker's hooks and collections
// are the test's alone. Never destroyed, as the program's is not.
Typesetter &ownTypesetter()
{
    static Typesetter *const instance = new Typesetter;
    return *instance;
}

TEST(TypesetterTest, AJobsFormulasArriveOneByOne)
{
    // The first formulas of a job show while the worker goes on with the
    // rest: the second waits on the worker until the first has arrived here.
    Typesetter &typesetter = ownTypesetter();
    const QString first = QStringLiteral("a_{first}^{2}");
    const QString second = QStringLiteral("b_{second}^{2}");
    QSemaphore firstArrived;
    std::atomic<bool> secondSawTheFirst = false;
    typesetter.setPreparation([&](const QString &latex, bool, const TypesetFormula &) {
        if (latex == second)
            secondSawTheFirst = firstArrived.tryAcquire(1, 5000);
    });
    const auto unhook = qScopeGuard([&] { typesetter.setPreparation({}); });
    const QMetaObject::Connection arriving =
        QObject::connect(&typesetter, &Typesetter::formulaReady, [&](const QString &latex) {
            if (latex == first)
                firstArrived.release();
        });
    const auto disconnect = qScopeGuard([&] { QObject::disconnect(arriving); });
    const int before = typesetter.jobsRun();
    typesetter.request(first, false);
    typesetter.request(second, false);
    ASSERT_TRUE(test::waitUntil([&] { return typesetter.cached(second, false).has_value(); }));
    EXPECT_EQ(typesetter.jobsRun() - before, 1);
    EXPECT_TRUE(secondSawTheFirst);
}

TEST(TypesetterTest, TheWorkerCollectsWhatItsJobsLeftOnceIdle)
{
    // The typesetter collects seldom while formulas come; what the last
    // ones left goes once none have come for a while, once.
    Typesetter &typesetter = ownTypesetter();
    typesetter.setIdleCollectionForTesting(0ms);
    const auto restore = qScopeGuard([&] { typesetter.setIdleCollectionForTesting(JavaScriptWorker::kIdleCollection); });
    const int before = typesetter.idleCollectionsForTesting();
    test::runSync(typesetter.typeset(QStringLiteral("x_{idle}"), false));
    EXPECT_TRUE(test::waitUntil([&] { return typesetter.idleCollectionsForTesting() == before + 1; }));
    test::runSync(typesetter.typeset(QStringLiteral("y_{idle}"), false));
    EXPECT_TRUE(test::waitUntil([&] { return typesetter.idleCollectionsForTesting() == before + 2; }));
}

TEST(FormulaDrawingsTest, AFormulaTypesetInAColourInUseArrivesReadInIt)
{
    Typesetter &typesetter = Typesetter::shared();
    FormulaDrawings &drawings = FormulaDrawings::shared();
    const QColor ink(0x12, 0x34, 0x56);
    const auto image = [](auto &renderer) {
        QImage drawn(120, 60, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        renderer.render(&painter);
        return drawn;
    };

    // The first drawing in a colour is read when asked for, then kept.
    const QString first = QStringLiteral("a^{2}+b^{2}=c_{drawn}");
    const TypesetFormula typeset = test::runSync(typesetter.typeset(first, false));
    const int reads = drawings.readsWhenAsked();
    const auto drawn = drawings.drawing(first, false, typeset, ink);
    ASSERT_TRUE(drawn && drawn->isValid());
    EXPECT_EQ(drawings.drawing(first, false, typeset, ink), drawn);
    EXPECT_EQ(drawings.readsWhenAsked(), reads + 1);

    // A formula typeset after that arrives read in the colour, ready for this thread.
    const QString later = QStringLiteral("\\int_0^1 x_{ahead}\\,dx");
    const TypesetFormula ahead = test::runSync(typesetter.typeset(later, true));
    const auto read = drawings.drawing(later, true, ahead, ink);
    ASSERT_TRUE(read && read->isValid());
    EXPECT_EQ(drawings.readsWhenAsked(), reads + 1);
    QSvgRenderer direct(ahead.coloredSvg(ink.name(QColor::HexRgb)));
    EXPECT_EQ(image(*read), image(direct));

    // Another colour, or the same formula inline, is read when asked for.
    const auto red = drawings.drawing(later, true, ahead, QColor(Qt::red));
    ASSERT_TRUE(red);
    EXPECT_NE(image(*red), image(*read));
    EXPECT_EQ(drawings.readsWhenAsked(), reads + 2);
    // An empty formula has no drawing.
    EXPECT_EQ(drawings.drawing(QStringLiteral("\\frac{"), false, TypesetFormula{}, ink), nullptr);
}

// What Qt SVG draws of an SVG, and what a formula's drawing read from it
// draws, in `bounds` of an image of `size` (a transparent background).
std::pair<QImage, QImage> drawnBoth(const QByteArray &svg, QSize size, const QRectF &bounds, double opacity = 1)
{
    const auto draw = [&](auto &renderer) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setOpacity(opacity);
        renderer.render(&painter, bounds);
        return image;
    };
    QSvgRenderer qtSvg(svg);
    const FormulaDrawing drawing(svg, QThread::currentThread());
    return {draw(qtSvg), draw(drawing)};
}

TEST(FormulaDrawingTest, DrawsEveryFormulaAsQtSvgDoes)
{
    // The typesetter's shapes (glyphs, rules, framed boxes, colours, text,
    // matrices, large delimiters and accents), each drawn inline and
    // displayed, at a few sizes and places within a pixel; text outside its
    // fonts is left to Qt SVG.
    const struct
    {
        QString latex;
        bool readHere;
    } cases[] = {
        {QStringLiteral("\\sum_{k=0}^{12} k^2 = \\frac{12 (12 + 1) (2 \\cdot 12 + 1)}{6}"), true},
        {QStringLiteral("\\sqrt{x^2 + 1} \\ne \\sqrt[3]{y}"), true},
        {QStringLiteral("\\boxed{a + b}"), true},
        {QStringLiteral("\\color{red}{x} + \\textcolor{#2a6}{y}"), true},
        {QStringLiteral("\\text{area } \\mathbb{R}^2 \\mathcal{L} \\mathfrak{g}"), true},
        {QStringLiteral("\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix}"), true},
        {QStringLiteral("\\left( \\frac{a}{b} \\right)^{\\!2} \\Bigg[ \\int_0^\\infty e^{-x^2} dx"), true},
        {QStringLiteral("\\hat{x} \\vec{v} \\dot{a}"), true},
        {QStringLiteral("x \\text{中文} y"), false},
    };
    Typesetter &typesetter = Typesetter::shared();
    for (const auto &[latex, readHere] : cases) {
        for (const bool display : {false, true}) {
            SCOPED_TRACE(latex.toStdString() + (display ? " displayed" : " inline"));
            const TypesetFormula formula = test::runSync(typesetter.typeset(latex, display));
            ASSERT_FALSE(formula.isEmpty());
            const QByteArray svg = formula.coloredSvg(QStringLiteral("#203040"));
            EXPECT_EQ(!FormulaDrawing(svg, QThread::currentThread()).drawnByQtSvg(), readHere);
            for (const double fontSize : {13.0, 17.0, 40.0}) {
                const QSizeF size = formula.size(fontSize);
                const QSize image(int(std::ceil(size.width())) + 4, int(std::ceil(size.height())) + 4);
                for (const QPointF at : {QPointF(1, 1), QPointF(1.375, 2.6)}) {
                    const auto [qtSvg, drawing] = drawnBoth(svg, image, QRectF(at, size), display ? 1 : 0.5);
                    EXPECT_EQ(drawing, qtSvg) << "at " << fontSize << " points";
                }
            }
        }
    }
    // Another formula of the same glyphs reads none of their outlines again.
    const int read = FormulaDrawing::outlinesRead();
    const TypesetFormula again = test::runSync(typesetter.typeset(QStringLiteral("\\frac{2}{k} + 1"), true));
    EXPECT_FALSE(FormulaDrawing(again.coloredSvg(QStringLiteral("#203040")), QThread::currentThread()).drawnByQtSvg());
    EXPECT_EQ(FormulaDrawing::outlinesRead(), read);
}

TEST(FormulaDrawingTest, DrawsStretchedAccentsAndDelimitersCutToTheirLength)
{
    // Each formula beside the same one with its accent, arrow or delimiters
    // kept as empty space (a phantom), so both lay out alike: the drawing
    // holds all the other's ink, and more along the stretched shape's length
    // (a share of the picture's width, or of its height for delimiters).
    const struct
    {
        QString latex;
        QString withoutIt;
        Qt::Orientation along;
        double share;
    } cases[] = {
        {QStringLiteral("\\overline{x+y}"), QStringLiteral("x+y\\vphantom{\\overline{x+y}}"), Qt::Horizontal, 0.95},
        {QStringLiteral("\\overrightarrow{AB}"), QStringLiteral("AB\\vphantom{\\overrightarrow{AB}}"), Qt::Horizontal,
         0.95},
        {QStringLiteral("\\widehat{xyz}"), QStringLiteral("xyz\\vphantom{\\widehat{xyz}}"), Qt::Horizontal, 0.8},
        {QStringLiteral("\\Bigg\\| x \\Bigg\\|"), QStringLiteral("\\phantom{\\Bigg\\|} x \\phantom{\\Bigg\\|}"),
         Qt::Vertical, 0.95},
        {QStringLiteral("a \\xrightarrow{\\phantom{abcdef}} b"), QStringLiteral("a \\mathrel{\\phantom{\\xrightarrow{abcdef}}} b"),
         Qt::Horizontal, 0.6},
        {QStringLiteral("\\overleftarrow{ABC}"), QStringLiteral("ABC\\vphantom{\\overleftarrow{ABC}}"), Qt::Horizontal, 0.95},
    };
    Typesetter &typesetter = Typesetter::shared();
    const double fontSize = 40;
    for (const auto &[latex, withoutIt, along, share] : cases) {
        for (const bool display : {false, true}) {
            SCOPED_TRACE(latex.toStdString() + (display ? " displayed" : " inline"));
            const TypesetFormula formula = test::runSync(typesetter.typeset(latex, display));
            const TypesetFormula plain = test::runSync(typesetter.typeset(withoutIt, display));
            ASSERT_FALSE(formula.isEmpty());
            ASSERT_EQ(formula.emSize, plain.emSize);
            const QSizeF size = formula.size(fontSize);
            const QSize extent(int(std::ceil(size.width())), int(std::ceil(size.height())));
            const auto draw = [&](const TypesetFormula &typeset) {
                const FormulaDrawing drawing(typeset.coloredSvg(QStringLiteral("#000000")), QThread::currentThread());
                EXPECT_FALSE(drawing.drawnByQtSvg());
                QImage image(extent, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                QPainter painter(&image);
                drawing.render(&painter, QRectF(QPointF(), size));
                return image;
            };
            const QImage drawn = draw(formula);
            const QImage without = draw(plain);
            int lost = 0;
            QRect added;
            for (int y = 0; y < extent.height(); ++y) {
                for (int x = 0; x < extent.width(); ++x) {
                    const int here = qAlpha(drawn.pixel(x, y));
                    const int there = qAlpha(without.pixel(x, y));
                    if (there > 128 && here < 128)
                        ++lost;
                    if (here > 128 && there < 16)
                        added |= QRect(x, y, 1, 1);
                }
            }
            EXPECT_EQ(lost, 0);
            const double length = along == Qt::Horizontal ? added.width() : added.height();
            const double whole = along == Qt::Horizontal ? extent.width() : extent.height();
            EXPECT_GE(length, share * whole) << "ink added over " << length << " of " << whole << " px";
        }
    }
}

TEST(FormulaDrawingTest, ANestedPictureMapsItsViewBoxOntoItsViewportAndClipsToIt)
{
    // A picture 16 units square drawn at a pixel a unit: the ink each nested
    // picture leaves is the one rectangle SVG places it in.
    const struct
    {
        const char *picture;
        QRect ink;
    } cases[] = {
        {R"(<svg x="4" y="4" width="8" height="8"><rect width="100" height="100"/></svg>)", QRect(4, 4, 8, 8)},
        {R"(<svg width="8" height="4" viewBox="0 0 1 1"><rect width="1" height="1"/></svg>)", QRect(2, 0, 4, 4)},
        {R"(<svg width="8" height="4" viewBox="0 0 1 1" preserveAspectRatio="none"><rect width="1" height="1"/></svg>)",
         QRect(0, 0, 8, 4)},
        {R"(<svg width="8" height="4" viewBox="0 0 1 1" preserveAspectRatio="xMaxYMin meet"><rect width="1" height="1"/></svg>)",
         QRect(4, 0, 4, 4)},
        {R"(<svg width="8" height="8" viewBox="0 0 1 2" preserveAspectRatio="xMinYMax slice"><rect width="1" height="1.5"/></svg>)",
         QRect(0, 0, 8, 4)},
        {R"(<svg x="8" y="8" width="8" height="8" viewBox="2 2 4 4"><rect width="4" height="4"/></svg>)", QRect(8, 8, 4, 4)},
        {R"svg(<g transform="translate(2,2)"><svg width="4" height="4"><svg x="-2" y="-2" width="20" height="20">)svg"
         R"svg(<rect width="20" height="20"/></svg></svg></g>)svg",
         QRect(2, 2, 4, 4)},
    };
    for (const auto &[picture, ink] : cases) {
        SCOPED_TRACE(picture);
        const QByteArray svg = QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)") + picture + "</svg>";
        const FormulaDrawing drawing(svg, QThread::currentThread());
        ASSERT_FALSE(drawing.drawnByQtSvg());
        QImage drawn(16, 16, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        {
            QPainter painter(&drawn);
            drawing.render(&painter);
        }
        QImage expected(drawn.size(), drawn.format());
        expected.fill(Qt::transparent);
        QPainter(&expected).fillRect(ink, Qt::black);
        EXPECT_EQ(drawn, expected);
    }
}

TEST(FormulaDrawingTest, MalformedOrHostileSvgDrawsNothingOrFallsBack)
{
    // What a formula's SVG could be made of by a reply's TeX gone wrong, or
    // damaged on its way: each reads and draws in bounded time and memory,
    // here or by Qt SVG (whose complaints about it are not this test's).
    const auto repeated = [](const char *part, int times) { return QByteArray(part).repeated(times); };
    const QByteArray head = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)";
    const QByteArray glyph = R"(<defs><path id="g" d="M0 0H10V10H0Z"></path></defs>)";
    const struct
    {
        const char *what;
        QByteArray svg;
        bool readHere;
        bool inked;
    } cases[] = {
        {"empty", QByteArray(), false, false},
        {"not SVG", QByteArray("\x00\xff<<>>\"", 7), false, false},
        {"a truncated tag", head + "<rect x=\"0\" y=\"0\" width=\"10\" hei", false, false},
        {"an unterminated quote", head + "<rect width=\"10 height=\"10\"/></svg>", false, false},
        {"an unclosed root", head + "<g>", false, false},
        {"tags closed out of order", head + "<g><defs></g></defs></svg>", false, false},
        {"another element after the root", head + "</svg><rect width=\"1\" height=\"1\"/>", false, false},
        {"groups nested deep", head + repeated("<g transform=\"translate(0.0001,0)\">", 20000)
             + "<rect width=\"10\" height=\"10\"/>" + repeated("</g>", 20000) + "</svg>", true, true},
        {"pictures nested deep", head + repeated("<svg width=\"10\" height=\"10\" viewBox=\"0 0 10 10\">", 1000)
             + "<rect width=\"10\" height=\"10\"/>" + repeated("</svg>", 1000) + "</svg>", true, true},
        {"huge numbers", head + glyph + "<g transform=\"scale(1e300)\"><use xlink:href=\"#g\"/></g>"
             "<rect x=\"-1e38\" width=\"3e38\" height=\"1e38\"/>"
             "<path d=\"M-3e38 0L3e38 1e-300 -1e999 1Z\"/></svg>", true, true},
        {"a number of a hundred thousand digits", head + "<rect width=\"" + repeated("9", 100000) + "\" height=\"9\"/></svg>",
         false, false},
        {"a huge view box", R"(<svg viewBox="0 0 1e30 1e30">)" + glyph + "<use xlink:href=\"#g\"/></svg>", true, false},
        {"a picture of no size", head + glyph + "<svg width=\"0\" height=\"10\"><use xlink:href=\"#g\"/></svg></svg>",
         false, false},
        {"an unknown aspect", head + glyph
             + "<svg width=\"10\" height=\"10\" viewBox=\"0 0 1 1\" preserveAspectRatio=\"xMadYMid\"></svg></svg>",
         false, false},
        {"a missing glyph", head + glyph + "<use xlink:href=\"#nowhere\"/></svg>", true, false},
        {"a glyph used many times", head + glyph + repeated("<use xlink:href=\"#g\"/>", 20000) + "</svg>", true, true},
        {"a glyph defined after its use", head + "<svg width=\"10\" height=\"10\"><use xlink:href=\"#g\"/>" + glyph
             + "</svg></svg>", true, true},
        {"uses in a cycle", head + R"(<defs><g id="a"><use xlink:href="#b"/></g><g id="b"><use xlink:href="#a"/></g></defs>)"
             "<use xlink:href=\"#a\"/></svg>", false, false},
        {"a use of itself", head + "<use id=\"u\" xlink:href=\"#u\"/></svg>", false, false},
    };
    const QtMessageHandler earlier = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const auto restore = qScopeGuard([&] { qInstallMessageHandler(earlier); });
    for (const auto &[what, svg, readHere, inked] : cases) {
        SCOPED_TRACE(what);
        const FormulaDrawing drawing(svg, QThread::currentThread());
        EXPECT_EQ(!drawing.drawnByQtSvg(), readHere);
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            drawing.render(&painter);
        }
        bool anyInk = false;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                anyInk = anyInk || qAlpha(image.pixel(x, y)) != 0;
        }
        EXPECT_EQ(anyInk, inked);
    }
}

TEST(FormulaDrawingsTest, FormulasNeverDrawnMakeRoomForTheLatest)
{
    // Formulas only measured (laid out away from the window) are read ahead
    // but never asked for: the oldest go, the latest stay ready.
    Typesetter &typesetter = Typesetter::shared();
    FormulaDrawings &drawings = FormulaDrawings::shared();
    const QColor ink(0x20, 0x40, 0x60);
    const QString shown = QStringLiteral("x_{in\\,use}");
    ASSERT_TRUE(drawings.drawing(shown, false, test::runSync(typesetter.typeset(shown, false)), ink));

    QList<QString> latex;
    QList<TypesetFormula> typeset;
    for (qsizetype i = 0; i < FormulaDrawings::kReadAhead + 4; ++i) {
        latex.append(QStringLiteral("y_{%1}^{measured}").arg(i));
        typeset.append(test::runSync(typesetter.typeset(latex.last(), true)));
        EXPECT_LE(drawings.waitingDrawings(), FormulaDrawings::kReadAhead);
    }
    const int reads = drawings.readsWhenAsked();
    ASSERT_TRUE(drawings.drawing(latex.last(), true, typeset.last(), ink));
    EXPECT_EQ(drawings.readsWhenAsked(), reads);
    ASSERT_TRUE(drawings.drawing(latex.first(), true, typeset.first(), ink));
    EXPECT_EQ(drawings.readsWhenAsked(), reads + 1);
}

TEST(FormulaDrawingsTest, DrawingsNoViewHoldsAreLetGoPastAScreenful)
{
    // Each drawing is some hundred kilobytes: those no view holds stay only
    // while few others were drawn since, and come back read anew.
    Typesetter &typesetter = Typesetter::shared();
    FormulaDrawings &drawings = FormulaDrawings::shared();
    const QColor ink(0x30, 0x50, 0x70);
    const QString first = QStringLiteral("z_{scrolled}^{away}");
    const TypesetFormula firstTypeset = test::runSync(typesetter.typeset(first, true));
    std::weak_ptr<FormulaDrawing> released = drawings.drawing(first, true, firstTypeset, ink);
    const auto held = drawings.drawing(QStringLiteral("w_{held}"), true,
                                       test::runSync(typesetter.typeset(QStringLiteral("w_{held}"), true)), ink);
    ASSERT_FALSE(released.expired());
    for (qsizetype i = 0; i < FormulaDrawings::kKept; ++i) {
        const QString other = QStringLiteral("v_{%1}^{shown}").arg(i);
        ASSERT_TRUE(drawings.drawing(other, true, test::runSync(typesetter.typeset(other, true)), ink));
    }
    EXPECT_TRUE(released.expired());
    EXPECT_TRUE(held && held->isValid());
    const int reads = drawings.readsWhenAsked();
    ASSERT_TRUE(drawings.drawing(first, true, firstTypeset, ink));
    EXPECT_EQ(drawings.readsWhenAsked(), reads + 1);
}

TEST(InlineMathTest, BoundsCentreOnHalfTheXHeight)
{
    // The 13-point case: a formula of 20.2 × 9.6.
    QFont font;
    font.setPixelSize(13);
    const double xHeight = QFontMetricsF(font).xHeight();
    const QRectF rect = inlineMath::bounds(QSizeF(20.2, 9.6), xHeight);
    EXPECT_EQ(rect, QRectF(0, (xHeight - 11) / 2, 21, 11));

    // The box the layout gets holds the rectangle; the formula is drawn at its offset.
    for (double layoutXHeight : {2 * xHeight, 2 * xHeight - 1, 2 * xHeight + 1}) {
        const auto box = inlineMath::layoutBox(rect, layoutXHeight);
        const double ascent = (box.height + layoutXHeight / 2) / 2;
        const double descent = (box.height - layoutXHeight / 2) / 2;
        EXPECT_GE(ascent + 1e-9, rect.bottom());
        EXPECT_GE(descent + 1e-9, -rect.top());
        EXPECT_NEAR(ascent - box.topInset, rect.bottom(), 1e-9);
        EXPECT_LE(box.height - rect.height(), 1.0 + 1e-9); // little room wasted
    }

    const auto attachment = inlineMath::Attachment::decode(
        R"({"latex":"a","fontSize":13,"lightTextColor":"#112233","darkTextColor":"#44556680"})");
    EXPECT_EQ(attachment.latex, "a");
    EXPECT_EQ(attachment.fontSize, 13);
    EXPECT_EQ(attachment.light, QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(attachment.dark, colorFromHex(QStringLiteral("#44556680")));
    const auto unreadable = inlineMath::Attachment::decode("not json");
    EXPECT_EQ(unreadable.latex, "");
    EXPECT_EQ(unreadable.fontSize, 17);
}

TEST_F(CodeAndMathViewTest, AnInlineFormulaTakesRoomWhenItArrives)
{
    const QString formula = QStringLiteral("\\frac{a^{2}}{b_{1}} + \\sqrt{c}");
    load("ParagraphView { objectName: 'p'; width: 400; context: root.hostContext }");
    auto *paragraph = find<ParagraphView>(QStringLiteral("p"));
    ASSERT_TRUE(paragraph);
    const RenderableDocument document = parsed(QStringLiteral("Before \\(") + formula + QStringLiteral("\\) after"));
    const auto *block = document.renderables[0].as<MarkdownRenderable::Paragraph>();
    ASSERT_TRUE(block);
    paragraph->setContents(block->content, std::nullopt);
    frame();
    const double widthBefore = paragraph->measuredSize(400).width();
    ASSERT_TRUE(test::waitUntil([&] { return Typesetter::shared().cached(formula, false).has_value(); }));
    frame();
    EXPECT_GT(paragraph->measuredSize(400).width(), widthBefore + 20);
    EXPECT_GT(paragraph->implicitHeight(), QFontMetricsF(QFont()).height());
}

TEST_F(CodeAndMathViewTest, BlockMathKeepsItsCreationSizeAndFullWidth)
{
    load("property var doc\nBlockMathView { objectName: 'math'; width: 30; context: root.hostContext;"
         " blockId: '0'; block: root.doc }",
         {{QStringLiteral("doc"),
           QVariant::fromValue(RenderableValue{parsed(QStringLiteral("$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$")).renderables[0]})}});
    auto *math = find<MathView>(QStringLiteral("latexFormula"));
    ASSERT_TRUE(math);
    ASSERT_EQ(math->latex().trimmed(), "\\int_0^1 x^2\\,dx = \\frac{1}{3}");
    ASSERT_TRUE(test::waitUntil([&] { return math->isReady(); }));
    const auto formula = Typesetter::shared().cached(math->latex(), true);
    ASSERT_TRUE(formula);
    const QSizeF size = formula->size(17);
    EXPECT_EQ(math->implicitWidth(), std::ceil(size.width()));
    EXPECT_EQ(math->implicitHeight(), std::ceil(size.height()) + 1);
    EXPECT_GT(math->implicitWidth(), 30); // wider than offered

    math->setPointSize(40);
    frame();
    EXPECT_EQ(math->implicitWidth(), std::ceil(size.width()));
    math->setLatex(QStringLiteral("x"));
    ASSERT_TRUE(test::waitUntil([&] { return math->isReady(); }));
    EXPECT_LT(math->implicitWidth(), std::ceil(size.width()));
}

// A formula wider than its block scrolls sideways with a scroll bar; one that
// fits has neither a scroll bar nor a flickable, nor are they made for it,
// until the block grows narrower.
TEST_F(CodeAndMathViewTest, OnlyAFormulaWiderThanItsBlockHasAScrollBar)
{
    const auto count = [](const QQuickItem *block, const char *type) {
        int found = 0;
        for (const QQuickItem *child : block->findChildren<QQuickItem *>())
            found += child->inherits(type) ? 1 : 0;
        return found;
    };
    const auto scrollBars = [&](const QQuickItem *block) { return count(block, "QQuickScrollBar"); };
    const auto flickables = [&](const QQuickItem *block) { return count(block, "QQuickFlickable"); };
    for (const auto &[width, barred] : {std::pair{600, false}, std::pair{30, true}}) {
        SCOPED_TRACE(width);
        load("property var doc\nproperty int blockWidth\nBlockMathView { objectName: 'math'; width: root.blockWidth;"
             " context: root.hostContext; blockId: '0'; block: root.doc }",
             {{QStringLiteral("doc"),
               QVariant::fromValue(RenderableValue{parsed(QStringLiteral("$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$")).renderables[0]})},
              {QStringLiteral("blockWidth"), width}});
        QQuickItem *block = find(QStringLiteral("math"));
        auto *math = find<MathView>(QStringLiteral("latexFormula"));
        ASSERT_TRUE(block && math);
        ASSERT_TRUE(test::waitUntil([&] { return math->isReady(); }));
        frame();
        EXPECT_EQ(scrollBars(block), barred ? 1 : 0);
        EXPECT_EQ(flickables(block), barred ? 1 : 0);
        EXPECT_EQ(math->width() > block->width(), barred);
        if (!barred) {
            window->setProperty("blockWidth", 30);
            frame();
            EXPECT_EQ(scrollBars(block), 1) << "made once the block is narrower than its formula";
            EXPECT_EQ(flickables(block), 1);
        }
        // Scrolled to its end, the formula's last part stands at the block's right edge.
        auto *scroller = block->property("scroller").value<QQuickItem *>();
        ASSERT_TRUE(scroller);
        scroller->setProperty("contentX", math->width() - block->width());
        frame();
        EXPECT_NEAR(math->mapToItem(block, QPointF(math->width(), 0)).x(), block->width(), 0.5);
    }
}

// Pixels inside `item` lighter (first) and darker (second) than mid-grey.
std::pair<int, int> inkIn(const QImage &shot, const QQuickItem &item)
{
    const QRect area = item.mapRectToScene(QRectF(0, 0, item.width(), item.height())).toAlignedRect() & shot.rect();
    int light = 0;
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int lightness = shot.pixelColor(x, y).lightness();
            light += lightness > 190;
            dark += lightness < 70;
        }
    }
    return {light, dark};
}

// The first paragraph of `markdown`, as a paragraph view shows it.
AttributedText paragraphContents(const QString &markdown)
{
    const RenderableDocument document = test::ViewsFixture::parsed(markdown);
    const auto *block = document.renderables.empty() ? nullptr : document.renderables[0].as<MarkdownRenderable::Paragraph>();
    return block ? block->content : AttributedText();
}

// The width each inline formula of `paragraph` takes on its line, in order.
std::vector<double> formulaWidths(const ParagraphView &paragraph)
{
    std::vector<double> widths;
    const QString &text = paragraph.contents().string();
    for (qsizetype at = text.indexOf(QChar::ObjectReplacementCharacter); at >= 0;
         at = text.indexOf(QChar::ObjectReplacementCharacter, at + 1)) {
        const QTextBlock block = paragraph.document().findBlock(int(at));
        const int inBlock = int(at) - block.position();
        const QTextLine line = block.layout()->lineForTextPosition(inBlock);
        widths.push_back(line.isValid() ? line.cursorToX(inBlock + 1) - line.cursorToX(inBlock) : 0);
    }
    return widths;
}

// The format of an inline formula of `latex` at `fontSize`, as a paragraph's text gives it.
QTextCharFormat mathFormat(const QString &latex, double fontSize)
{
    QTextCharFormat format;
    format.setObjectType(paragraphText::kMathObjectType);
    format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    const QJsonObject data{{QStringLiteral("latex"), latex},
                           {QStringLiteral("fontSize"), fontSize},
                           {QStringLiteral("lightTextColor"), QStringLiteral("#203040")},
                           {QStringLiteral("darkTextColor"), QStringLiteral("#d0e0f0")}};
    format.setProperty(paragraphText::kAttachmentProperty, QJsonDocument(data).toJson(QJsonDocument::Compact));
    return format;
}

// A one-row matrix of 1,000 cells: 4 KB of formula some 25,000 pixels wide.
QString wideMatrix(int cells = 1000)
{
    QString latex = QStringLiteral("\\begin{matrix} ");
    for (int cell = 0; cell < cells; ++cell)
        latex += QStringLiteral("%1 & ").arg(cell % 10);
    return latex + QStringLiteral("0 \\end{matrix}");
}

// How dark `rect` (scene coordinates) of `shot` is: the sum over its pixels
// of their darkness, 0 for white.
qint64 darknessIn(const QImage &shot, const QRectF &rect)
{
    const QRect area = rect.toAlignedRect() & shot.rect();
    qint64 dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            dark += 255 - qGray(shot.pixel(x, y));
    }
    return dark;
}

// A formula that comes with words fading in fades with them, as the window
// draws the paragraph's picture: each step paints nothing, and the
// formula's pixels come in step by step as the words' do.
TEST_F(CodeAndMathViewTest, AnInlineFormulaFadesInWithItsWordsAndItsStepsPaintNothing)
{
    const QString formula = QStringLiteral("\\frac{a^{2}}{b_{1}} + \\sqrt{c}");
    ASSERT_FALSE(test::runSync(Typesetter::shared().typeset(formula, false)).isEmpty());
    context.setConfig(MarkdownRenderConfig::defaultValue().withShouldAnimateText(true));
    load("Rectangle { anchors.fill: parent; color: 'white' }\n"
         "ParagraphView { objectName: 'p'; x: 10; y: 10; width: 400; context: root.hostContext }");
    auto *paragraph = find<ParagraphView>(QStringLiteral("p"));
    ASSERT_TRUE(paragraph);
    const auto contents = [](const QString &text) {
        const RenderableDocument document = parsed(text);
        const auto *block = document.renderables[0].as<MarkdownRenderable::Paragraph>();
        return block ? block->content : AttributedText();
    };
    paragraph->setContents(contents(QStringLiteral("Before")), std::nullopt);
    clock.advance(1s);
    frame();
    paragraph->setContents(contents(QStringLiteral("Before \\(") + formula + QStringLiteral("\\) after")), std::nullopt);
    frame();
    ASSERT_TRUE(paragraph->isFading());
    // The formula's character follows "Before ".
    const QTextLayout *layout = paragraph->document().firstBlock().layout();
    const QTextLine line = layout->lineForTextPosition(7);
    const QRectF box(line.cursorToX(7), layout->position().y() + line.y(), line.cursorToX(8) - line.cursorToX(7),
                     line.height());
    ASSERT_GT(box.width(), 20);
    const QRectF inScene = paragraph->mapRectToScene(box);
    const auto step = [&] {
        clock.advance(kFadeStep);
        return darknessIn(window->grabWindow(), inScene);
    };
    const int painted = paragraph->paintCount();
    std::vector<qint64> darkness{darknessIn(window->grabWindow(), inScene)};
    for (int i = 0; i < 20; ++i)
        darkness.push_back(step());
    EXPECT_EQ(paragraph->paintCount(), painted) << "steps paint nothing";
    EXPECT_TRUE(std::is_sorted(darkness.begin(), darkness.end()));
    clock.advance(1s);
    const qint64 shown = step();
    EXPECT_FALSE(paragraph->isFading());
    EXPECT_LT(darkness.front(), shown / 4) << "the formula starts out faint";
    EXPECT_LT(darkness[10], shown) << "and comes in over the steps";
    EXPECT_GT(darkness[10], darkness.front());

    // Without fades it is drawn as it shows once faded in.
    context.setConfig(MarkdownRenderConfig::defaultValue().withShouldAnimateText(false));
    paragraph->setContents(AttributedText(), std::nullopt);
    paragraph->setContents(contents(QStringLiteral("Before \\(") + formula + QStringLiteral("\\) after")), std::nullopt);
    frame();
    EXPECT_NEAR(double(darknessIn(window->grabWindow(), inScene)), double(shown), double(shown) * 0.02);
}

// Paragraphs showing the same formula at the same place within a pixel share
// one picture of it: a reply repeats its formulas paragraph after paragraph.
TEST_F(CodeAndMathViewTest, ParagraphsShowingOneFormulaDrawItsPictureOnce)
{
    const QString formula = QStringLiteral("n^3 / 3 + \\sqrt{n}");
    ASSERT_FALSE(test::runSync(Typesetter::shared().typeset(formula, false)).isEmpty());
    const int drawn = FormulaPictures::shared().drawn();
    load("property var text\n"
         "Rectangle { anchors.fill: parent; color: 'white' }\n"
         "ParagraphView { objectName: 'p0'; x: 10; y: 10; width: 400; context: root.hostContext; contents: root.text }\n"
         "ParagraphView { objectName: 'p1'; x: 10; y: 70; width: 400; context: root.hostContext; contents: root.text }\n"
         "ParagraphView { objectName: 'p2'; x: 10; y: 130; width: 400; context: root.hostContext; contents: root.text }",
         {{QStringLiteral("text"),
           QVariant::fromValue(parsed(QStringLiteral("It grows like \\(") + formula + QStringLiteral("\\).")).renderables[0]
                                   .as<MarkdownRenderable::Paragraph>()
                                   ->content)}});
    const QImage shot = window->grabWindow();
    for (const char *name : {"p0", "p1", "p2"}) {
        const auto *paragraph = find<ParagraphView>(QString::fromLatin1(name));
        ASSERT_TRUE(paragraph);
        EXPECT_GT(inkIn(shot, *paragraph).second, 40) << name << " shows its text and formula";
    }
    EXPECT_EQ(FormulaPictures::shared().drawn(), drawn + 1);
}

// A formula past the typesetter's bound lets every other one go as it
// arrives: a paragraph waiting for it and another keeps the measure it took
// of each, rather than asking again for the one let go, whose arrival would
// let the other go, and so on.
TEST_F(CodeAndMathViewTest, FormulasThatLetEachOtherGoFromTheTypesetterAreTypesetOnce)
{
    Typesetter &typesetter = Typesetter::shared();
    typesetter.setCacheLimit(1);
    const auto restore = qScopeGuard([&typesetter] { typesetter.setCacheLimit(Typesetter::defaultCacheLimit()); });
    const QStringList formulas{QStringLiteral("a_{let}^{go}"), QStringLiteral("\\frac{b}{c_{let\\,go}}")};
    int arrivals = 0;
    QObject receiver;
    QObject::connect(&typesetter, &Typesetter::formulaReady, &receiver,
                     [&](const QString &latex, bool) { arrivals += formulas.contains(latex); });
    load("ParagraphView { objectName: 'p'; width: 400; context: root.hostContext }");
    auto *paragraph = find<ParagraphView>(QStringLiteral("p"));
    ASSERT_TRUE(paragraph);
    paragraph->setContents(paragraphContents(QStringLiteral("\\(%1\\) and \\(%2\\)").arg(formulas[0], formulas[1])),
                           std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] {
        frame();
        const std::vector<double> widths = formulaWidths(*paragraph);
        return widths.size() == 2 && widths[0] > 5 && widths[1] > 5;
    }));
    // Each once, or one again if both came before the paragraph was laid out.
    const int typeset = arrivals;
    EXPECT_LE(typeset, 3);
    test::runEventsFor(300ms);
    frame();
    EXPECT_EQ(arrivals, typeset) << "nothing typeset again";
}

// A formula that arrives while a long change still shows over the next
// frames takes its room, even when the text is then set to the part that
// shows (which edits nothing).
TEST_F(CodeAndMathViewTest, AFormulaArrivingWhileALongChangeShowsTakesItsRoom)
{
    Typesetter &typesetter = Typesetter::shared();
    context.setConfig(MarkdownRenderConfig::defaultValue().withShouldAnimateText(true));
    load("ParagraphView { objectName: 'p'; width: 400; context: root.hostContext }");
    auto *paragraph = find<ParagraphView>(QStringLiteral("p"));
    ASSERT_TRUE(paragraph);
    paragraph->setContents(paragraphContents(QStringLiteral("Before")), std::nullopt);
    clock.advance(1s);
    frame();
    // A line far longer than a frame lays out, then another: the first shows now.
    const QString formula = QStringLiteral("\\displaystyle\\frac{\\frac{d}{e}}{h_{stepped}}");
    AttributedTextBuilder builder;
    const AttributedText first = paragraphContents(QStringLiteral("Before \\(") + formula + QStringLiteral("\\) ")
                                                   + QStringLiteral("word ").repeated(300));
    builder.append(first);
    builder.append(QStringLiteral("\nlater"), first.attributesAt(0));
    paragraph->setContents(builder.build(), std::nullopt);
    const AttributedText shown = paragraph->contents();
    ASSERT_EQ(shown.length(), first.length());
    // The formula's line: "Before " and the formula.
    const auto formulaLineHeight = [paragraph] {
        return paragraph->document().firstBlock().layout()->lineForTextPosition(7).height();
    };
    const double textLine = formulaLineHeight();
    // It arrives before the next frame, and the text is set to what shows.
    ASSERT_TRUE(deliverQueuedCallsUntil([&] { return typesetter.cached(formula, false).has_value(); }));
    paragraph->setContents(shown, std::nullopt);
    frame();
    EXPECT_GT(formulaLineHeight(), textLine + 10);
}

// Formulas a paragraph waits for lay it out once before the next frame,
// however many arrive in between; in a window that draws no frames, as they
// arrive. Either way the paragraph then measures as tall as its formulas.
TEST_F(CodeAndMathViewTest, ArrivingFormulasLayTheParagraphOutForTheNextFrameOrAtOnceWhenItDrawsNone)
{
    Typesetter &typesetter = Typesetter::shared();
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        load("ParagraphView { objectName: 'p'; width: 400; context: root.hostContext }");
        auto *paragraph = find<ParagraphView>(QStringLiteral("p"));
        ASSERT_TRUE(paragraph);
        if (!shown) {
            window->hide();
            test::pumpEvents();
            ASSERT_FALSE(window->isExposed());
        }
        const QString tag = shown ? QStringLiteral("shown") : QStringLiteral("hidden");
        const auto formula = [&tag](int i) { return QStringLiteral("\\displaystyle\\frac{\\frac{%1}{f}}{g_{%2}}").arg(i).arg(tag); };
        QString markdown = QStringLiteral("Three tall ones:");
        for (int i = 0; i < 3; ++i)
            markdown += QStringLiteral(" \\(%1\\)").arg(formula(i));
        paragraph->setContents(paragraphContents(markdown), std::nullopt);
        const double textHeight = paragraph->implicitHeight();
        const int layouts = ParagraphView::layoutCount();
        // All three arrive before the next frame.
        ASSERT_TRUE(deliverQueuedCallsUntil([&] {
            for (int i = 0; i < 3; ++i) {
                if (!typesetter.cached(formula(i), false))
                    return false;
            }
            return true;
        }));
        if (shown) {
            EXPECT_EQ(ParagraphView::layoutCount(), layouts) << "not before the frame";
            frame();
            EXPECT_EQ(ParagraphView::layoutCount(), layouts + 1);
        }
        const double height = paragraph->implicitHeight();
        EXPECT_GT(height, textHeight + 10);
        EXPECT_EQ(height, paragraph->measuredSize(400).height());
        window.reset();
    }
}

TEST_F(CodeAndMathViewTest, AFormulaFarWiderThanTheWindowHoldsPixelsOnlyNearIt)
{
    load("property var doc\n"
         "Rectangle { anchors.fill: parent; color: 'white' }\n"
         "BlockMathView { objectName: 'math'; y: 20; width: 440; context: root.hostContext; blockId: '0'; block: root.doc }",
         {{QStringLiteral("doc"), QVariant::fromValue(RenderableValue{parsed(QStringLiteral("$$\n") + wideMatrix()
                                                                                + QStringLiteral("\n$$")).renderables[0]})}});
    auto *block = find<QQuickItem>(QStringLiteral("math"));
    auto *math = find<MathView>(QStringLiteral("latexFormula"));
    ASSERT_TRUE(block && math);
    ASSERT_TRUE(test::waitUntil([&] { return math->isReady(); }, 60s));
    // Its drawing may be read on a worker: shown once there.
    ASSERT_TRUE(test::waitUntil([&] {
        frame();
        return inkIn(window->grabWindow(), *block).second > 20;
    }));
    ASSERT_GT(math->width(), 20'000);
    // The tiles around the window alone (a tile and one beside it, of a
    // tile row's first step), not a picture of the whole formula.
    const qint64 bound = 2 * PaintTiles::kTileColumns * PaintTiles::kRowStep;
    EXPECT_GT(math->heldPixels(), 0);
    EXPECT_LE(math->heldPixels(), bound);
    // Scrolled far along, the window shows that part of it, painted as it came near.
    auto *scroller = block->property("scroller").value<QQuickItem *>();
    ASSERT_TRUE(scroller);
    for (const double contentX : {0.0, 12'000.0, math->width() - block->width()}) {
        scroller->setProperty("contentX", contentX);
        frame();
        const QImage shot = window->grabWindow();
        const auto [light, dark] = inkIn(shot, *block);
        EXPECT_GT(dark, 20) << "at " << contentX;
        EXPECT_LE(math->heldPixels(), bound) << "at " << contentX;
        // Tiles of its own, each within a texture's side, only around the
        // window (and one beside it, kept from before).
        const QRectF around = math->mapRectFromScene(QRectF(-window->width(), 0, 3.0 * window->width(), 1))
                                  .adjusted(-TextureTiles::kTileColumns, 0, TextureTiles::kTileColumns, 0);
        EXPECT_FALSE(math->heldTiles().empty()) << "at " << contentX;
        for (const QRectF &tile : math->heldTiles())
            EXPECT_TRUE(tile.left() < around.right() && tile.right() > around.left()) << "at " << contentX;
        EXPECT_LE(math->largestTileSide(), TextureTiles::kTileColumns);
    }
}

TEST_F(CodeAndMathViewTest, AFormulaPastTheLargestSideIsScaledDownToFit)
{
    const QString latex = QStringLiteral("\\rule{70000em}{2em}");
    load("property var doc\nBlockMathView { objectName: 'math'; width: 440; context: root.hostContext; blockId: '0';"
         " block: root.doc }",
         {{QStringLiteral("doc"), QVariant::fromValue(RenderableValue{parsed(QStringLiteral("$$\n") + latex
                                                                                + QStringLiteral("\n$$")).renderables[0]})}});
    auto *math = find<MathView>(QStringLiteral("latexFormula"));
    ASSERT_TRUE(math);
    ASSERT_TRUE(test::waitUntil([&] { return math->isReady(); }));
    const auto formula = Typesetter::shared().cached(math->latex(), true);
    ASSERT_TRUE(formula);
    const QSizeF size = formula->size(17);
    ASSERT_GT(size.width(), inlineMath::kMaxFormulaSide);
    EXPECT_EQ(math->implicitWidth(), inlineMath::kMaxFormulaSide);
    EXPECT_NEAR(math->implicitHeight(), std::ceil(size.height() * inlineMath::kMaxFormulaSide / size.width()) + 1, 1);
    EXPECT_EQ(inlineMath::drawnSize(QSizeF(300, 40)), QSizeF(300, 40));
}

// The announcements that one formula's drawing is read, and the UI thread's
// turns (a 1 ms heartbeat) before the first.
struct DrawingWatch
{
    int announced = 0;
    int beats = 0;
    QObject receiver;
    QTimer heartbeat;

    DrawingWatch(const QString &latex, bool display)
    {
        QObject::connect(&FormulaDrawings::shared(), &FormulaDrawings::drawingRead, &receiver,
                         [this, latex, display](const QString &formula, bool displayed) {
                             announced += formula == latex && displayed == display;
                         });
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, &receiver, [this] { beats += announced == 0; });
        heartbeat.start();
    }
};

TEST(FormulaDrawingsTest, ALargeDrawingIsReadOnAWorkerWhileTheUIThreadRuns)
{
    Typesetter &typesetter = Typesetter::shared();
    FormulaDrawings &drawings = FormulaDrawings::shared();
    const QColor ink(0x41, 0x52, 0x63);
    const QString latex = wideMatrix(2000);
    const TypesetFormula typeset = test::runSync(typesetter.typeset(latex, true));
    ASSERT_GT(typeset.svg.size(), FormulaDrawings::kReadHereBytes);
    const DrawingWatch watch(latex, true);
    const int reads = drawings.readsWhenAsked();
    EXPECT_EQ(drawings.drawingWhenRead(latex, true, typeset, ink), nullptr);
    // Asked again while under way, it is read once.
    EXPECT_EQ(drawings.drawingWhenRead(latex, true, typeset, ink), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return watch.announced > 0; }));
    EXPECT_GT(watch.beats, 0);
    EXPECT_EQ(drawings.readsWhenAsked(), reads);
    const auto read = drawings.drawingWhenRead(latex, true, typeset, ink);
    ASSERT_TRUE(read && read->isValid());
    EXPECT_FALSE(read->drawnByQtSvg()) << "read as the typesetter writes it";
    EXPECT_EQ(drawings.drawing(latex, true, typeset, ink), read);
    QTest::qWait(20);
    EXPECT_EQ(watch.announced, 1);

    // A small formula is read at once, when asked.
    const QString small = QStringLiteral("q_{read}^{here}");
    const TypesetFormula smallTypeset = test::runSync(typesetter.typeset(small, true));
    const auto here = drawings.drawingWhenRead(small, true, smallTypeset, QColor(0x52, 0x63, 0x74));
    ASSERT_TRUE(here && here->isValid());
    EXPECT_EQ(drawings.readsWhenAsked(), reads + 1);
}

// Text laid out or drawn on the scene graph's thread (a width that changed
// as it paints) never asks the typesetter there, whose results and waiting
// belong to the main thread: a formula missing draws nothing, and is asked
// for on the main thread.
TEST(InlineMathTest, AFormulaMissingOnAnotherThreadIsAskedForOnTheMainThread)
{
    const QString latex = QStringLiteral("k_{asked}^{here}");
    const QTextCharFormat format = mathFormat(latex, 17);
    ParagraphView view;
    InlineMathObject math(view);
    bool announced = false;
    QObject receiver;
    QObject::connect(&Typesetter::shared(), &Typesetter::formulaReady, &receiver,
                     [&](const QString &formula, bool) { announced |= formula == latex; });
    const auto onAnotherThread = [&] {
        QImage image(80, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSizeF size;
        QThread *thread = QThread::create([&] {
            size = math.intrinsicSize(nullptr, 0, format);
            QPainter painter(&image);
            math.drawObject(&painter, QRectF(0, 0, 80, 60), nullptr, 0, format);
        });
        thread->start();
        EXPECT_TRUE(thread->wait(test::patienceMs()));
        delete thread;
        return std::pair(size, image);
    };
    const auto [missing, nothing] = onAnotherThread();
    EXPECT_EQ(missing, QSizeF());
    EXPECT_EQ(nothing.pixelColor(40, 30).alpha(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return announced; }));
    const auto [size, drawn] = onAnotherThread();
    EXPECT_GT(size.width(), 10);
    EXPECT_FALSE(drawn == nothing) << "drawn once it is there";
}

// Two formulas of one LaTeX at nearby sizes may take the same whole pixels:
// each is drawn at its own size all the same.
TEST(InlineMathTest, AFormulaAtNearbySizesIsDrawnAtEach)
{
    const QString latex = QStringLiteral("m^{2}_{near}");
    const TypesetFormula typeset = test::runSync(Typesetter::shared().typeset(latex, false));
    // Two sizes that round to one font size, at which the formula is a third
    // of a pixel wider and takes the same whole pixels.
    const auto same = [&](double a, double b) {
        return std::lround(a) == std::lround(b) && std::ceil(typeset.size(a).width()) == std::ceil(typeset.size(b).width())
            && std::ceil(typeset.size(a).height()) == std::ceil(typeset.size(b).height());
    };
    const double gap = 1 / (3 * typeset.emSize.width());
    double first = 14;
    while (first < 20 && !same(first, first + gap))
        first += 0.01;
    ASSERT_LT(first, 20);
    const double sizes[] = {first, first + gap};
    ParagraphView view;
    InlineMathObject math(view);
    std::vector<QImage> drawn;
    for (const double size : sizes) {
        QImage image(60, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        math.drawObject(&painter, QRectF(0, 0, 60, 40), nullptr, 0, mathFormat(latex, size));
        painter.end();
        drawn.push_back(image);
    }
    EXPECT_FALSE(drawn[0] == drawn[1]);
}

// A large formula inside a paragraph: its room is there as the paragraph is
// laid out, its drawing read on a worker while the UI thread runs, and the
// paragraph painted again once it is there, its layout unchanged.
TEST_F(CodeAndMathViewTest, ALargeInlineFormulaIsPaintedOnceItsDrawingIsReadOnAWorker)
{
    // A colour no formula drew in before: not read ahead as it is typeset.
    MarkdownRenderConfig config = MarkdownRenderConfig::defaultValue();
    config.paragraphStyle.textColor = Color::fixed(QColor(0x30, 0x41, 0x52));
    const QString latex = wideMatrix();
    const TypesetFormula typeset = test::runSync(Typesetter::shared().typeset(latex, false));
    ASSERT_GT(typeset.svg.size(), FormulaDrawings::kReadHereBytes);
    load("Rectangle { anchors.fill: parent; color: 'white' }\n"
         "ParagraphView { objectName: 'p'; y: 20; width: 400; context: root.hostContext }");
    auto *paragraph = find<ParagraphView>(QStringLiteral("p"));
    ASSERT_TRUE(paragraph);
    const RenderableDocument document = parsed(QStringLiteral("Before \\(") + latex + QStringLiteral("\\) after"), config);
    const auto *block = document.renderables[0].as<MarkdownRenderable::Paragraph>();
    ASSERT_TRUE(block);

    FormulaDrawings &drawings = FormulaDrawings::shared();
    const DrawingWatch watch(latex, false);
    const int reads = drawings.readsWhenAsked();

    paragraph->setContents(block->content, std::nullopt);
    const QSizeF laidOut = paragraph->measuredSize(400);
    frame();
    // The text alone, the formula's room empty: its drawing is still being read.
    const int textInk = inkIn(window->grabWindow(), *paragraph).second;
    ASSERT_EQ(watch.announced, 0);
    const int paints = paragraph->paintCount();
    ASSERT_TRUE(test::waitUntil([&] { return watch.announced > 0; }));
    EXPECT_GT(watch.beats, 0);
    EXPECT_EQ(drawings.readsWhenAsked(), reads) << "read on the UI thread";
    ASSERT_TRUE(test::waitUntil([&] {
        frame();
        return inkIn(window->grabWindow(), *paragraph).second > textInk + 20;
    }));
    EXPECT_GT(paragraph->paintCount(), paints);
    EXPECT_EQ(paragraph->measuredSize(400), laidOut);
    EXPECT_GT(laidOut.height(), QFontMetricsF(QFont()).height());
    frame();
    EXPECT_EQ(watch.announced, 1);
}

TEST_F(CodeAndMathViewTest, FormulasTakeTheSchemesTextColourAndFollowItsChanges)
{
    const QString inlineFormula = QStringLiteral("\\frac{a}{b} + x^2");
    loadDocument(QStringLiteral("\\(") + inlineFormula + QStringLiteral("\\)\n\n$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$"));
    auto *math = find<MathView>(QStringLiteral("latexFormula"));
    auto *paragraph = find<ParagraphView>(QStringLiteral("paragraph-0"));
    ASSERT_TRUE(math && paragraph);
    ASSERT_TRUE(test::waitUntil([&] {
        frame();
        return math->isReady() && paragraph->idealWidth() > 20;
    }));

    // Made on the light scheme: switched to dark, both are drawn light on the
    // dark page, and dark again when switched back.
    for (bool dark : {true, false}) {
        setDark(dark);
        const QImage shot = test::saveShot(*window, dark ? QStringLiteral("formulas-dark") : QStringLiteral("formulas-light"));
        for (const QQuickItem *item : {static_cast<QQuickItem *>(math), static_cast<QQuickItem *>(paragraph)}) {
            const auto [light, darkInk] = inkIn(shot, *item);
            SCOPED_TRACE(item->objectName().toStdString() + (dark ? " dark" : " light"));
            EXPECT_GT(dark ? light : darkInk, 20);
        }
    }
}

TEST_F(CodeAndMathViewTest, GrabsCodeAndMathLightAndDark)
{
    const QString markdown = QStringLiteral(
        "Inline math \\(E = mc^2\\) and \\(\\frac{a}{b}\\) in a line.\n\n"
        "```python\ndef greet(name):\n    # say hello\n    return f\"hello {name}\"  # a long comment that runs past the "
        "edge of the block\n```\n\n"
        "$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\nAfter.");
    for (bool dark : {false, true}) {
        setDark(dark);
        loadDocument(markdown);
        auto *model = find(QStringLiteral("codeBlock-1"))->property("blockModel").value<CodeBlockViewModel *>();
        ASSERT_TRUE(model);
        ASSERT_TRUE(test::waitUntil([&] { return model->isHighlighted(); }));
        ASSERT_TRUE(test::waitUntil([&] {
            auto *math = find<MathView>(QStringLiteral("latexFormula"));
            return math && math->isReady();
        }));
        save(dark ? QStringLiteral("code-math-dark.png") : QStringLiteral("code-math-light.png"));
    }
}

} // namespace
} // namespace nemba
