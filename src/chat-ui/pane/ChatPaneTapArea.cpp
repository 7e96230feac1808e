/*
 * Watches the mouse events on their way to the item's children and turns a left press and its
 * release into tapped(), with only the press position and a flag kept between events.
 */
#include "ChatPaneTapArea.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

namespace nemba {

ChatPaneTapArea::ChatPaneTapArea(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Without this, Qt would not call childMouseEventFilter.
    setFiltersChildMouseEvents(true);
}

bool ChatPaneTapArea::childMouseEventFilter(QQuickItem *item, QEvent *event)
{
    Q_UNUSED(item);
    // The same event may pass here once per child it is offered to.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressedAt = mouse->scenePosition();
            m_pressed = true;
        }
        break;
    }
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Once cleared, the flag stays off until the next left press, so moving back does not
        // count.
        if (m_pressed
            && (mouse->scenePosition() - m_pressedAt).manhattanLength() > QGuiApplication::styleHints()->startDragDistance())
            m_pressed = false;
        break;
    }
    case QEvent::MouseButtonRelease:
        if (m_pressed) {
            // Cleared before the signal, so the same release offered to another child cannot
            // report a second tap.
            m_pressed = false;
            Q_EMIT tapped();
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace nemba
