#pragma once

#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// Reports taps on its children without taking them: a press and release that
// stay within the drag distance. The children keep every event, so scrolling,
// selecting and clicking inside work as before.
class ChatPaneTapArea : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ChatPaneTapArea(QQuickItem *parent = nullptr);

Q_SIGNALS:
    void tapped();

protected:
    bool childMouseEventFilter(QQuickItem *item, QEvent *event) override;

private:
    QPointF m_pressedAt;
    bool m_pressed = false;
};

} // namespace nemba
