/*
 * Spaces out a window's update requests by filtering its events. A request that comes too early is
 * swallowed and a timer is set for the last frame's time plus the interval; when it fires, a new
 * request is sent to the window under a flag that lets it through the filter. Both ways of passing
 * a frame set the time the next one is measured from.
 */
#include "FramePacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace nemba {

FramePacer *FramePacer::pace(QWindow *window, bool withoutVsync, Clock &clock)
{
    if (!window)
        return nullptr;
    auto *pacer = new FramePacer(*window, intervalFor(*window, withoutVsync), clock);
    pacer->setParent(window);
    return pacer;
}

FramePacer::FramePacer(QWindow &window, Duration interval, Clock &clock)
    : m_window(&window)
    , m_interval(interval)
    , m_clock(clock)
    , m_held(clock)
{
    window.installEventFilter(this);
}

FramePacer::~FramePacer()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

Duration FramePacer::intervalFor(const QWindow &window, bool withoutVsync)
{
    const QScreen *screen = window.screen();
    double rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : kMostFramesPerSecondWithoutVsync;
    // A 144 Hz screen without vsync counts as 60 here, which gives 16,666,667 ns less 100,000, or
    // 16,566,667 ns.
    if (withoutVsync)
        rate = std::min(rate, kMostFramesPerSecondWithoutVsync);
    // A frame may come a little early on a refresh's schedule: a tenth of a
    // millisecond less, so that a window that asks each refresh is not put
    // off to the one after.
    return Duration(std::llround(1e9 / rate)) - std::chrono::microseconds(100);
}

bool FramePacer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::UpdateRequest || watched != m_window || m_delivering)
        return false;
    const Instant now = m_clock.now();
    if (m_lastFrame && now - *m_lastFrame < m_interval) {
        // The due time depends only on the last frame, which stays put while requests are held, so
        // a running timer is already right.
        if (!m_held.isActive())
            m_held.start(*m_lastFrame + m_interval, [this] { deliver(); });
        return true;
    }
    m_held.stop();
    m_lastFrame = now;
    return false;
}

void FramePacer::deliver()
{
    if (!m_window)
        return;
    m_lastFrame = m_clock.now();
    m_delivering = true;
    QEvent request(QEvent::UpdateRequest);
    // Sent and not posted: the filter must see the event while m_delivering is still set.
    QCoreApplication::sendEvent(m_window, &request);
    m_delivering = false;
}

} // namespace nemba
