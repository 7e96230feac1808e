#include "FrameFillClock.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace nemba {

std::chrono::nanoseconds FrameFillClock::start()
{
    if (m_open)
        return spent();
    m_open = true;
    m_madeAny = false;
    m_sinceFirst.start();
    // Queued: runs once this frame is done, so the next frame starts afresh.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { m_open = false; }, Qt::QueuedConnection);
    return std::chrono::nanoseconds::zero();
}

bool FrameFillClock::fits(std::chrono::nanoseconds cost, std::chrono::nanoseconds budget)
{
    const std::chrono::nanoseconds spent = start();
    return !m_madeAny || spent + cost <= budget;
}

std::chrono::nanoseconds FrameFillClock::expectedCost(const QString &kind) const
{
    return std::chrono::nanoseconds(m_costNs.value(kind, 0));
}

void FrameFillClock::made(const QString &kind, std::chrono::nanoseconds took)
{
    // Counted from the frame's first look at its budget, as the time spent is.
    m_madeAny = m_madeAny || m_open;
    // The last few count: a kind's cost moves with what its views hold.
    qint64 &cost = m_costNs[kind];
    cost = cost == 0 ? took.count() : cost + (took.count() - cost) / 4;
}

FrameFillClock &frameFillClock()
{
    static FrameFillClock clock;
    return clock;
}

} // namespace nemba
