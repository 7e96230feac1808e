#pragma once

#include "StreamSteps.h"
#include "foundation/time/Clock.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

namespace nemba {

// The time that fades and streamed text go by: another clock's time in
// steps of kStreamStep. Every view of a reply steps on the same frames, and a
// frame between two steps has nothing new to show: while a reply streams,
// the window draws at most thirty frames a second for it instead of one each
// refresh. Timers run on the other clock's time.
class FadeClock final : public Clock
{
public:
    // A step's length, to the nanosecond below.
    static constexpr Duration kStep = kStreamStep;

    // The start of the step `at` lies in, and of the one after it.
    [[nodiscard]] static Instant stepStart(Instant at);
    [[nodiscard]] static Instant nextStepStart(Instant at);

    explicit FadeClock(Clock &base)
        : m_base(&base)
    {
    }
    ~FadeClock() override;
    FadeClock(const FadeClock &) = delete;
    FadeClock &operator=(const FadeClock &) = delete;

    [[nodiscard]] Clock &base() const { return *m_base; }
    // Steps already waiting stay with the clock they were asked on.
    void setBase(Clock &base);

    // The start of the step the other clock's time lies in.
    [[nodiscard]] Instant now() const override;
    TimerId schedule(Instant deadline, std::function<void()> fire) override;
    void cancel(TimerId id) override;

    // Runs `step` when the next step starts, between frames: what it changes
    // asks for the one frame that shows it (a step run within a frame would
    // ask for one more). Once per owner: a second call before then replaces
    // the first. Nothing runs for an owner gone by then.
    void atNextStep(QObject *owner, std::function<void()> step);

private:
    Clock *m_base;
    Clock *m_stepsOn = nullptr;
    TimerId m_stepTimer{};
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_steps;
    // Each waiting owner's place in m_steps: a long reply's thousands of new
    // views each ask within one step.
    QHash<const QObject *, size_t> m_placeOf;
};

} // namespace nemba
