#pragma once

#include <QElapsedTimer>

#include <chrono>

namespace nemba {

// The views that are made in one frame share its budget: after a chat opens,
// each of its replies may still be filling or measuring its blocks, and a
// frame must not spend a budget on each of them. Views live on the GUI
// thread only.
class FrameFillClock
{
public:
    // The time this frame has spent making views, from the first step that
    // made any; zero for that first step, which opens the frame's account.
    std::chrono::nanoseconds start();
    [[nodiscard]] std::chrono::nanoseconds spent() const
    {
        return std::chrono::nanoseconds(m_sinceFirst.nsecsElapsed());
    }

private:
    QElapsedTimer m_sinceFirst;
    bool m_open = false;
};

// The one clock of the GUI thread's frames.
FrameFillClock &frameFillClock();

} // namespace nemba
