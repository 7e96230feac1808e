#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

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
    // Whether a view expected to take `cost` is made now within `budget`:
    // the frame's first view always is, the others if they end within it. A
    // check per view before it is made keeps a costly one (a highlighted code
    // block, a table) from running far past the budget.
    [[nodiscard]] bool fits(std::chrono::nanoseconds cost, std::chrono::nanoseconds budget);
    // What making a view of `kind` took lately; a kind not made yet takes none.
    [[nodiscard]] std::chrono::nanoseconds expectedCost(const QString &kind) const;
    // A view of `kind` was made, and took `took`.
    void made(const QString &kind, std::chrono::nanoseconds took);

private:
    QElapsedTimer m_sinceFirst;
    bool m_open = false;
    bool m_madeAny = false;
    // A running mean of each kind's recent costs.
    QHash<QString, qint64> m_costNs;
};

// The one clock of the GUI thread's frames.
FrameFillClock &frameFillClock();

} // namespace nemba
