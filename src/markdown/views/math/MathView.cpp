#include "MathView.h"

#include "FormulaDrawings.h"
#include "InlineMath.h"
#include "MarkdownViewValues.h"
#include "NearWindow.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <cmath>

namespace nemba {

MathView::MathView(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    connect(&Typesetter::shared(), &Typesetter::formulaReady, this, [this](const QString &latex, bool display) {
        if (display && latex == m_latex && !m_formula)
            lookUp();
    });
    // A large formula's drawing is read on a worker: painted once it is there.
    connect(&FormulaDrawings::shared(), &FormulaDrawings::drawingRead, this, [this](const QString &latex, bool display) {
        if (display && latex == m_latex && m_formula)
            repaint();
    });
}

void MathView::setBlock(const QVariant &block)
{
    m_block = block;
    const auto value = block.value<RenderableValue>();
    if (const auto *latex = value.renderable ? value.renderable->as<MarkdownRenderable::Latex>() : nullptr)
        setLatex(latex->content);
}

void MathView::setLatex(const QString &latex)
{
    if (latex == m_latex)
        return;
    m_latex = latex;
    Q_EMIT latexChanged();
    if (m_completed)
        lookUp();
}

void MathView::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    if (m_configConnection)
        disconnect(m_configConnection);
    m_context = context;
    if (context)
        m_configConnection = connect(context, &MarkdownContext::configChanged, this, [this] {
            Q_EMIT colorChanged();
            repaint();
        });
    Q_EMIT colorChanged();
    repaint();
}

void MathView::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT colorChanged();
    repaint();
}

void MathView::setPointSize(double size)
{
    if (size == m_pointSize)
        return;
    m_pointSize = size;
    // Only the size at creation reaches the formula.
    if (!m_completed)
        m_fontSize = size;
    Q_EMIT pointSizeChanged();
}

QColor MathView::color() const
{
    const MarkdownContext &context = m_context ? *m_context : MarkdownContext::fallback();
    return context.config().paragraphStyle.textColor.resolved(m_dark ? AppAppearance::dark : AppAppearance::light);
}

void MathView::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    m_fontSize = m_pointSize;
    m_completed = true;
    lookUp();
}

void MathView::lookUp()
{
    Typesetter &typesetter = Typesetter::shared();
    const bool wasReady = m_formula.has_value();
    m_formula = typesetter.cached(m_latex, true);
    if (!m_formula)
        typesetter.request(m_latex, true);
    QSizeF size;
    m_drawnSize = {};
    if (m_formula && !m_formula->isEmpty()) {
        m_drawnSize = inlineMath::drawnSize(m_formula->size(m_fontSize));
        size = inlineMath::bounds(m_drawnSize, 0).size();
    }
    setImplicitSize(size.width(), size.height());
    if (wasReady != m_formula.has_value())
        Q_EMIT readyChanged();
    boundTexture();
    followFrames();
    repaint();
}

void MathView::repaint()
{
    m_dirt.whole = true;
    update();
}

bool MathView::spansTiles() const
{
    const QQuickWindow *w = window();
    if (!w || width() <= 0 || height() <= 0)
        return false;
    const QRect all = PaintTiles::tilesWithin(boundingRect(), size(), w->effectiveDevicePixelRatio());
    return all.width() > 1 || all.height() > 1;
}

void MathView::followFrames()
{
    // Only a formula larger than a tile, and in sight of the window (not
    // hidden with a block far from it), looks at each frame.
    QQuickWindow *w = isVisible() && spansTiles() ? window() : nullptr;
    if (w == m_framesOf)
        return;
    QObject::disconnect(m_frameConnection);
    m_frameConnection = w ? connect(w, &QQuickWindow::afterAnimating, this, &MathView::onFrame) : QMetaObject::Connection();
    m_framesOf = w;
}

void MathView::onFrame()
{
    if (!PaintTiles::showsTiles(*this))
        return;
    const std::optional<QRectF> near = aroundWindow(*this);
    if (!near)
        return;
    // Scrolling brought other tiles near: the picture holds and paints them.
    if (PaintTiles::tilesWithin(*near, size(), window()->effectiveDevicePixelRatio()) != m_nearTiles)
        update();
}

void MathView::boundTexture()
{
    // The GPU's scene graph paints the item whole into one texture (and an
    // image of its size), which graphics cards take up to 16,384 pixels a
    // side: a formula of many rows and columns is drawn smaller into it.
    constexpr double kMaxTextureSide = 16384;
    constexpr double kMaxTexturePixels = 16 << 20;
    const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1;
    const QSizeF pixels = QSizeF(std::ceil(implicitWidth()), std::ceil(implicitHeight())) * ratio;
    const double scale = std::min({1.0, kMaxTextureSide / std::max(1.0, pixels.width()), kMaxTextureSide / std::max(1.0, pixels.height()),
                                   std::sqrt(kMaxTexturePixels / std::max(1.0, pixels.width() * pixels.height()))});
    setTextureSize(scale < 1 ? (pixels * scale / ratio).toSize().expandedTo(QSize(1, 1)) : QSize());
}

void MathView::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    PaintTiles::releaseWhenHidden(*this, change);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged || change == ItemDevicePixelRatioHasChanged) {
        boundTexture();
        followFrames();
    }
}

void MathView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        followFrames();
}

QSGNode *MathView::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data)
{
    // The tiles near the window, when there are others: the UI thread
    // waits while this runs, so the item's place is ours to read.
    std::optional<QRectF> near;
    m_nearTiles = {};
    if (QQuickWindow *w = window(); w && spansTiles()) {
        near = aroundWindow(*this);
        if (near)
            m_nearTiles = PaintTiles::tilesWithin(*near, size(), w->effectiveDevicePixelRatio());
    }
    QSGNode *node = PaintTiles::update(*this, oldNode, data, m_dirt, [](QQuickPaintedItem &item, QSGNode *old, UpdatePaintNodeData *d) {
        return static_cast<MathView &>(item).QQuickPaintedItem::updatePaintNode(old, d);
    }, PaintTiles::kTileRows, near);
    const auto *tiles = dynamic_cast<const PaintTiles *>(node);
    m_heldPixels = tiles ? tiles->heldPixels() : 0;
    return node;
}

void MathView::paint(QPainter *painter)
{
    if (!m_formula || m_formula->isEmpty())
        return;
    const QColor ink = color();
    // The SVG is read once per formula and colour, not on every paint.
    const QString key = ink.name(QColor::HexRgb) + m_latex;
    if (!m_renderer || m_rendererKey != key) {
        // Until a large formula's drawing is read its room stays empty.
        m_renderer = FormulaDrawings::shared().drawingWhenRead(m_latex, true, *m_formula, ink);
        m_rendererKey = key;
        if (!m_renderer)
            return;
    }
    painter->setOpacity(ink.alphaF());
    m_renderer->render(painter, QRectF(QPointF(0, 0), m_drawnSize));
}

} // namespace nemba
