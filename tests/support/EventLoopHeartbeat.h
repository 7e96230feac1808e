#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace nemba::test {

// A timer beating on this thread's event loop every few milliseconds; notes
// the longest time between two beats, the longest the loop was held.
class EventLoopHeartbeat
{
public:
    explicit EventLoopHeartbeat(std::chrono::milliseconds interval = std::chrono::milliseconds(5))
    {
        m_timer.setInterval(interval);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.restart());
            ++m_beats;
        });
        m_since.start();
        m_timer.start();
    }

    // From now on only: what came before (connecting, a handshake) does not count.
    void restart()
    {
        m_longest = 0;
        m_beats = 0;
        m_since.restart();
    }

    [[nodiscard]] qint64 longestGapMs() const { return m_longest; }
    [[nodiscard]] int beats() const { return m_beats; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
    int m_beats = 0;
};

} // namespace nemba::test
