#include "MathView.h"

#include "FormulaDrawings.h"
#include "InlineMath.h"
#include "MarkdownViewValues.h"
#include "NearWindow.h"
#include "TextureTiles.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <cmath>

namespace nemba {

MathView::MathView(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    connect(&Typesetter::shared(), &Typesetter::formulaReady, this, [this](const QString &latex, bool display) {
        if (display && latex == m_latex && !m_formula)
            lookUp();
    });
    // A large formula's drawing is read on a worker: painted once it is there.
    connect(&FormulaDrawings::shared(), &FormulaDrawings::drawingRead, this, [this](const QString &latex, bool display) {
        if (display && latex == m_latex && m_formula && !m_renderer)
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
    QQuickItem::componentComplete();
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
    followFrames();
    repaint();
}

void MathView::repaint()
{
    takeDrawing();
    m_repaint = true;
    update();
}

void MathView::takeDrawing()
{
    if (!m_formula || m_formula->isEmpty()) {
        m_renderer.reset();
        m_rendererKey.clear();
        return;
    }
    // The SVG is read once per formula and colour, not on every paint.
    const QString key = color().name(QColor::HexRgb) + m_latex;
    if (m_renderer && m_rendererKey == key)
        return;
    // Until a large formula's drawing is read its room stays empty.
    m_renderer = FormulaDrawings::shared().drawingWhenRead(m_latex, true, *m_formula, color());
    m_rendererKey = key;
}

bool MathView::spansTiles() const
{
    const QQuickWindow *w = window();
    if (!w || width() <= 0 || height() <= 0)
        return false;
    const QSize tile = m_tileSize.isEmpty() ? TextureTiles::tileSize(std::nullopt) : m_tileSize;
    const QRect all = TextureTiles::tilesWithin(boundingRect(), size(), w->effectiveDevicePixelRatio(), tile);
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
    const std::optional<QRectF> near = aroundWindow(*this);
    if (!near || m_tileSize.isEmpty())
        return;
    // Scrolling brought other tiles near: they are painted, the far ones let go.
    if (TextureTiles::tilesWithin(*near, size(), window()->effectiveDevicePixelRatio(), m_tileSize) != m_nearTiles)
        update();
}

void MathView::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // Hidden, it holds no tiles; shown again, it paints them.
    if (change == ItemVisibleHasChanged)
        update();
    if (change == ItemSceneChange || change == ItemVisibleHasChanged || change == ItemDevicePixelRatioHasChanged)
        followFrames();
}

void MathView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        followFrames();
}

QSGNode *MathView::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *tiles = static_cast<TextureTiles *>(oldNode);
    QQuickWindow *w = window();
    m_nearTiles = {};
    m_heldPixels = 0;
    m_heldTiles.clear();
    m_largestTileSide = 0;
    // Nothing to show yet (or hidden, by itself or with what holds it): no
    // tiles, and all of them painted once it shows.
    if (!w || !isVisible() || width() <= 0 || height() <= 0 || !m_renderer) {
        delete tiles;
        m_repaint = true;
        return nullptr;
    }
    if (!tiles) {
        tiles = new TextureTiles(*w);
        // Asked here: the renderer's context is current as the scene graph syncs.
        m_tileSize = TextureTiles::tileSize(TextureTiles::maxTextureSide(*w));
        m_repaint = true;
    }
    // The tiles near the window, when there are others: the UI thread
    // waits while this runs, so the item's place is ours to read.
    const qreal ratio = w->effectiveDevicePixelRatio();
    std::optional<QRectF> near;
    if (spansTiles()) {
        near = aroundWindow(*this);
        if (near)
            m_nearTiles = TextureTiles::tilesWithin(*near, size(), ratio, m_tileSize);
    }
    tiles->update(size(), ratio, m_tileSize, near, m_repaint, [this](QPainter *painter) { paint(painter); });
    m_repaint = false;
    m_heldPixels = tiles->heldPixels();
    for (QSGNode *child = tiles->firstChild(); child; child = child->nextSibling()) {
        const auto *image = static_cast<const QSGImageNode *>(child);
        m_heldTiles.push_back(image->rect());
        const QSize pixels = image->texture() ? image->texture()->textureSize() : QSize();
        m_largestTileSide = std::max({m_largestTileSide, pixels.width(), pixels.height()});
    }
    return tiles;
}

void MathView::paint(QPainter *painter)
{
    if (!m_renderer)
        return;
    painter->setOpacity(color().alphaF());
    m_renderer->render(painter, QRectF(QPointF(0, 0), m_drawnSize));
}

} // namespace nemba
