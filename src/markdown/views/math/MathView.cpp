#include "MathView.h"

#include "FormulaDrawings.h"
#include "InlineMath.h"
#include "MarkdownViewValues.h"
#include "PaintTiles.h"

#include <QPainter>
#include <QSvgRenderer>

namespace nemba {

MathView::MathView(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    connect(&Typesetter::shared(), &Typesetter::formulaReady, this, [this](const QString &latex, bool display) {
        if (display && latex == m_latex && !m_formula)
            lookUp();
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
            update();
        });
    Q_EMIT colorChanged();
    update();
}

void MathView::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT colorChanged();
    update();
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
    if (m_formula && !m_formula->isEmpty())
        size = inlineMath::bounds(m_formula->size(m_fontSize), 0).size();
    setImplicitSize(size.width(), size.height());
    if (wasReady != m_formula.has_value())
        Q_EMIT readyChanged();
    update();
}

void MathView::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    PaintTiles::releaseWhenHidden(*this, change);
}

QSGNode *MathView::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data)
{
    // Every update paints the whole formula.
    PaintDirt whole;
    return PaintTiles::update(*this, oldNode, data, whole, [](QQuickPaintedItem &item, QSGNode *old, UpdatePaintNodeData *d) {
        return static_cast<MathView &>(item).QQuickPaintedItem::updatePaintNode(old, d);
    }, PaintTiles::kWhole);
}

void MathView::paint(QPainter *painter)
{
    if (!m_formula || m_formula->isEmpty())
        return;
    const QColor ink = color();
    // The SVG is read once per formula and colour, not on every paint.
    const QString key = ink.name(QColor::HexRgb) + m_latex;
    if (!m_renderer || m_rendererKey != key) {
        m_renderer = FormulaDrawings::shared().drawing(m_latex, true, *m_formula, ink);
        m_rendererKey = key;
    }
    painter->setOpacity(ink.alphaF());
    m_renderer->render(painter, QRectF(QPointF(0, 0), m_formula->size(m_fontSize)));
}

} // namespace nemba
