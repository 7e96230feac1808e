/*
 * Lays out plain text and paints it glyph by glyph, with opacity taken from the time since the
 * fade began. Changes of text, font or width rebuild the layout. startIfShown stamps m_start when
 * the completed item has a window and animation is on, then hooks onFrame to that window's frames.
 * Each frame asks for a repaint until the total duration has passed and m_start is cleared. An
 * empty m_start means opaque, so unanimated and finished text share the same paint code.
 */
#include "FadeInText.h"

#include "MarkdownContext.h"

#include <QGlyphRun>
#include <QPainter>
#include <QQuickWindow>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace nemba {

namespace fadeIn {

// At progress 0.5 the bisection settles near t = 0.626 and the result is about 0.68: a glyph
// brightens fast, then settles slowly.
double easeOut(double progress)
{
    if (progress <= 0)
        return 0;
    if (progress >= 1)
        return 1;
    const double x = progress;
    // x(t) = 3(1-t)t²·1 ... with P1 = (0, 0), P2 = (0.58, 1): solve x(t) = x by bisection.
    auto bezier = [](double t, double p1, double p2) {
        const double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    double lo = 0;
    double hi = 1;
    // x(t) rises steadily from 0 to 1, so halving keeps the root between lo and hi; forty halvings
    // narrow it to below 1e-12.
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (bezier(mid, 0, 0.58) < x ? lo : hi) = mid;
    }
    return bezier((lo + hi) / 2, 0, 1);
}

double VariableDuration::totalDuration() const
{
    // Five glyphs take 0.2 + 4 * 0.02 = 0.28 seconds. The max keeps an empty text, with glyphCount
    // - 1 = -1, at one glyph's fade.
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
    // With the defaults, (1 - 0.3) / 0.1 gives 7 groups: the last starts at 0.6 and is opaque at
    // 0.9, within the duration.
    const double steps = std::ceil(std::max((duration - glyphDuration) / glyphDelay, 1.0));
    return std::isfinite(steps) ? int(steps) : 1;
}

int FixedDuration::group(int glyph, int glyphCount) const
{
    // Multiplied as qint64 so that a long text does not overflow int. Glyph 10 of 20 with 7 steps
    // falls in group 70 / 20 = 3.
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
}

FadeInText::~FadeInText()
{
    QObject::disconnect(m_frameConnection);
}

Clock &FadeInText::clock() const
{
    return (m_context ? *m_context : MarkdownContext::fallback()).clock();
}

void FadeInText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    relayout();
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
    update();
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
    Q_EMIT textChanged();
}

fadeIn::VariableDuration FadeInText::timing() const
{
    return {int(m_text.size()), 0.02, 0.2};
}

double FadeInText::elapsed() const
{
    // Without a start time the total is reported, which makes paint draw the whole text opaque.
    return m_start ? std::chrono::duration<double>(clock().now() - *m_start).count() : timing().totalDuration();
}

void FadeInText::relayout()
{
    m_layout.setText(m_text);
    m_layout.setFont(m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout.setTextOption(option);
    m_layout.beginLayout();
    const double lineWidth = width() > 0 ? width() : 1e6;
    double y = 0;
    double used = 0;
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        used = std::max(used, line.naturalTextWidth());
    }
    m_layout.endLayout();
    // Must follow endLayout: an item sized by its implicit width comes back through geometryChange
    // into relayout. Rounded up so that the text fits the width it asked for.
    setImplicitSize(std::ceil(used), std::ceil(y));
    update();
}

void FadeInText::componentComplete()
{
    // The base call comes first because startIfShown asks isComponentComplete.
    QQuickPaintedItem::componentComplete();
    startIfShown();
}

void FadeInText::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        QObject::disconnect(m_frameConnection);
        m_frameConnection = {};
        startIfShown();
    }
}

void FadeInText::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        relayout();
}

// Once per item: the first time it is shown with animation on.
void FadeInText::startIfShown()
{
    QQuickWindow *w = window();
    // m_started stays set after m_start is cleared, so a later scene change does not replay the
    // fade.
    if (!m_started && m_animated && w && isComponentComplete()) {
        m_started = true;
        m_start = clock().now();
        Q_EMIT fadingChanged();
    }
    if (m_start && w && !m_frameConnection)
        m_frameConnection = connect(w, &QQuickWindow::afterAnimating, this, &FadeInText::onFrame);
    update();
}

void FadeInText::onFrame()
{
    if (m_start && elapsed() >= timing().totalDuration()) {
        // Cleared before the signal, so that a listener reading isFading sees false. The update
        // below then paints the text fully opaque.
        m_start.reset();
        QObject::disconnect(m_frameConnection);
        m_frameConnection = {};
        Q_EMIT fadingChanged();
    }
    update();
}

void FadeInText::paint(QPainter *painter)
{
    const fadeIn::VariableDuration timing = this->timing();
    const double elapsed = this->elapsed();
    painter->setPen(m_color);
    int glyph = 0;
    for (int l = 0; l < m_layout.lineCount(); ++l) {
        const QTextLine line = m_layout.lineAt(l);
        for (const QGlyphRun &run : line.glyphRuns()) {
            const QList<quint32> indexes = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            // glyph counts on across runs and lines, skipped glyphs included, to keep the delays
            // in one sequence.
            for (qsizetype i = 0; i < indexes.size(); ++i, ++glyph) {
                const double opacity = timing.opacity(glyph, elapsed);
                if (opacity <= 0)
                    continue;
                QGlyphRun single = run;
                single.setGlyphIndexes({indexes[i]});
                single.setPositions({positions[i]});
                painter->setOpacity(opacity);
                painter->drawGlyphRun(QPointF(0, 0), single);
            }
        }
    }
    painter->setOpacity(1);
}

} // namespace nemba
