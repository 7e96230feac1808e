#include "FadeClock.h"

#include <algorithm>
#include <utility>

namespace nemba {

FadeClock::~FadeClock()
{
    if (m_requestsOn)
        m_requestsOn->cancel(m_request);
}

void FadeClock::setBase(Clock &base)
{
    m_base = &base;
}

Instant FadeClock::stepStart(Instant at)
{
    // Steps counted within each second, so that whole seconds (and tenths)
    // start steps: a thirtieth of a second is no whole number of nanoseconds.
    constexpr qint64 second = 1'000'000'000;
    const qint64 since = at.time_since_epoch().count();
    const qint64 within = since % second;
    const qint64 step = within * kStreamStepsPerSecond / second;
    return Instant(Duration(since - within + (step * second + kStreamStepsPerSecond - 1) / kStreamStepsPerSecond));
}

Instant FadeClock::nextStepStart(Instant at)
{
    // Steps last kStep or a nanosecond more.
    return stepStart(stepStart(at) + kStep + Duration(1));
}

Instant FadeClock::now() const
{
    return stepStart(m_base->now());
}

TimerId FadeClock::schedule(Instant deadline, std::function<void()> fire)
{
    return m_base->schedule(deadline, std::move(fire));
}

void FadeClock::cancel(TimerId id)
{
    m_base->cancel(id);
}

void FadeClock::requestNextStep(QQuickWindow *window)
{
    if (!window)
        return;
    if (std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end())
        m_windows.emplace_back(window);
    if (m_requestsOn)
        return;
    m_requestsOn = m_base;
    m_request = m_base->schedule(nextStepStart(m_base->now()), [this] {
        m_requestsOn = nullptr;
        for (const QPointer<QQuickWindow> &waiting : std::exchange(m_windows, {})) {
            if (waiting)
                waiting->update();
        }
    });
}

} // namespace nemba
