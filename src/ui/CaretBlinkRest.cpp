#include "CaretBlinkRest.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace nemba {

CaretBlinkRest::CaretBlinkRest(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_hints(QGuiApplication::styleHints())
    , m_flashTime(m_hints->cursorFlashTime())
    , m_lastInput(clock.now())
    , m_timer(clock)
{
    QCoreApplication::instance()->installEventFilter(this);
    m_timer.start(m_lastInput + restAfter, [this] { restIfIdle(); });
}

CaretBlinkRest::~CaretBlinkRest()
{
    if (m_resting)
        m_hints->setCursorFlashTime(m_flashTime);
}

bool CaretBlinkRest::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::FocusIn:
        noticeInput();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretBlinkRest::noticeInput()
{
    // Only the time is noted here: the timer is moved when it fires, not at
    // every key.
    m_lastInput = m_timer.clock().now();
    if (m_resting) {
        m_resting = false;
        m_hints->setCursorFlashTime(m_flashTime);
    }
    if (!m_timer.isActive())
        m_timer.start(m_lastInput + restAfter, [this] { restIfIdle(); });
}

void CaretBlinkRest::restIfIdle()
{
    const Instant due = m_lastInput + restAfter;
    if (m_timer.clock().now() < due) {
        m_timer.start(due, [this] { restIfIdle(); });
        return;
    }
    // A flash time of zero keeps the caret shown, without blinking.
    m_resting = true;
    m_hints->setCursorFlashTime(0);
}

} // namespace nemba
