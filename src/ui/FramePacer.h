#pragma once

#include "foundation/time/Clock.h"
#include "foundation/time/ClockTimer.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <optional>

namespace nemba {

// Keeps a window from drawing more often than its screen refreshes. A render
// loop draws a frame for each update request; where nothing waits for the
// display (the software scene graph, OpenGL without vsync on a virtual
// screen or a remote desktop), a reply's fades and text asked for hundreds a
// second. A request that comes sooner than a refresh after the last frame is
// held and delivered when the refresh is due, once however many came.
class FramePacer : public QObject
{
    Q_OBJECT

public:
    // Where the platform gives no vsync, at most this many frames a second.
    static constexpr double kMostFramesPerSecondWithoutVsync = 60;

    // Paces `window` until either goes; the pacer is a child of the window.
    static FramePacer *pace(QWindow *window, bool withoutVsync, Clock &clock = Clock::system());

    FramePacer(QWindow &window, Duration interval, Clock &clock);
    ~FramePacer() override;

    // The shortest time between two frames: a refresh of the window's screen,
    // and without vsync no shorter than a sixtieth of a second.
    [[nodiscard]] static Duration intervalFor(const QWindow &window, bool withoutVsync);
    [[nodiscard]] Duration interval() const { return m_interval; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void deliver();

    QPointer<QWindow> m_window;
    Duration m_interval;
    Clock &m_clock;
    ClockTimer m_held;
    std::optional<Instant> m_lastFrame;
    bool m_delivering = false;
};

} // namespace nemba
