/*
 * Paints a filled shape whose two top corners are rounded separately and whose bottom corners are
 * square. Each setter ignores an equal value; otherwise it stores the new one, schedules a repaint
 * and then emits the shared signal.
 */
#include "RoundedBox.h"

#include <QPainter>
#include <QPainterPath>

namespace nemba {

RoundedBox::RoundedBox(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedBox::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    Q_EMIT changed();
}

void RoundedBox::setTopLeftRadius(qreal radius)
{
    if (radius == m_topLeft)
        return;
    m_topLeft = radius;
    update();
    Q_EMIT changed();
}

void RoundedBox::setTopRightRadius(qreal radius)
{
    if (radius == m_topRight)
        return;
    m_topRight = radius;
    update();
    Q_EMIT changed();
}

void RoundedBox::paint(QPainter *painter)
{
    const QRectF r = boundingRect();
    // Half the width keeps the two arcs from overlapping, and the height keeps them inside the
    // box: a radius of 16 in a box 100 by 10 becomes 10.
    const qreal left = std::min({m_topLeft, r.width() / 2, r.height()});
    const qreal right = std::min({m_topRight, r.width() / 2, r.height()});
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + left);
    // Qt counts angles anticlockwise from three o'clock, so this runs clockwise from the left edge
    // to the top. With radius 0 the line before it already ends in the corner.
    path.arcTo(QRectF(r.left(), r.top(), 2 * left, 2 * left), 180, -90);
    path.lineTo(r.right() - right, r.top());
    path.arcTo(QRectF(r.right() - 2 * right, r.top(), 2 * right, 2 * right), 90, -90);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, m_color);
}

} // namespace nemba
