/*
 * Declares a QML item that paints itself from a colour and two radii, each changed through a
 * setter that asks for a repaint.
 */
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// A filled rectangle with its own radius at each top corner, which a
// Rectangle cannot draw.
class RoundedBox : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal topLeftRadius READ topLeftRadius WRITE setTopLeftRadius NOTIFY changed)
    Q_PROPERTY(qreal topRightRadius READ topRightRadius WRITE setTopRightRadius NOTIFY changed)

public:
    explicit RoundedBox(QQuickItem *parent = nullptr);

    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    [[nodiscard]] qreal topLeftRadius() const { return m_topLeft; }
    void setTopLeftRadius(qreal radius);
    [[nodiscard]] qreal topRightRadius() const { return m_topRight; }
    void setTopRightRadius(qreal radius);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    // Notifies for all three properties, so a change to one makes bindings on the others evaluate
    // again.
    void changed();

private:
    // Transparent until a colour is set, so a box without one shows nothing.
    QColor m_color = Qt::transparent;
    qreal m_topLeft = 0;
    qreal m_topRight = 0;
};

} // namespace nemba
