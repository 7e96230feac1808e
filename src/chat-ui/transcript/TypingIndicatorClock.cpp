/*
 * Drives the typing dots with one-shot timers: schedule() arms one, tick() publishes the elapsed
 * time and arms the next while running, and stop() cancels the one that is armed. Time comes from
 * the session's clock, or from the system clock without a session, so setSession() cancels before
 * it swaps sessions and arms again afterwards.
 */
#include "TypingIndicatorClock.h"

#include "ChatTranscriptSession.h"
#include "ChatTypingIndicator.h"

namespace nemba {

TypingIndicatorClock::TypingIndicatorClock(QObject *parent)
    : QObject(parent)
{
}

TypingIndicatorClock::~TypingIndicatorClock()
{
    // The timer's callback captures this, so no timer may stay armed once the object is gone.
    stop();
}

Clock &TypingIndicatorClock::clock() const
{
    return m_session ? m_session->clock() : Clock::system();
}

void TypingIndicatorClock::setSession(ChatTranscriptSession *session)
{
    if (m_session == session)
        return;
    stop();
    m_session = session;
    Q_EMIT runningChanged();
    if (m_running)
        schedule();
}

void TypingIndicatorClock::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    Q_EMIT runningChanged();
    if (running)
        schedule();
    else
        stop();
}

void TypingIndicatorClock::schedule()
{
    Clock &source = clock();
    // The wave's phase counts from the first time the dots were shown.
    if (!m_started) {
        m_started = true;
        m_startedAt = source.now();
    }
    // Kept for stop(), because clock() may name a different clock by then.
    m_timerClock = &source;
    m_timer = source.schedule(source.now() + std::chrono::milliseconds(ChatTypingIndicator::kFrameIntervalMs),
                              [this] { tick(); });
}

void TypingIndicatorClock::tick()
{
    m_timer = {};
    // Counted from the first start, pauses included: first shown at 10 s, a tick at 15 s gives 5.
    m_elapsed = std::chrono::duration<double>(clock().now() - m_startedAt).count();
    ++m_redraws;
    Q_EMIT elapsedChanged();
    if (m_running)
        schedule();
}

void TypingIndicatorClock::stop()
{
    if (m_timerClock)
        m_timerClock->cancel(std::exchange(m_timer, TimerId{}));
}

double TypingIndicatorClock::level(int index) const
{
    return ChatTypingIndicator::level(index, m_elapsed);
}

double TypingIndicatorClock::opacityAt(double level)
{
    return ChatTypingIndicator::opacity(level);
}

double TypingIndicatorClock::sizeAt(double level)
{
    return ChatTypingIndicator::size(level);
}

} // namespace nemba
