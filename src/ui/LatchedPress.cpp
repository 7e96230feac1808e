/*
 * Turns presses and releases into a shown state that lags behind the release: a press shows at
 * once, a release starts a timer that hides it.
 */
#include "LatchedPress.h"

namespace nemba {

LatchedPress::LatchedPress(QObject *parent)
    : LatchedPress(Clock::system(), parent)
{
}

LatchedPress::LatchedPress(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_release(std::make_unique<ClockTimer>(clock))
{
}

void LatchedPress::setClock(Clock &clock)
{
    m_release = std::make_unique<ClockTimer>(clock);
}

void LatchedPress::setPressed(bool pressed)
{
    if (m_pressed == pressed)
        return;
    m_pressed = pressed;
    Q_EMIT pressedChanged();
    // Pressed at 0 ms, released at 50 and pressed again at 100, the old timer would hide the new
    // press at 190.
    m_release->stop();
    if (pressed)
        setShowingPress(true);
    else
        m_release->start(releaseDelay, [this] { setShowingPress(false); });
}

void LatchedPress::cancel()
{
    m_release->stop();
}

void LatchedPress::setShowingPress(bool showing)
{
    if (m_showingPress == showing)
        return;
    m_showingPress = showing;
    Q_EMIT showingPressChanged();
}

} // namespace nemba
