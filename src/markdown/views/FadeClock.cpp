#include "FadeClock.h"

#include <utility>

namespace nemba {

FadeClock::~FadeClock()
{
    if (m_stepsOn)
        m_stepsOn->cancel(m_stepTimer);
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

void FadeClock::atNextStep(QObject *owner, std::function<void()> step)
{
    if (!owner)
        return;
    const auto place = m_placeOf.constFind(owner);
    if (place != m_placeOf.cend()) {
        // One gone since may have left its place to another at its address.
        auto &[waitingOwner, waitingStep] = m_steps[*place];
        waitingOwner = owner;
        waitingStep = std::move(step);
    } else {
        m_placeOf.insert(owner, m_steps.size());
        m_steps.emplace_back(owner, std::move(step));
    }
    if (m_stepsOn)
        return;
    m_stepsOn = m_base;
    m_stepTimer = m_base->schedule(nextStepStart(m_base->now()), [this] {
        m_stepsOn = nullptr;
        m_placeOf.clear();
        // Steps may ask for the next one: they join a new list.
        for (auto &[stepOwner, run] : std::exchange(m_steps, {})) {
            if (stepOwner)
                run();
        }
    });
}

} // namespace nemba
