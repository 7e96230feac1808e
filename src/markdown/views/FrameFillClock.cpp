#include "FrameFillClock.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace nemba {

std::chrono::nanoseconds FrameFillClock::start()
{
    if (m_open)
        return spent();
    m_open = true;
    m_sinceFirst.start();
    // Queued: runs once this frame is done, so the next frame starts afresh.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { m_open = false; }, Qt::QueuedConnection);
    return std::chrono::nanoseconds::zero();
}

FrameFillClock &frameFillClock()
{
    static FrameFillClock clock;
    return clock;
}

} // namespace nemba
