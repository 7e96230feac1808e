/*
 * Maps wheel events to gesture phases and feeds them to a tracker, whose answer decides whether
 * the event is accepted or goes on to the items beneath. The tracker adds up pixel deltas in
 * m_swipe until the direction is known, then reports the running width through onChange and the
 * last one through onEnd. m_isSpending outlives the swipe, so that its momentum is still taken.
 */
#include "DeckScrollCatcher.h"

#include <QWheelEvent>

namespace nemba {

void DeckScrollTracker::end()
{
    if (m_swipe.isAcross.value_or(false) && onEnd)
        onEnd(m_swipe.translationWidth);
}

bool DeckScrollTracker::handleUnphased(QPointF pixelDelta)
{
    if (!m_unphasedOpen) {
        // Phaseless events bring no begin, so one is made with a zero delta; the real delta is
        // counted once, by the update below.
        m_unphasedOpen = true;
        (void)handle(Phase::began, {});
    }
    return handle(Phase::updated, pixelDelta);
}

void DeckScrollTracker::unphasedQuiet()
{
    if (!m_unphasedOpen)
        return;
    m_unphasedOpen = false;
    (void)handle(Phase::ended, {});
}

bool DeckScrollTracker::handle(Phase phase, QPointF pixelDelta)
{
    switch (phase) {
    case Phase::none:
        return false;
    case Phase::began:
        // Reports a swipe whose end never arrived, so this must run before m_swipe is cleared. The
        // begin event's own delta is then counted below.
        end();
        m_swipe = {};
        m_isSpending = false;
        break;
    case Phase::ended: {
        // Qt ends a gesture after its momentum: a spent swipe's end is the momentum's.
        if (m_isSpending) {
            m_isSpending = false;
            m_swipe = {};
            return false;
        }
        const bool across = m_swipe.isAcross.value_or(false);
        end();
        // An across swipe that ends here leaves the flag set, so later momentum is still
        // swallowed; the next begin or end clears it.
        m_isSpending = across;
        m_swipe = {};
        return across;
    }
    case Phase::momentum:
        // The fingers have left: an across swipe ends here, and its momentum is swallowed.
        if (m_swipe.isAcross.value_or(false)) {
            end();
            m_isSpending = true;
            m_swipe = {};
            return true;
        }
        m_swipe = {};
        return m_isSpending;
    case Phase::updated:
        break;
    }
    if (m_swipe.accumulate(pixelDelta.x(), pixelDelta.y())) {
        if (onChange)
            onChange(m_swipe.translationWidth);
        return true;
    }
    return false;
}

DeckScrollCatcher::DeckScrollCatcher(QQuickItem *parent)
    : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    setAcceptTouchEvents(false);
    m_tracker.onChange = [this](qreal width) { Q_EMIT swipeChanged(width); };
    m_tracker.onEnd = [this](qreal width) { Q_EMIT swipeEnded(width); };
}

void DeckScrollCatcher::wheelEvent(QWheelEvent *event)
{
    using Phase = DeckScrollTracker::Phase;
    if (event->phase() == Qt::NoScrollPhase && !event->pixelDelta().isNull()) {
        event->setAccepted(m_tracker.handleUnphased(QPointF(event->pixelDelta())));
        m_quiet.start(unphasedQuietTime, [this] { m_tracker.unphasedQuiet(); });
        return;
    }
    Phase phase = Phase::none;
    // A notched wheel reports no pixel delta: never a swipe.
    if (!event->pixelDelta().isNull() || event->phase() == Qt::ScrollBegin || event->phase() == Qt::ScrollEnd) {
        // Begin and end get here even with a zero delta, since they open and close the gesture.
        switch (event->phase()) {
        case Qt::ScrollBegin:
            phase = Phase::began;
            break;
        case Qt::ScrollUpdate:
            phase = Phase::updated;
            break;
        case Qt::ScrollMomentum:
            phase = Phase::momentum;
            break;
        case Qt::ScrollEnd:
            phase = Phase::ended;
            break;
        case Qt::NoScrollPhase:
            break;
        }
    }
    event->setAccepted(m_tracker.handle(phase, QPointF(event->pixelDelta())));
}

} // namespace nemba
