/*
 * Filters the target's wheel events and turns mouse notches into direct moves of its contentY.
 * eventFilter() picks out the events it handles, reads the scroll limits from the target's
 * properties and lets scrolledY() work out the new position. Other events go on to the target.
 */
#include "WheelScroller.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>

namespace nemba {

WheelScroller::WheelScroller(QObject *parent)
    : QObject(parent)
{
}

void WheelScroller::setTarget(QQuickItem *target)
{
    if (target == m_target)
        return;
    // The filter has to leave the old target, or its wheel events would still arrive here.
    if (m_target)
        m_target->removeEventFilter(this);
    m_target = target;
    if (m_target)
        m_target->installEventFilter(this);
    Q_EMIT targetChanged();
}

// A turn towards the reader has a negative angle and moves the content on: -120 with 3 lines adds
// 3 * 24 = 72. At least one line is moved per notch. Content shorter than the view puts the
// maximum below the minimum, and the view then stays at the minimum.
double WheelScroller::scrolledY(double contentY, double minimum, double maximum, QPoint angleDelta, int lines)
{
    // A notch is 15 degrees: 120 eighths.
    const double moved = -double(angleDelta.y()) / 120.0 * double(std::max(lines, 1)) * kLineHeight;
    return std::clamp(contentY + moved, minimum, std::max(minimum, maximum));
}

// Wheel events reach the Flickable only after the items under the pointer
// declined them, so an event filter on it sees just the turns it would take.
bool WheelScroller::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_target || event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    auto *wheel = static_cast<QWheelEvent *>(event);
    if (!wheel->pixelDelta().isNull() || wheel->angleDelta().y() == 0 || wheel->phase() != Qt::NoScrollPhase)
        return false;
    const auto number = [this](const char *name) { return m_target->property(name).toDouble(); };
    // The limits count from originY, which a ListView can move away from 0. With origin and
    // margins 0, content of 1000 in a view of 400 scrolls from 0 to 600.
    const double minimum = number("originY") - number("topMargin");
    const double maximum = number("originY") + number("contentHeight") + number("bottomMargin") - m_target->height();
    const double from = number("contentY");
    const double to = scrolledY(from, minimum, maximum, wheel->angleDelta(),
                                QGuiApplication::styleHints()->wheelScrollLines());
    // At a limit the event is not taken, so it can still reach the target and what holds it.
    if (to == from)
        return false;
    // Raised around the change of contentY, so that handlers of that change already see `moving`
    // as true.
    m_moving = true;
    Q_EMIT movingChanged();
    // A flick still running would go on changing contentY after the jump.
    QMetaObject::invokeMethod(m_target, "cancelFlick");
    m_target->setProperty("contentY", to);
    m_moving = false;
    Q_EMIT movingChanged();
    wheel->accept();
    return true;
}

} // namespace nemba
