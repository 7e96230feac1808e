#include "Citations.h"
#include "FadeInText.h"
#include "MarkdownController.h"
#include "ParagraphView.h"
#include "ViewsFixture.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <functional>
#include <vector>

namespace nemba {
namespace {

using namespace std::chrono_literals;

const QColor kBodyColor(20, 30, 40, 219); // alpha 0.86, as chat body text

AttributedText body(const QString &text)
{
    TextAttributes attributes;
    attributes.font = FontDescription::systemFont(17);
    attributes.foregroundColor = Color::fixed(kBodyColor);
    return AttributedText(text, attributes);
}

class ParagraphViewTest : public test::ViewsFixture
{
protected:
    ParagraphView *paragraph = nullptr;

    void loadParagraph(bool animate, const MarkdownRenderConfig &base = MarkdownRenderConfig::defaultValue())
    {
        context.setConfig(base.withShouldAnimateText(animate));
        load("ParagraphView { objectName: 'p'; x: 10; y: 10; width: 400; context: root.hostContext }");
        paragraph = find<ParagraphView>(QStringLiteral("p"));
        ASSERT_TRUE(paragraph);
    }

    // One drawn frame, and what is queued after it.
    void drawFrame()
    {
        QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
        window->update();
        ASSERT_TRUE(swapped.wait(test::patienceMs()));
        test::pumpEvents();
    }

    // The most any channel of the window's pixels over the paragraph differs
    // from a paint of it now, off the window (which erases by the fades), on
    // the window's white.
    int differenceFromPaint(const QImage &grabbed)
    {
        QImage painted(paragraph->size().toSize(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::white);
        {
            QImage text(painted.size(), QImage::Format_ARGB32_Premultiplied);
            text.fill(Qt::transparent);
            QPainter textPainter(&text);
            paragraph->paintRegion(&textPainter, QRectF(QPointF(), paragraph->size()));
            QPainter painter(&painted);
            painter.drawImage(0, 0, text);
        }
        const QPoint origin = paragraph->mapToScene(QPointF(0, 0)).toPoint();
        const QImage shown = grabbed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        int worst = 0;
        for (int y = 0; y < painted.height(); ++y) {
            for (int x = 0; x < painted.width(); ++x) {
                const QRgb a = painted.pixel(x, y);
                const QRgb b = shown.pixel(origin.x() + x, origin.y() + y);
                worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            }
        }
        return worst;
    }

    // The centre of character `index` on screen.
    QPoint pointAt(int index)
    {
        const QTextBlock block = paragraph->document().firstBlock();
        const QTextLine line = block.layout()->lineForTextPosition(index);
        const double x = line.cursorToX(index);
        return paragraph->mapToScene(QPointF(x + 2, line.y() + line.height() / 2)).toPoint();
    }
};

// A table cell's fade draws its glyphs in stretches; no frame of it may
// put ink where the finished text has none (a stretch's underline, drawn
// from the line's start, once did).
TEST_F(ParagraphViewTest, ACellsFadeInksOnlyWhereTheFinishedTextDoes)
{
    context.setConfig(MarkdownRenderConfig::defaultValue().withShouldAnimateText(true));
    load("FadeInText { objectName: 't'; x: 10; y: 10; width: 230; animated: true; context: root.hostContext }");
    auto *text = find<FadeInText>(QStringLiteral("t"));
    ASSERT_TRUE(text);
    // Bold, inline code (underlined, with a background), a link, and lines that wrap.
    text->setContents(parsed(QStringLiteral("**Bold** words, `code here` and [a link](https://example.com) "
                                            "that run over more than one line of the cell"))
                          .renderables.front()
                          .as<MarkdownRenderable::Paragraph>()
                          ->content);
    ASSERT_TRUE(text->isFading());
    ASSERT_GT(text->height(), 40) << "wraps";
    const auto picture = [text] {
        QImage image(text->size().toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        text->paint(&painter);
        return image;
    };
    const QSize size = text->size().toSize();
    std::vector<bool> inked(size_t(size.width() * size.height()));
    for (double at = 0; at < text->timing().totalDuration(); at += 1.0 / 30) {
        const QImage frame = picture();
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                if (qAlpha(frame.pixel(x, y)) > 0)
                    inked[size_t(y * size.width() + x)] = true;
            }
        }
        clock.advance(kFadeStep);
    }
    const QImage finished = picture();
    int stray = 0;
    for (int y = 0; y < finished.height(); ++y) {
        for (int x = 0; x < finished.width(); ++x)
            stray += inked[size_t(y * size.width() + x)] && qAlpha(finished.pixel(x, y)) == 0 ? 1 : 0;
    }
    EXPECT_EQ(stray, 0);
}

// A cell's fade shows as the window draws its picture: the text is painted
// once, and no step of the fade paints again, in sight or out of it (a
// streamed table fades a few rows of cells at every frame). A cell hidden
// (rows a table hides) gives its picture back and paints once when it shows.
TEST_F(ParagraphViewTest, ACellsFadeStepsPaintNothing)
{
    context.setConfig(MarkdownRenderConfig::defaultValue().withShouldAnimateText(true));
    load("FadeInText { objectName: 't'; x: 10; y: 10; width: 230; animated: true; context: root.hostContext }");
    auto *text = find<FadeInText>(QStringLiteral("t"));
    ASSERT_TRUE(text);
    text->setContents(body(QStringLiteral("A cell's words, and some more of them")));
    // Dark pixels of the cell in the window's picture.
    const auto ink = [&] {
        const QImage image = window->grabWindow();
        const QRect area =
            text->mapRectToScene(QRectF(0, 0, text->width(), text->height())).toAlignedRect() & image.rect();
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                dark += qGray(image.pixel(x, y)) < 160 ? 1 : 0;
        }
        return dark;
    };
    const auto step = [&] {
        clock.advance(kFadeStep);
        return ink();
    };
    std::vector<int> inks{ink()};
    ASSERT_TRUE(text->isFading());
    const int painted = text->paintCount();
    for (int i = 0; i < 20; ++i)
        inks.push_back(step());
    EXPECT_EQ(text->paintCount(), painted) << "steps in sight paint nothing";
    EXPECT_TRUE(std::is_sorted(inks.begin(), inks.end()));
    EXPECT_LT(inks[2], inks.back()) << "the window shows the glyphs coming in";

    const std::vector<std::pair<const char *, std::function<void(bool)>>> ways = {
        {"below the window", [&](bool out) { text->setY(out ? window->height() + 50 : 10); }},
        {"above the window", [&](bool out) { text->setY(out ? -200 : 10); }},
    };
    for (const auto &[way, putOut] : ways) {
        putOut(true);
        for (int i = 0; i < 5; ++i)
            step();
        putOut(false);
        step();
        EXPECT_EQ(text->paintCount(), painted) << way;
    }
    text->setVisible(false);
    step();
    text->setVisible(true);
    step();
    EXPECT_EQ(text->paintCount(), painted + 1) << "a hidden cell paints once when it shows";

    clock.advance(1s);
    const int finished = step();
    EXPECT_FALSE(text->isFading());
    EXPECT_EQ(text->paintCount(), painted + 1) << "the end of the fade paints nothing";
    // As a text shown without a fade draws it.
    text->setAnimated(false);
    text->setVisible(false);
    step();
    text->setVisible(true);
    EXPECT_EQ(step(), finished);
}

TEST_F(ParagraphViewTest, CreationFadesTheWholeViewInLinearly)
{
    loadParagraph(true);
    paragraph->setContents(body(QStringLiteral("Hello")), 5);
    EXPECT_TRUE(paragraph->fades().empty()) << "the first text is not faded per word";
    EXPECT_EQ(paragraph->opacity(), 0);
    clock.advance(200ms);
    paragraph->advanceAnimations();
    EXPECT_DOUBLE_EQ(paragraph->opacity(), 0.4);
    clock.advance(300ms);
    paragraph->advanceAnimations();
    EXPECT_EQ(paragraph->opacity(), 1);
    EXPECT_FALSE(paragraph->isFading());

    loadParagraph(false);
    paragraph->setContents(body(QStringLiteral("Hello")), 5);
    EXPECT_EQ(paragraph->opacity(), 1);
    EXPECT_FALSE(paragraph->isFading());
}

// Fading words step thirty times a second, between frames: each step asks
// for the one frame that shows it, and a frame asks for no other.
TEST_F(ParagraphViewTest, FadingWordsAskForOneFrameAStep)
{
    loadParagraph(true);
    paragraph->setContents(body(QStringLiteral("Hi ")), 5);
    clock.advance(1s);
    frame();
    paragraph->setContents(body(QStringLiteral("Hi there, words that fade in one by one")), 5);
    ASSERT_TRUE(paragraph->isFading());
    renderFrame();
    QSignalSpy frames(window.get(), &QQuickWindow::afterAnimating);
    for (int step = 0; step < 4; ++step) {
        const qsizetype before = frames.size();
        QTest::qWait(40);
        EXPECT_EQ(frames.size(), before) << "step " << step << ": no frame until the step starts";
        clock.advance(kFadeStep);
        ASSERT_TRUE(frames.wait(test::patienceMs())) << "step " << step;
        QTest::qWait(40);
        EXPECT_EQ(frames.size(), before + 1) << "step " << step << ": one frame";
    }
    EXPECT_TRUE(paragraph->isFading());
}

TEST_F(ParagraphViewTest, AppendedWordsFadeAndMultiplyTheirOwnAlpha)
{
    loadParagraph(true);
    paragraph->setContents(body(QStringLiteral("Hi ")), 5);
    clock.advance(1s);
    paragraph->advanceAnimations();
    const Instant t0 = clock.now();
    paragraph->setContents(body(QStringLiteral("Hi alpha, beta")), 5);
    ASSERT_EQ(paragraph->fades().size(), 3u);
    const double starts[] = {0, 1.0 / 30, 2.0 / 30};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(std::chrono::duration<double>(paragraph->fades()[i].start - t0).count(), starts[i], 1e-6);
    EXPECT_EQ(paragraph->fades()[0].range, (paragraphText::TextRange{3, 5}));
    EXPECT_EQ(paragraph->fades()[2].range, (paragraphText::TextRange{10, 4}));
    // Not started yet: transparent. Old text: untouched.
    EXPECT_EQ(paragraph->alphaAt(12), 0);
    EXPECT_EQ(paragraph->alphaAt(1), 1);

    clock.advance(300ms);
    EXPECT_DOUBLE_EQ(paragraph->alphaAt(3), 0.6768);
    const auto spans = paragraph->fadeSpans();
    ASSERT_EQ(spans.size(), 3u) << "each word at its own fade's alpha";
    EXPECT_EQ(spans.front().start, 3);
    EXPECT_EQ(spans.back().end, 14);
    EXPECT_DOUBLE_EQ(spans.front().alpha, 0.6768);

    // An equal update changes nothing; the fades run on.
    paragraph->setContents(body(QStringLiteral("Hi alpha, beta")), 5);
    EXPECT_EQ(paragraph->fades().size(), 3u);
    EXPECT_TRUE(paragraph->isFading());

    clock.advance(350ms); // past t0 + 2/30 + 0.5
    paragraph->advanceAnimations();
    EXPECT_TRUE(paragraph->fades().empty());
    EXPECT_TRUE(paragraph->fadeSpans().empty()) << "ended fades leave the text as it is";
    EXPECT_FALSE(paragraph->isFading()) << "no frames are requested once the last fade ends";
}

// While words fade and the text stays, a paint copies the text drawn whole
// and erases by the fades: pixel for pixel what drawing it again gives, and
// drawn again for whatever changes what is drawn.
TEST_F(ParagraphViewTest, AFadingTextThatStaysIsCopiedAsItWouldBeDrawn)
{
    // On a plain picture and through a painter that scales it, as a window
    // that is not painted in software hands its painted items one.
    for (const double scale : {1.0, 2.0}) {
        loadParagraph(true);
        paragraph->setContents(body(QStringLiteral("Hi ")), 5);
        clock.advance(1s);
        paragraph->advanceAnimations();
        paragraph->setContents(body(QStringLiteral("Hi alpha, beta, gamma and delta")), 5);
        clock.advance(200ms);
        const auto paint = [this, scale] {
            QImage image((paragraph->size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.scale(scale, scale);
            paragraph->paintRegion(&painter, QRectF(QPointF(), paragraph->size()));
            return image;
        };
        const std::pair<const char *, std::function<void()>> changes[] = {
            {"the words fading", [] {}},
            {"a fade step", [this] { clock.advance(100ms); }},
            {"a selection", [this] { paragraph->select(0, 6); }},
            {"more words",
             [this] {
                 paragraph->setContents(body(QStringLiteral("Hi alpha, beta, gamma and delta, too")), 5);
                 clock.advance(50ms);
             }},
            {"another fade step", [this] { clock.advance(100ms); }},
        };
        QImage before;
        for (const auto &[what, change] : changes) {
            change();
            ASSERT_TRUE(paragraph->isFading()) << what;
            const QImage first = paint();
            const QImage again = paint();
            EXPECT_EQ(again, first) << what << " at " << scale;
            EXPECT_NE(first, before) << what << " at " << scale;
            EXPECT_TRUE(paragraph->keepsDrawnText()) << what << " at " << scale;
            before = first;
        }
        // Faded in, it keeps nothing for a copy.
        clock.advance(1s);
        paragraph->advanceAnimations();
        EXPECT_FALSE(paragraph->isFading());
        EXPECT_FALSE(paragraph->keepsDrawnText());
    }

    // A pill fades as it is drawn, not by the erase: while one fades the text
    // is drawn at each step, so the pill's own fade shows.
    loadParagraph(true);
    paragraph->setContents(body(QStringLiteral("Hi ")), 5);
    clock.advance(1s);
    paragraph->advanceAnimations();
    InlineAttachmentData record{AttachmentType::citation, QStringLiteral("Source"), QStringLiteral("Source"),
                                QUrl(QStringLiteral("https://example.com/?citationMarker=9F742443"))};
    const auto pill = InlineCitationAttachment::make(record, CitationConfig::defaultValue());
    ASSERT_TRUE(pill);
    AttributedTextBuilder builder;
    builder.append(body(QStringLiteral("Hi cited ")));
    builder.append(AttributedText::attachment(pill->toTextAttachment(), TextAttributes()));
    paragraph->setContents(builder.build(), 5);
    clock.advance(200ms);
    QImage image(paragraph->size().toSize(), QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < 2; ++i) {
        QPainter painter(&image);
        paragraph->paintRegion(&painter, QRectF(QPointF(), paragraph->size()));
    }
    EXPECT_FALSE(paragraph->keepsDrawnText());
}

// Words appended while others fade draw only their own lines into the text
// kept drawn whole: a fade step copies it, and what the copy shows is what
// drawing all of it again shows.
TEST_F(ParagraphViewTest, AppendedWordsDrawOnlyTheirLinesIntoTheKeptText)
{
    loadParagraph(true);
    paragraph->setContents(body(QStringLiteral("Hi ")), 5);
    clock.advance(1s);
    paragraph->advanceAnimations();
    QString text = QStringLiteral("Hi");
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral(" word%1").arg(i);
    paragraph->setContents(body(text), 5);
    const auto paint = [this] {
        QImage image(paragraph->size().toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paragraph->paintRegion(&painter, QRectF(QPointF(), paragraph->size()));
        return image;
    };
    const auto rows = [this] { return qint64(std::ceil(paragraph->height())); };
    const double lineHeight = paragraph->document().firstBlock().layout()->lineAt(0).height();
    ASSERT_GT(paragraph->height(), 5 * lineHeight) << "several lines";

    clock.advance(100ms);
    paint();
    qint64 drawn = paragraph->drawnTextRows();
    EXPECT_EQ(drawn, rows()) << "first drawn whole";
    clock.advance(16ms);
    paint();
    EXPECT_EQ(paragraph->drawnTextRows(), drawn) << "a fade step draws nothing";

    for (const QString &more : {QStringLiteral(" more"), QStringLiteral(" words that wrap onto a line of their own")}) {
        const QTextLayout *layout = paragraph->document().firstBlock().layout();
        const int changedLine = layout->lineForTextPosition(int(text.size()) - 1).lineNumber();
        text += more;
        paragraph->setContents(body(text), 5);
        clock.advance(16ms);
        const QImage copied = paint();
        const qint64 added = paragraph->drawnTextRows() - drawn;
        // From the line before the changed one (and the few rows glyphs reach above it) to the end.
        const double from = layout->lineAt(std::max(0, changedLine - 1)).y() - 4 - 5;
        EXPECT_GT(added, 0) << more.toStdString();
        EXPECT_LE(double(added), std::ceil(paragraph->height()) - std::floor(from)) << more.toStdString();
        EXPECT_LT(added, rows() / 2) << more.toStdString();
        // A selection of nothing draws all of it again.
        paragraph->select(0, 0);
        EXPECT_EQ(paint(), copied) << more.toStdString();
        drawn = paragraph->drawnTextRows();
    }
}

// Paints the paragraph mid-stream on white and reads, for every word, the
// darkest pixel: a fully covered glyph pixel shows the word's effective alpha.
// Each word must show its run's own alpha times its fade, never more.
TEST_F(ParagraphViewTest, EveryGlyphShowsItsFadeMultipliedIntoItsOwnAlpha)
{
    loadParagraph(true);
    const QColor boldColor(0, 0, 120, 255);
    TextAttributes plain;
    plain.font = FontDescription::systemFont(30, QFont::Bold);
    plain.foregroundColor = Color::fixed(kBodyColor);
    TextAttributes bold = plain;
    bold.foregroundColor = Color::fixed(boldColor);
    AttributedTextBuilder builder;
    const auto stream = [&](const QString &text, const TextAttributes &attributes) {
        builder.append(text, attributes);
        AttributedTextBuilder copy = builder;
        paragraph->setContents(copy.build(), 5);
    };
    stream(QStringLiteral("Streaming words "), plain);
    clock.advance(1s);
    paragraph->advanceAnimations();
    // Reads every word of the window's frame: the darkest pixel of a word
    // fully covers a glyph stem, so it shows the word's effective alpha.
    int probed = 0;
    int unstarted = 0;
    int wrong = 0;
    const auto probe = [&] {
        frame();
        const QImage image = window->grabWindow();
        const QPoint origin = paragraph->mapToScene(QPointF(0, 0)).toPoint();
        const QString &text = paragraph->contents().string();
        const QTextLayout *layout = paragraph->document().firstBlock().layout();
        QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
        for (qsizetype start = 0; start < text.size();) {
            words.setPosition(start);
            const qsizetype end = words.toNextBoundary();
            if (end < 0)
                break;
            const QTextLine line = layout->lineForTextPosition(int(start));
            if (text.at(start).isSpace() || line.lineNumber() != layout->lineForTextPosition(int(end) - 1).lineNumber()) {
                start = end;
                continue;
            }
            const TextAttributes attributes = paragraph->contents().attributesAt(start);
            const QColor own = attributes.foregroundColor ? attributes.foregroundColor->resolved(AppAppearance::light)
                                                          : kBodyColor;
            // Small glyphs may cover no pixel fully: for them only "never darker" holds.
            const bool small = !attributes.font || attributes.font->pixelSize < 25;
            const double alpha = paragraph->alphaAt(start);
            const double expected = alpha * own.alphaF() * (255 - own.red()) / 255.0;
            const int x0 = origin.x() + int(std::ceil(line.cursorToX(int(start)))) + 2;
            const int x1 = origin.x() + int(std::floor(line.cursorToX(int(end)))) - 2;
            double darkest = 0;
            for (int y = origin.y() + int(line.y()); y < origin.y() + int(line.y() + line.height()); ++y) {
                for (int x = x0; x < x1; ++x)
                    darkest = std::max(darkest, (255 - qRed(image.pixel(x, y))) / 255.0);
            }
            if ((small ? darkest - expected : std::abs(darkest - expected)) > 0.08 && ++wrong <= 5) {
                ADD_FAILURE() << "word \"" << text.mid(start, end - start).toStdString() << "\" at fade " << alpha
                              << " shows " << darkest << ", expected " << expected;
                image.save(QDir(QStringLiteral(NEMBA_TEST_OUTPUT)).filePath(QStringLiteral("paragraph-alpha-probe.png")));
            }
            ++probed;
            unstarted += alpha == 0 ? 1 : 0;
            start = end;
        }
    };
    // A frame's worth of words at a time, as a reply streams, some bold;
    // each frame is read right after its update and once more a little later.
    const QStringList streamed = QStringLiteral("arrive one by one with bold tails and more words that wrap over "
                                                "several lines of the view while older ones settle in turn")
                                     .split(u' ');
    for (qsizetype i = 0; i < streamed.size(); ++i) {
        stream(streamed[i] + QLatin1Char(' '), i % 5 == 3 ? bold : plain);
        probe();
        clock.advance(16ms);
        paragraph->advanceAnimations();
        probe();
    }
    // Parsed Markdown arriving a few characters at a time: bold, links and
    // code, words cut in the middle, runs that change as markup closes.
    const auto config = MarkdownRenderConfig::defaultValue().withParagraphStyle(
        {TextFonts::systemStyle(30, 0, 40), Color::fixed(kBodyColor)});
    const QString markdown = QStringLiteral("Paragraph one has **bold** words, a [link](https://example.com/1) and "
                                            "`code`, and enough plain text to wrap over lines.");
    EXPECT_GT(paragraph->document().firstBlock().layout()->lineCount(), 5);
    loadParagraph(true);
    clock.advance(1s);
    paragraph->advanceAnimations();
    for (qsizetype end = 20; end < markdown.size() + 11; end += 11) {
        const auto blocks = parsed(markdown.left(end), config).renderables;
        paragraph->setContents(blocks.front().as<MarkdownRenderable::Paragraph>()->content, 5);
        probe();
        clock.advance(16ms);
        paragraph->advanceAnimations();
        probe();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(probed, 200);
    EXPECT_GE(unstarted, 10) << "the newest words have not started fading in";
}

// A change too long to lay out in one frame (a code block's next highlight
// can bring a hundred lines at once) shows in parts over the next frames,
// whole lines at a time, one part a frame. What shows never shortens on the
// way, and a text set meanwhile takes the place of the one still arriving.
TEST_F(ParagraphViewTest, ALongChangeShowsInWholeLinesOverTheNextFrames)
{
    QString code;
    for (int i = 0; i < 300; ++i)
        code += QStringLiteral("line %1 of the block that streams\n").arg(i, 3, 10, QLatin1Char('0'));
    code.chop(1);
    const QString start = code.left(code.indexOf(u'\n', 200));

    loadParagraph(false);
    paragraph->setContents(body(start), 5);
    paragraph->setContents(body(code), 5);
    EXPECT_EQ(paragraph->contents(), body(code)) << "without animation it shows at once";

    loadParagraph(true);
    paragraph->setContents(body(start), 5);
    clock.advance(1s);
    paragraph->advanceAnimations();
    paragraph->setContents(body(code), 5);
    EXPECT_EQ(paragraph->targetContents(), body(code));
    std::vector<qsizetype> shown{paragraph->contents().length()};
    for (int i = 0; i < 20 && shown.back() < code.size(); ++i) {
        renderFrame();
        shown.push_back(paragraph->contents().length());
    }
    ASSERT_EQ(shown.back(), code.size()) << "the whole text shows in the end";
    EXPECT_EQ(paragraph->contents(), body(code));
    EXPECT_EQ(paragraph->document().toPlainText(), code);
    EXPECT_EQ(shown[1], shown[0]) << "the frame of the change lays out no second part";
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        EXPECT_TRUE(code.at(shown[i]) == u'\n') << "part " << i << " ends at a line's end";
        const qsizetype before = i == 0 ? start.size() : shown[i - 1];
        EXPECT_LE(shown[i] - before, ParagraphView::kLayoutPerFrame + 40) << "part " << i;
        if (i > 0) {
            EXPECT_GT(shown[i + 1], shown[i]) << "a part every frame";
        }
    }

    // A change from the start (a highlight that colours the text anew) keeps
    // what shows, and a text set while parts wait replaces the one arriving.
    paragraph->setContents(body(start), 5);
    clock.advance(1s);
    paragraph->advanceAnimations();
    paragraph->setContents(body(code), 5);
    const qsizetype showing = paragraph->contents().length();
    TextAttributes red;
    red.font = FontDescription::systemFont(17);
    red.foregroundColor = Color::fixed(QColor(200, 0, 0));
    AttributedTextBuilder recoloured;
    recoloured.append(code.left(10), red);
    recoloured.append(body(code.mid(10)));
    const AttributedText newer = recoloured.build();
    paragraph->setContents(newer, 5);
    EXPECT_GE(paragraph->contents().length(), showing);
    EXPECT_EQ(paragraph->contents().attributesAt(0), red);
    for (int i = 0; i < 20 && paragraph->contents().length() < code.size(); ++i)
        renderFrame();
    EXPECT_EQ(paragraph->contents(), newer);

    // Below the window its fades ask for no frames; the rest still comes
    // by itself. A new line spacing meanwhile shows the whole text at once.
    paragraph->setY(window->height() + 50);
    paragraph->setContents(body(start), 5);
    clock.advance(1s);
    paragraph->advanceAnimations();
    paragraph->setContents(body(code), 5);
    ASSERT_LT(paragraph->contents().length(), code.size());
    QTRY_COMPARE_WITH_TIMEOUT(paragraph->contents().length(), code.size(), 5000);
    paragraph->setContents(body(start), 5);
    clock.advance(1s);
    paragraph->advanceAnimations();
    paragraph->setContents(body(code), 5);
    ASSERT_LT(paragraph->contents().length(), code.size());
    paragraph->setProperty("lineSpacing", 8.0);
    EXPECT_EQ(paragraph->contents(), body(code));
}

TEST_F(ParagraphViewTest, TextBelowTheWindowIsPaintedForWhenItScrollsIn)
{
    loadParagraph(false);
    paragraph->setContents(body(QStringLiteral("Lines that start in the window and go on below its bottom edge, "
                                               "where a scrolled view will show them later.")),
                           5);
    paragraph->setY(window->height() - 20);
    frame();
    ASSERT_GT(paragraph->height(), 40);
    QImage image(paragraph->size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        paragraph->paint(&painter);
    }
    bool drawnBelow = false;
    for (int y = 30; y < image.height() && !drawnBelow; ++y) {
        for (int x = 0; x < image.width() && !drawnBelow; ++x)
            drawnBelow = image.pixelColor(x, y) != QColor(Qt::white);
    }
    EXPECT_TRUE(drawnBelow);
}

// Words fading below the window (a reply's tail) or above it (scrolled past)
// cost no paint at each step, and when they show, mid-fade or after, the
// window shows them as a paint of them now would: it applies the fades as
// it draws the text (a software scene graph), so no step paints at all.
TEST_F(ParagraphViewTest, FadesOutsideTheWindowPaintOnlyWhenTheyShowOrEnd)
{
    loadParagraph(true);
    window->setColor(Qt::white);
    paragraph->setContents(body(QStringLiteral("Words before")), 5);
    QImage grabbed;
    int ownPaints = 0;
    const auto step = [&](Duration by) {
        clock.advance(by);
        grabbed = window->grabWindow();
    };
    const auto expectShownAsPainted = [&](const std::string &when) {
        EXPECT_LE(differenceFromPaint(grabbed), 2) << when;
        ++ownPaints;
    };
    step(1s);
    for (const double outside : {double(window->height() + 50), -200.0}) {
        paragraph->setY(outside);
        step(1s);
        paragraph->setContents(body(QStringLiteral("Words before")), 5);
        paragraph->setContents(body(QStringLiteral("Words before and after them")), 5);
        step(kFadeStep);
        ASSERT_TRUE(paragraph->isFading());
        const int painted = paragraph->paintCount() - ownPaints;
        for (int i = 0; i < 10; ++i)
            step(kFadeStep);
        EXPECT_EQ(paragraph->paintCount() - ownPaints, painted) << outside << ": unseen steps paint nothing";

        paragraph->setY(10);
        step(kFadeStep);
        ASSERT_TRUE(paragraph->isFading());
        expectShownAsPainted(std::to_string(outside) + ": shown mid-fade");
        step(kFadeStep);
        expectShownAsPainted(std::to_string(outside) + ": a step later");
        EXPECT_EQ(paragraph->paintCount() - ownPaints, painted) << outside << ": steps the window shows paint nothing";

        paragraph->setY(outside);
        step(kFadeStep);
        step(1s);
        step(kFadeStep);
        EXPECT_FALSE(paragraph->isFading());
        paragraph->setY(10);
        step(kFadeStep);
        expectShownAsPainted(std::to_string(outside) + ": shown once its fades ended unseen");
        EXPECT_EQ(paragraph->paintCount() - ownPaints, painted) << outside << ": nor does their end";
    }
}

// A measure at another width (a table sizing its column) lays the text out
// at that width for a moment: the fades the window shows next still lie on
// the lines as painted.
TEST_F(ParagraphViewTest, AMeasureAtAnotherWidthLeavesTheFadesOnThePaintedLines)
{
    loadParagraph(true);
    window->setColor(Qt::white);
    paragraph->setContents(body(QStringLiteral("Hi ")), 5);
    clock.advance(1s);
    (void)window->grabWindow();
    QString text = QStringLiteral("Hi");
    for (int i = 0; i < 30; ++i)
        text += QStringLiteral(" word%1").arg(i);
    paragraph->setContents(body(text), 5);
    clock.advance(100ms);
    (void)window->grabWindow();
    ASSERT_TRUE(paragraph->isFading());
    (void)paragraph->measuredSize(150);
    clock.advance(16ms);
    const QImage grabbed = window->grabWindow();
    EXPECT_LE(differenceFromPaint(grabbed), 2);
}

// A paragraph more than a window's height away (a long reply's block out of
// view) paints nothing, whatever changes, until it comes that near.
TEST_F(ParagraphViewTest, FarFromTheWindowItWaitsToPaintUntilItComesNear)
{
    loadParagraph(false);
    paragraph->setContents(body(QStringLiteral("Shown")), 5);
    drawFrame();
    for (const double far : {double(3 * window->height()), -2.0 * window->height()}) {
        paragraph->setY(far);
        paragraph->setContents(body(QStringLiteral("Changed far away %1").arg(far)), 5);
        drawFrame();
        const int painted = paragraph->paintCount();
        EXPECT_TRUE(paragraph->waitsToPaint()) << far;
        paragraph->setContents(body(QStringLiteral("Changed again %1").arg(far)), 5);
        drawFrame();
        EXPECT_EQ(paragraph->paintCount(), painted) << far;

        // Near the window (still outside it), after the frame that moved it: painted.
        paragraph->setY(far > 0 ? window->height() + 100.0 : -300.0);
        drawFrame();
        drawFrame();
        EXPECT_FALSE(paragraph->waitsToPaint()) << far;
        EXPECT_EQ(paragraph->paintCount(), painted + 1) << far;
    }
}

// Transparent (a new view whose fade in has not begun), a paragraph paints
// nothing, whatever changes, until it shows; then it paints once.
TEST_F(ParagraphViewTest, TransparentItWaitsToPaintUntilItShows)
{
    loadParagraph(false);
    paragraph->setOpacity(0);
    paragraph->setContents(body(QStringLiteral("Not shown yet")), 5);
    drawFrame();
    paragraph->setContents(body(QStringLiteral("Not shown yet, and longer")), 5);
    drawFrame();
    EXPECT_EQ(paragraph->paintCount(), 0);

    paragraph->setOpacity(0.5);
    drawFrame();
    drawFrame();
    EXPECT_EQ(paragraph->paintCount(), 1);
    const QImage shown = window->grabWindow();
    const QRect area = paragraph->mapRectToScene(QRectF(QPointF(), paragraph->size())).toAlignedRect() & shown.rect();
    int inked = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            inked += shown.pixelColor(x, y) != shown.pixelColor(0, 0) ? 1 : 0;
    }
    EXPECT_GT(inked, 50) << "the text shows";
}

TEST_F(ParagraphViewTest, UpdatesThatDoNotGrowDropTheFades)
{
    loadParagraph(true);
    paragraph->setContents(body(QStringLiteral("One")), 5);
    paragraph->setContents(body(QStringLiteral("One two")), 5);
    EXPECT_FALSE(paragraph->fades().empty());
    paragraph->setContents(body(QStringLiteral("One")), 5);
    EXPECT_TRUE(paragraph->fades().empty());
    paragraph->setContents(body(QStringLiteral("One two")), 5);
    paragraph->setContents(body(QStringLiteral("One two")), std::nullopt);
    EXPECT_TRUE(paragraph->fades().empty()) << "a new spacing re-sets the text without fades";

    // Outside a window nothing fades per word.
    ParagraphView loose;
    loose.setContext(&context);
    loose.setContents(body(QStringLiteral("One")), 5);
    loose.setContents(body(QStringLiteral("One two")), 5);
    EXPECT_TRUE(loose.fades().empty());
}

TEST_F(ParagraphViewTest, SizeCacheKeyIsTheWidthToATenth)
{
    loadParagraph(false);
    paragraph->setContents(body(QStringLiteral("A paragraph long enough to wrap at some of these widths.")), 5);
    const QSizeF at320 = paragraph->measuredSize(320);
    const int measured = paragraph->measureCount();
    EXPECT_EQ(paragraph->measuredSize(320.04), at320);
    EXPECT_EQ(paragraph->measureCount(), measured);
    (void)paragraph->measuredSize(320.05);
    EXPECT_EQ(paragraph->measureCount(), measured + 1);
    EXPECT_LE(at320.width(), 320);
    EXPECT_EQ(at320.height(), std::ceil(at320.height()));

    paragraph->setContents(body(QStringLiteral("Other text")), 5);
    const int beforeRemeasure = paragraph->measureCount();
    (void)paragraph->measuredSize(320);
    EXPECT_EQ(paragraph->measureCount(), beforeRemeasure + 1) << "new contents measure again";

    const QScreen *screen = QGuiApplication::primaryScreen();
    const double fallback = screen ? screen->geometry().width() : 800;
    for (double unusable : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(paragraph->measuredSize(unusable), paragraph->measuredSize(fallback));
}

TEST_F(ParagraphViewTest, LinksOpenOnClickOnlyForAllowedSchemes)
{
    const std::pair<const char *, bool> cases[] = {
        {"https://example.com/a", true}, {"http://example.com", true},   {"mailto:someone@example.com", true},
        {"nemba://chat/1", true},        {"javascript:alert(1)", false}, {"file:///etc/passwd", false},
    };
    for (const auto &[link, opens] : cases) {
        loadParagraph(false);
        TextAttributes linked;
        linked.font = FontDescription::systemFont(17);
        linked.link = QUrl(QString::fromLatin1(link));
        AttributedTextBuilder builder;
        builder.append(QStringLiteral("Open"), linked);
        builder.append(QStringLiteral(" the link here"), body(QStringLiteral("x")).runs().front().attributes());
        paragraph->setContents(builder.build(), 5);
        frame();
        opened.clear();
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, pointAt(1));
        EXPECT_EQ(opened.size(), opens ? 1 : 0) << link;
        // A drag that starts on a link selects and opens nothing.
        opened.clear();
        QTest::mousePress(window.get(), Qt::LeftButton, {}, pointAt(1));
        QTest::mouseMove(window.get(), pointAt(10));
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, pointAt(10));
        EXPECT_TRUE(opened.isEmpty()) << link;
    }
    EXPECT_FALSE(paragraph->selectedText().isEmpty());
}

TEST_F(ParagraphViewTest, DragSelectsAndCtrlCCopiesPlainText)
{
    loadParagraph(false);
    InlineAttachmentData record{AttachmentType::citation, QStringLiteral("Src"), QStringLiteral("Source"),
                                QUrl(QStringLiteral("https://example.com/?citationMarker=9F742443"))};
    AttributedTextBuilder builder;
    builder.append(body(QStringLiteral("Alpha beta ")));
    builder.append(AttributedText::attachment(
        InlineCitationAttachment::make(record, CitationConfig::defaultValue())->toTextAttachment()));
    builder.append(body(QStringLiteral(" gamma")));
    paragraph->setContents(builder.build(), 5);
    frame();
    EXPECT_EQ(paragraph->accessibleLabel(), QStringLiteral("Alpha beta Source gamma"));

    QTest::mousePress(window.get(), Qt::LeftButton, {}, pointAt(0));
    QTest::mouseMove(window.get(), pointAt(8));
    QTest::mouseMove(window.get(), pointAt(17));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, pointAt(17));
    EXPECT_EQ(paragraph->selectedText(), QStringLiteral("Alpha beta  gamm"));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Alpha beta  gamm"));

    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(paragraph->selectedText(), QStringLiteral("Alpha beta  gamma"));
    QTest::mouseDClick(window.get(), Qt::LeftButton, {}, pointAt(7));
    EXPECT_EQ(paragraph->selectedText(), QStringLiteral("beta"));
}

TEST_F(ParagraphViewTest, ContextMenuPutsHostGroupsFirstAndReportsThem)
{
    auto listener = std::make_shared<test::RecordingListener>();
    MarkdownController controller(listener);
    context.setController(&controller);
    TextContextMenu menu;
    menu.menuGroups.push_back({std::nullopt, std::nullopt, true,
                               {{QStringLiteral("a"), QStringLiteral("A"), {}, {}},
                                {QStringLiteral("b"), QStringLiteral("B"), {}, {}}}});
    menu.menuGroups.push_back(
        {QStringLiteral("More"), std::nullopt, false, {{QStringLiteral("c"), QStringLiteral("C"), {}, {}}}});
    // A host entry carrying the reserved id behaves as "Select more text".
    menu.menuGroups.push_back(
        {std::nullopt, std::nullopt, true, {{kSelectMoreTextItemID, QStringLiteral("Mine"), {}, {}}}});
    // The paragraph as blocks show it, with its QML menu.
    context.setConfig(MarkdownRenderConfig::defaultValue().withTextContextMenu(menu));
    load("property var text\nParagraphBlock { x: 10; y: 10; width: 400; blockId: 'x'; contents: root.text;"
         " context: root.hostContext }",
         {{QStringLiteral("text"), QVariant::fromValue(body(QStringLiteral("Some words here")))}});
    paragraph = find<ParagraphView>(QStringLiteral("paragraph-x"));
    ASSERT_TRUE(paragraph);
    paragraph->select(5, 10);

    const QVariantList entries = paragraph->contextMenuEntries();
    QStringList shape;
    for (const QVariant &entry : entries) {
        const QVariantMap map = entry.toMap();
        QString line = map.value(QStringLiteral("type")).toString();
        if (map.contains(QStringLiteral("title")))
            line += QLatin1Char(':') + map.value(QStringLiteral("title")).toString();
        if (map.contains(QStringLiteral("items")))
            line += QStringLiteral("[%1]").arg(map.value(QStringLiteral("items")).toList().size());
        shape.append(line);
    }
    EXPECT_EQ(shape, (QStringList{QStringLiteral("item:Select more text"), QStringLiteral("separator"),
                                  QStringLiteral("item:A"), QStringLiteral("item:B"), QStringLiteral("separator"),
                                  QStringLiteral("submenu:More[1]"), QStringLiteral("separator"),
                                  QStringLiteral("item:Mine"), QStringLiteral("separator")}));
    test::pumpEvents();
    EXPECT_EQ(listener->events, (QStringList{QStringLiteral("shown:a/words"), QStringLiteral("shown:b/words"),
                                             QStringLiteral("shown:c/words")}));

    listener->events.clear();
    paragraph->activateMenuEntry(QStringLiteral("c"));
    test::pumpEvents();
    EXPECT_EQ(listener->events, QStringList{QStringLiteral("selected:c/words")});
    EXPECT_FALSE(controller.isTextSelectionRequested());
    paragraph->activateMenuEntry(kSelectMoreTextItemID);
    test::pumpEvents();
    EXPECT_TRUE(controller.isTextSelectionRequested());
    EXPECT_EQ(listener->events.size(), 1) << "select-more is never reported";

    // The QML menu: the entries, then Copy and Select All.
    QSignalSpy requested(paragraph, &ParagraphView::contextMenuRequested);
    QTest::mouseClick(window.get(), Qt::RightButton, {}, pointAt(3));
    frame();
    EXPECT_EQ(requested.size(), 1);
    QObject *shown = findIn(window->contentItem(), QStringLiteral("paragraphMenu"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->property("count").toInt(), int(entries.size()) + 2);
}

TEST_F(ParagraphViewTest, WithoutHostMenuOrSelectionOnlyTheStandardItems)
{
    loadParagraph(false, MarkdownRenderConfig::defaultValue().withTextSelectionConfig({false, std::nullopt}));
    paragraph->setContents(body(QStringLiteral("Text")), 5);
    EXPECT_TRUE(paragraph->contextMenuEntries().isEmpty());
}

TEST_F(ParagraphViewTest, GrabbedMidFadeInLightAndDark)
{
    for (bool dark : {false, true}) {
        theme.setColorSchemeName(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        loadParagraph(true);
        paragraph->setProperty("dark", dark);
        window->setColor(dark ? QColor(30, 30, 30) : Qt::white);
        TextAttributes attributes;
        attributes.font = FontDescription::systemFont(17);
        attributes.foregroundColor = Color::theme(ThemeColor::foregroundPrimary800);
        paragraph->setContents(AttributedText(QStringLiteral("Streaming text arrives"), attributes), 5);
        clock.advance(1s);
        paragraph->advanceAnimations();
        paragraph->setContents(
            AttributedText(QStringLiteral("Streaming text arrives word by word and fades in"), attributes), 5);
        clock.advance(200ms);
        frame();
        const QImage midFade = window->grabWindow();
        clock.advance(1s);
        paragraph->advanceAnimations();
        frame();
        const QImage settled = window->grabWindow();
        EXPECT_NE(midFade, settled);
        const QString name = dark ? QStringLiteral("paragraph-mid-fade-dark.png") : QStringLiteral("paragraph-mid-fade-light.png");
        midFade.save(QDir(QStringLiteral(NEMBA_TEST_OUTPUT)).filePath(name));
        EXPECT_EQ(appearance::current(), dark ? AppAppearance::dark : AppAppearance::light);
    }
}

} // namespace
} // namespace nemba

namespace nemba {
namespace {

TEST_F(ParagraphViewTest, AVeryTallParagraphPaintsOnlyWhatTheWindowShows)
{
    loadParagraph(false);
    QString text;
    while (text.size() < 40000)
        text += QStringLiteral("A long line of code or prose that goes on and on. ");
    paragraph->setContents(body(text), 5);
    frame();
    ASSERT_GT(paragraph->height(), ParagraphView::kMaxPaintedHeight);
    QQuickItem *tile = paragraph->tile();
    ASSERT_TRUE(tile);
    EXPECT_FALSE(paragraph->flags() & QQuickItem::ItemHasContents);
    EXPECT_LE(tile->height(), 2.0 * window->height() + 1);
    EXPECT_EQ(tile->y(), 0);
    const QImage shown = window->grabWindow();
    bool drawn = false;
    for (int y = 10; y < 60 && !drawn; ++y) {
        for (int x = 10; x < 400 && !drawn; ++x)
            drawn = shown.pixelColor(x, y) != shown.pixelColor(0, 0);
    }
    EXPECT_TRUE(drawn) << "the top lines are drawn";

    paragraph->setContents(body(QStringLiteral("Short again")), 5);
    frame();
    EXPECT_FALSE(paragraph->tile());
    EXPECT_TRUE(paragraph->flags() & QQuickItem::ItemHasContents);
}

// Words streaming onto a very tall paragraph's end: once the tile has been
// painted whole, each fade step paints the fading line's rows, not the tile.
TEST_F(ParagraphViewTest, AVeryTallParagraphsFadeStepsPaintOnlyTheFadingLines)
{
    loadParagraph(true);
    const auto step = [this](Duration by) {
        clock.advance(by);
        (void)window->grabWindow();
    };
    QString text;
    while (text.size() < 40000)
        text += QStringLiteral("A long line of code or prose that goes on and on. ");
    paragraph->setContents(body(text), 5);
    // Its end in the window, where the words arrive.
    paragraph->setY(window->height() - paragraph->height() - 10);
    step(1s);
    ASSERT_TRUE(paragraph->tile());

    paragraph->setContents(body(text + QStringLiteral("and one more")), 5);
    step(kFadeStep);
    ASSERT_TRUE(paragraph->isFading());
    for (int i = 0; i < 3; ++i) {
        const int before = paragraph->paintCount();
        step(kFadeStep);
        // The tile is painted in bands of 256 rows; the fading line lies in one or two.
        EXPECT_GE(paragraph->paintCount() - before, 1) << "step " << i << " paints";
        EXPECT_LE(paragraph->paintCount() - before, 2) << "step " << i << " paints the fading line's bands only";
    }
}

} // namespace
} // namespace nemba

namespace nemba {
namespace {

// A citation pill is lowered by its run's baseline offset (the text font's
// descender): its bottom edge stands that far below the line's baseline.
TEST_F(ParagraphViewTest, ACitationPillSitsItsOffsetBelowTheBaseline)
{
    loadParagraph(false);
    window->setColor(Qt::white);
    CitationConfig style = CitationConfig::defaultValue();
    style.backgroundColor = Color::fixed(QColor(0, 0, 200));
    style.textColor = Color::fixed(QColor(0, 0, 200));
    InlineAttachmentData record{AttachmentType::citation, QStringLiteral("Source"), QStringLiteral("Source"),
                                QUrl(QStringLiteral("https://example.com/?citationMarker=9F742443"))};
    const auto pill = InlineCitationAttachment::make(record, style);
    ASSERT_TRUE(pill);
    const double descender = FontDescription::systemFont(17).descender();
    ASSERT_LT(descender, -2);
    TextAttributes lowered;
    lowered.baselineOffset = descender;
    AttributedTextBuilder builder;
    builder.append(body(QStringLiteral("Cited ")));
    builder.append(AttributedText::attachment(pill->toTextAttachment(), lowered));
    paragraph->setContents(builder.build(), 0);
    frame();

    const QTextLine line = paragraph->document().firstBlock().layout()->lineAt(0);
    const double baseline = paragraph->mapToScene(QPointF(0, line.y() + line.ascent())).y();
    const int column = qRound(paragraph->mapToScene(QPointF(line.cursorToX(6) + pill->pillSize().width() / 2, 0)).x());
    const QImage shot = window->grabWindow();
    int bottom = -1;
    for (int y = 0; y < shot.height(); ++y) {
        if (shot.pixelColor(column, y).blue() > 150 && shot.pixelColor(column, y).red() < 100)
            bottom = y;
    }
    ASSERT_GE(bottom, 0) << "no pill drawn";
    EXPECT_NEAR(bottom + 1 - baseline, -descender, 1.0);
}

} // namespace
} // namespace nemba
