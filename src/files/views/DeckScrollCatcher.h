#pragma once

#include "ImageArrangements.h"

#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace nemba {

// Turns a trackpad's horizontal scroll gesture into a running swipe width
// and an end, and says which events belong to the swipe. A notched wheel,
// an event without a phase and a vertical gesture are never a swipe. Once a
// swipe has ended its momentum is swallowed until the momentum ends.
class DeckScrollTracker
{
public:
    enum class Phase { none, began, updated, momentum, ended };

    std::function<void(qreal)> onChange;
    std::function<void(qreal)> onEnd;

    // True when the event was taken; false passes it on (the transcript scrolls).
    bool handle(Phase phase, QPointF pixelDelta);

    [[nodiscard]] const stack::ScrollSwipe &swipe() const { return m_swipe; }
    [[nodiscard]] bool isSpending() const { return m_isSpending; }

private:
    void end();

    stack::ScrollSwipe m_swipe;
    bool m_isSpending = false;
};

// Laid over the deck, it takes wheel events only: clicks and drags reach the
// cards beneath, and a scroll that is not a swipe is ignored, so the
// transcript under it scrolls.
class DeckScrollCatcher : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit DeckScrollCatcher(QQuickItem *parent = nullptr);

Q_SIGNALS:
    void swipeChanged(qreal width);
    void swipeEnded(qreal width);

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    DeckScrollTracker m_tracker;
};

} // namespace nemba
