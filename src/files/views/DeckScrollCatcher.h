#pragma once

#include "ImageArrangements.h"
#include "foundation/time/ClockTimer.h"

#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace nemba {

// Turns a trackpad's horizontal scroll gesture into a running swipe width
// and an end, and says which events belong to the swipe. A notched wheel and
// a vertical gesture are never a swipe. Once a swipe has ended its momentum is
// swallowed until the momentum ends. Trackpads under X11 scroll in pixels but
// without phases: such events make a gesture of their own, which the caller
// ends after a short quiet time.
class DeckScrollTracker
{
public:
    enum class Phase { none, began, updated, momentum, ended };

    std::function<void(qreal)> onChange;
    std::function<void(qreal)> onEnd;

    // True when the event was taken; false passes it on (the transcript scrolls).
    bool handle(Phase phase, QPointF pixelDelta);
    // A pixel scroll without a phase: begins a gesture when none is open.
    bool handleUnphased(QPointF pixelDelta);
    // No unphased scroll came for the quiet time: the open gesture ends.
    void unphasedQuiet();
    [[nodiscard]] bool isUnphasedOpen() const { return m_unphasedOpen; }

    [[nodiscard]] const stack::ScrollSwipe &swipe() const { return m_swipe; }
    [[nodiscard]] bool isSpending() const { return m_isSpending; }

private:
    void end();

    stack::ScrollSwipe m_swipe;
    bool m_isSpending = false;
    bool m_unphasedOpen = false;
};

// Laid over the deck, it takes wheel events only: clicks and drags reach the
// cards beneath, and a scroll that is not a swipe is ignored, so the
// transcript under it scrolls.
class DeckScrollCatcher : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

public:
    // How long unphased scrolling must pause for its gesture to end.
    static constexpr Duration unphasedQuietTime = std::chrono::milliseconds(150);

    explicit DeckScrollCatcher(QQuickItem *parent = nullptr);

Q_SIGNALS:
    void swipeChanged(qreal width);
    void swipeEnded(qreal width);

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    DeckScrollTracker m_tracker;
    ClockTimer m_quiet;
};

} // namespace nemba
