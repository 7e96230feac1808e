#include "FadeInText.h"

#include "Conversions.h"
#include "MarkdownContext.h"
#include "PaintTiles.h"
#include "ParagraphText.h"

#include <QCursor>
#include <QGlyphRun>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>
#include <QRawFont>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace nemba {

namespace fadeIn {

double easeOut(double progress)
{
    if (progress <= 0)
        return 0;
    if (progress >= 1)
        return 1;
    const double x = progress;
    // With P1 = (0, 0) and P2 = (0.58, 1): x(t) = 1.74·(1-t)·t² + t³ and
    // y(t) = 3·(1-t)·t² + t³. Solve x(t) = x by Newton's method (x is
    // increasing on [0, 1]), falling back to bisection where a step leaves
    // the bracket; every frame asks this for each fading glyph.
    const auto bezierX = [](double t) { return 1.74 * (1 - t) * t * t + t * t * t; };
    const auto slopeX = [](double t) { return 3.48 * t - 2.22 * t * t; };
    double lo = 0;
    double hi = 1;
    double t = x;
    for (int i = 0; i < 30; ++i) {
        const double error = bezierX(t) - x;
        if (std::abs(error) < 1e-12)
            break;
        (error < 0 ? lo : hi) = t;
        const double slope = slopeX(t);
        double next = slope > 0 ? t - error / slope : (lo + hi) / 2;
        if (!(next > lo && next < hi))
            next = (lo + hi) / 2;
        t = next;
    }
    return 3 * (1 - t) * t * t + t * t * t;
}

double VariableDuration::totalDuration() const
{
    return glyphDuration + std::max(glyphDelay * double(glyphCount - 1), 0.0);
}

double VariableDuration::opacity(int glyph, double elapsed) const
{
    if (elapsed >= totalDuration())
        return 1;
    const double t = elapsed - glyphDelay * glyph;
    if (t < 0)
        return 0;
    return easeOut(glyphDuration > 0 ? std::min(t / glyphDuration, 1.0) : 1.0);
}

int FixedDuration::steps() const
{
    if (!(glyphDelay > 0))
        return 1;
    const double steps = std::ceil(std::max((duration - glyphDuration) / glyphDelay, 1.0));
    return std::isfinite(steps) ? int(steps) : 1;
}

int FixedDuration::group(int glyph, int glyphCount) const
{
    return glyphCount > 0 ? int(qint64(glyph) * steps() / glyphCount) : 0;
}

double FixedDuration::opacity(int glyph, int glyphCount, double elapsed) const
{
    const double t = elapsed - glyphDelay * group(glyph, glyphCount);
    if (t < 0)
        return 0;
    return easeOut(glyphDuration > 0 ? std::min(t / glyphDuration, 1.0) : 1.0);
}

} // namespace fadeIn

FadeInText::FadeInText(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    m_openUrl = MarkdownContext::fallback().openUrl();
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout.setTextOption(option);
    // Keeps the shaped text after each layout: painting would shape it again.
    m_layout.setCacheEnabled(true);
}

FadeInText::~FadeInText() = default;

const MarkdownContext &FadeInText::effectiveContext() const
{
    return m_context ? *m_context : MarkdownContext::fallback();
}

Clock &FadeInText::clock() const
{
    return effectiveContext().clock();
}

void FadeInText::setContentsVariant(const QVariant &value)
{
    setContents(value.value<AttributedText>());
}

void FadeInText::setContents(const AttributedText &contents)
{
    if (contents == m_contents)
        return;
    m_contents = contents;
    restyle();
    Q_EMIT textChanged();
}

void FadeInText::setFont(const QFont &font)
{
    if (font == m_font)
        return;
    m_font = font;
    relayout();
    Q_EMIT textChanged();
}

void FadeInText::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    m_dirt.add({});
    update();
    Q_EMIT textChanged();
}

void FadeInText::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    restyle();
    Q_EMIT textChanged();
}

void FadeInText::setAnimated(bool animated)
{
    if (animated == m_animated)
        return;
    m_animated = animated;
    Q_EMIT textChanged();
}

void FadeInText::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    m_context = context;
    if (!isComponentComplete())
        m_openUrl = effectiveContext().openUrl();
    Q_EMIT textChanged();
}

fadeIn::VariableDuration FadeInText::timing() const
{
    // A long text's glyphs start closer together: it is all in within a
    // few seconds rather than a fiftieth of a second per glyph.
    const int glyphs = int(m_contents.length());
    return {glyphs, std::min(0.02, kLongestFadeSpread / std::max(glyphs, 1)), 0.2};
}

double FadeInText::elapsed() const
{
    return m_start ? std::chrono::duration<double>(clock().now() - *m_start).count() : timing().totalDuration();
}

// The runs as layout formats. Foregrounds stay unset where a run has none,
// so the item's colour (the painter's pen) shows there.
void FadeInText::restyle()
{
    const AppAppearance appearance = m_dark ? AppAppearance::dark : AppAppearance::light;
    QList<QTextLayout::FormatRange> formats;
    for (const AttributedText::Run &run : m_contents.runs()) {
        TextAttributes attributes = run.attributes();
        // Plain text draws no attachments (a heading's citation shows as nothing).
        attributes.attachment.reset();
        formats.append({int(run.start), int(run.length), paragraphText::charFormat(attributes, appearance)});
    }
    QString shown = m_contents.string();
    shown.replace(kAttachmentCharacter, QChar(0x200B));
    m_layout.setText(shown);
    m_layout.setFormats(formats);
    relayout();
}

void FadeInText::relayout()
{
    if (!isComponentComplete()) {
        m_layoutDeferred = true;
        return;
    }
    m_layout.setFont(m_font);
    m_unwrapped = layOut(std::nullopt);
    m_idealWidth = m_unwrapped->width();
    m_wrappedAt.reset();
    fitWidth();
}

// Each layout shapes the text again, so a new width breaks the lines again
// only where they wrap, and the unwrapped size is kept from the last change
// of text or font.
void FadeInText::fitWidth()
{
    if (!m_unwrapped) {
        relayout();
        return;
    }
    QSizeF size = *m_unwrapped;
    if (width() > 0 && width() < m_idealWidth) {
        if (m_wrappedAt != width()) {
            m_wrapped = layOut(width());
            m_wrappedAt = width();
        }
        size = m_wrapped;
    } else if (m_wrappedAt) {
        layOut(std::nullopt);
        m_wrappedAt.reset();
    }
    setImplicitSize(size.width(), size.height());
    m_dirt.add({});
    update();
}

QSizeF FadeInText::layOut(std::optional<double> lineWidth)
{
    m_layout.beginLayout();
    double y = 0;
    double used = 0;
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        line.setLineWidth(lineWidth.value_or(1e6));
        line.setPosition(QPointF(0, y));
        y += line.height();
        used = std::max(used, line.naturalTextWidth());
    }
    m_layout.endLayout();
    m_piecesValid = false;
    return {std::ceil(used), std::ceil(y)};
}

void FadeInText::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    m_openUrl = effectiveContext().openUrl();
    if (std::exchange(m_layoutDeferred, false)) {
        relayout();
        Q_EMIT textChanged();
    }
    startIfShown();
}

void FadeInText::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    PaintTiles::releaseWhenHidden(*this, change);
    if (change == ItemSceneChange) {
        startIfShown();
    } else if (change == ItemVisibleHasChanged && value.boolValue && std::exchange(m_fadePaintSkipped, false)) {
        update();
    }
}

void FadeInText::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() == oldGeometry.width())
        return;
    if (isComponentComplete())
        fitWidth();
    else
        m_layoutDeferred = true;
}

// Once per item: the first time it is shown with animation on.
void FadeInText::startIfShown()
{
    QQuickWindow *w = window();
    if (!m_started && m_animated && w && isComponentComplete()) {
        m_started = true;
        m_start = clock().now();
        Q_EMIT fadingChanged();
    }
    if (m_start && w)
        stepAtNextStart();
    update();
}

// Fades step between frames, at the steps of the fades' time.
void FadeInText::stepAtNextStart()
{
    effectiveContext().atNextFadeStep(this, [this] {
        if (window())
            onFrame();
    });
}

void FadeInText::onFrame()
{
    // A second step within one step of the fades' time would paint the same picture.
    const Instant now = clock().now();
    if (std::exchange(m_lastFrame, now) == now) {
        if (m_start)
            stepAtNextStart();
        return;
    }
    if (m_start && elapsed() >= timing().totalDuration()) {
        m_start.reset();
        // Settled, the text draws from its layout: the glyphs cut for the fade go.
        std::vector<GlyphPiece>().swap(m_pieces);
        m_piecesValid = false;
        Q_EMIT fadingChanged();
    } else if (!showsInWindow()) {
        // A text outside the window (a streamed table's rows that have
        // scrolled past, or rows the table hides) is not painted at each
        // step: it is painted when it shows, or once when its fade ends. The
        // steps go on, so the fade ends when it would have.
        m_fadePaintSkipped = true;
        stepAtNextStart();
        return;
    } else {
        stepAtNextStart();
    }
    m_fadePaintSkipped = false;
    update();
}

bool FadeInText::showsInWindow() const
{
    const QQuickWindow *w = window();
    return w && isVisible() && mapRectToScene(boundingRect()).intersects(QRectF(0, 0, w->width(), w->height()));
}

std::optional<QUrl> FadeInText::linkAt(QPointF point) const
{
    for (int l = 0; l < m_layout.lineCount(); ++l) {
        const QTextLine line = m_layout.lineAt(l);
        if (point.y() < line.y() || point.y() >= line.y() + line.height())
            continue;
        if (point.x() < line.x() || point.x() > line.x() + line.naturalTextWidth())
            return std::nullopt;
        const int index = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        const int last = line.textStart() + std::max(0, line.textLength() - 1);
        return m_contents.attributesAt(std::clamp(index, line.textStart(), last)).link;
    }
    return std::nullopt;
}

void FadeInText::mousePressEvent(QMouseEvent *event)
{
    // Only links take the press: elsewhere the click belongs to the table.
    m_pressedLink = linkAt(event->position());
    if (!m_pressedLink)
        event->ignore();
}

void FadeInText::mouseReleaseEvent(QMouseEvent *event)
{
    const std::optional<QUrl> pressed = std::exchange(m_pressedLink, std::nullopt);
    if (!pressed || linkAt(event->position()) != pressed)
        return;
    // Only http, https, mailto and our own scheme open; bot text decides the rest.
    if (!isOpenableLinkURL(*pressed))
        return;
    Q_EMIT linkActivated(*pressed);
    if (m_openUrl)
        m_openUrl(*pressed);
}

void FadeInText::hoverMoveEvent(QHoverEvent *event)
{
    if (linkAt(event->position()))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

QSGNode *FadeInText::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data)
{
    // In tiles the text is painted as if nothing faded and the window shows
    // the fade as it draws them; otherwise every update paints the whole
    // text at its step of the fade.
    const bool tilesShowFades = PaintTiles::showsTiles(*this);
    if (!tilesShowFades)
        m_dirt.add({});
    m_paintsForTiles = tilesShowFades;
    QSGNode *node = PaintTiles::update(*this, oldNode, data, m_dirt, [](QQuickPaintedItem &item, QSGNode *old, UpdatePaintNodeData *d) {
        return static_cast<FadeInText &>(item).QQuickPaintedItem::updatePaintNode(old, d);
    }, PaintTiles::kWhole);
    m_paintsForTiles = false;
    if (auto *tiles = dynamic_cast<PaintTiles *>(node)) {
        const double elapsed = this->elapsed();
        tiles->setFades(elapsed < timing().totalDuration() ? glyphFades(elapsed) : std::vector<PaintTiles::Fade>());
    }
    return node;
}

void FadeInText::paint(QPainter *painter)
{
    ++m_paintCount;
    painter->setPen(m_color);
    const double elapsed = this->elapsed();
    if (m_paintsForTiles || elapsed >= timing().totalDuration())
        m_layout.draw(painter, QPointF(0, 0));
    else
        paintFading(painter, elapsed);
}

std::vector<PaintTiles::Fade> FadeInText::glyphFades(double elapsed) const
{
    std::vector<PaintTiles::Fade> fades;
    const fadeIn::VariableDuration timing = this->timing();
    for (const GlyphPiece &piece : glyphPieces()) {
        int glyph = piece.firstGlyph;
        for (const QGlyphRun &run : piece.runs) {
            const QList<quint32> indexes = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            const QList<QPointF> advances = run.rawFont().advancesForGlyphIndexes(indexes);
            for (qsizetype i = 0; i < indexes.size(); ++i, ++glyph) {
                const double opacity = timing.opacity(glyph, elapsed);
                if (opacity >= 1)
                    continue;
                const double left = positions[i].x();
                const double right = left + (i < advances.size() ? advances[i].x() : 0);
                const QRectF rect(QPointF(std::min(left, right), piece.top), QPointF(std::max(left, right), piece.top + piece.height));
                // A neighbour on the line at the same opacity widens the last.
                PaintTiles::Fade *last = fades.empty() ? nullptr : &fades.back();
                if (last && last->opacity == opacity && last->rect.top() == rect.top()
                    && std::abs(last->rect.right() - rect.left()) < 0.5) {
                    last->rect.setRight(rect.right());
                    continue;
                }
                fades.push_back({rect, opacity});
            }
        }
    }
    return fades;
}

// The glyphs in layout order, cut by line and run, each piece with its
// run's colours; made once per layout, as fades paint every frame.
const std::vector<FadeInText::GlyphPiece> &FadeInText::glyphPieces() const
{
    if (m_piecesValid)
        return m_pieces;
    m_pieces.clear();
    const QList<QTextLayout::FormatRange> formats = m_layout.formats();
    int glyph = 0;
    for (int l = 0; l < m_layout.lineCount(); ++l) {
        const QTextLine line = m_layout.lineAt(l);
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        for (const QTextLayout::FormatRange &range : formats) {
            const int from = std::max(range.start, lineStart);
            const int to = std::min(range.start + range.length, lineEnd);
            if (from >= to)
                continue;
            GlyphPiece piece;
            piece.firstGlyph = glyph;
            piece.top = line.y();
            piece.height = line.height();
            const QBrush foreground = range.format.foreground();
            if (foreground.style() != Qt::NoBrush)
                piece.foreground = foreground.color();
            piece.background = range.format.background();
            if (piece.background.style() != Qt::NoBrush) {
                const double left = line.cursorToX(from);
                piece.backgroundRect = QRectF(left, line.y(), line.cursorToX(to) - left, line.height());
            }
            piece.runs = line.glyphRuns(from, to - from);
            for (const QGlyphRun &run : piece.runs)
                glyph += int(run.glyphIndexes().size());
            m_pieces.push_back(std::move(piece));
        }
    }
    m_piecesValid = true;
    return m_pieces;
}

// Glyph by glyph in layout order, each in its run's colours at its own opacity.
void FadeInText::paintFading(QPainter *painter, double elapsed) const
{
    const fadeIn::VariableDuration timing = this->timing();
    for (const GlyphPiece &piece : glyphPieces()) {
        int glyph = piece.firstGlyph;
        painter->setPen(piece.foreground.isValid() ? piece.foreground : m_color);
        if (piece.background.style() != Qt::NoBrush) {
            painter->setOpacity(timing.opacity(glyph, elapsed));
            painter->fillRect(piece.backgroundRect, piece.background);
        }
        for (const QGlyphRun &run : piece.runs) {
            const QList<quint32> indexes = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            // One copy of the run per run, pointed at each stretch in turn.
            // Without its underline: a glyph run draws that from the point it
            // is drawn at, the line's start, not under the stretch; the
            // finished text draws it in its own colour and place.
            QGlyphRun part = run;
            part.setUnderline(false);
            part.setOverline(false);
            part.setStrikeOut(false);
            // Neighbouring glyphs at the same opacity (all the opaque and
            // the unseen ones) are drawn as one run.
            for (qsizetype i = 0; i < indexes.size();) {
                const double opacity = timing.opacity(glyph, elapsed);
                qsizetype end = i + 1;
                while (end < indexes.size() && timing.opacity(glyph + int(end - i), elapsed) == opacity)
                    ++end;
                glyph += int(end - i);
                if (opacity > 0) {
                    part.setRawData(indexes.constData() + i, positions.constData() + i, int(end - i));
                    painter->setOpacity(opacity);
                    painter->drawGlyphRun(QPointF(0, 0), part);
                }
                i = end;
            }
        }
    }
    painter->setOpacity(1);
}

} // namespace nemba
