/*
 * Keeps an event filter on whichever window the target is in and emits pressedOutside() for left
 * presses that miss the target. setTarget() and the target's windowChanged signal both lead to
 * follow(), the one place where the filter is moved.
 */
#include "OutsidePressMonitor.h"

#include <QMouseEvent>

namespace nemba {

OutsidePressMonitor::OutsidePressMonitor(QObject *parent)
    : QObject(parent)
{
}

OutsidePressMonitor::~OutsidePressMonitor()
{
    follow(nullptr);
}

void OutsidePressMonitor::setTarget(QQuickItem *target)
{
    if (target == m_target)
        return;
    // The old target's watch is cut first, or its later window changes would still move the
    // filter.
    disconnect(m_windowWatch);
    m_target = target;
    if (target)
        m_windowWatch = connect(target, &QQuickItem::windowChanged, this, &OutsidePressMonitor::follow);
    follow(target ? target->window() : nullptr);
    Q_EMIT targetChanged();
}

void OutsidePressMonitor::follow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (window)
        window->installEventFilter(this);
    Q_EMIT monitoringChanged();
}

bool OutsidePressMonitor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && watched == m_window && m_target) {
        const auto *press = static_cast<QMouseEvent *>(event);
        // contains() takes item coordinates, so the scene position is mapped into the target
        // first.
        if (press->button() == Qt::LeftButton && !m_target->contains(m_target->mapFromScene(press->scenePosition())))
            Q_EMIT pressedOutside();
    }
    // The press always goes on to whatever it was for.
    return false;
}

} // namespace nemba
