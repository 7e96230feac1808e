/*
 * Turns drags, trackpad scrolls and next/previous steps into a front index, a drag offset and a
 * swipe decision, from which placement() computes a card's look on demand. Movement goes through
 * set() with animation off, while finishSwipe() and the steps switch it on before emitting
 * changed(). A drag feeds dragMoved() until dragEnded() settles it; dragStopped() defers its work
 * so that a cancelled drag is also brought back to rest.
 */
#include "ImageDeckState.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace nemba {

void ImageDeckState::setCount(int count)
{
    if (count == m_count)
        return;
    // The front index is kept: every use clamps it.
    m_count = count;
    Q_EMIT countChanged();
    Q_EMIT changed();
}

void ImageDeckState::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
    Q_EMIT changed();
}

bool ImageDeckState::isBuilt(int index) const
{
    const int depth = index - clampedFront();
    return index >= 0 && index < m_count && depth >= -1 && depth <= 3;
}

int ImageDeckState::imageAt(int slot) const
{
    if (slot < 0 || slot >= slotCount)
        return -1;
    const int first = clampedFront() - 1;
    // The double modulo keeps the result in 0 to 4 even when slot - first is negative. With the
    // front at 4, first is 3 and slot 0 gives 3 + 2 = image 5; once the front is 5, slot 3 passes
    // from image 3 to image 8.
    const int image = first + ((slot - first) % slotCount + slotCount) % slotCount;
    return isBuilt(image) ? image : -1;
}

QVariantMap ImageDeckState::placement(int index) const
{
    const int depth = index - clampedFront();
    const int incoming = stack::incomingDepth(m_count, m_frontIndex, m_drag.width());
    const bool isIncoming = depth != 0 && depth == incoming;
    // Reaches 1 at 100 points either way, so a 50-point drag puts the incoming card halfway and
    // lifts the others by half.
    const qreal progress = std::min<qreal>(std::abs(m_drag.width()) / stack::progressDistance, 1);
    const stack::Pose pose = isIncoming ? stack::incomingPose(depth, progress) : stack::restingPose(depth, progress);
    const bool isFront = depth == 0;
    const stack::DragTransform dragged = isFront ? stack::dragTransform(m_drag) : stack::DragTransform{};
    const QPointF offset = pose.offset + dragged.offset;
    // Proportional up to 200 points: a drag of 100 turns the front card 7 degrees, and 14 is the
    // limit. Reduced motion drops this turn and the resting tilt but keeps scale and offset.
    const qreal turn = isFront && !m_reduceMotion ? 14 * std::clamp<qreal>(m_drag.width() / 200, -1, 1) : 0;
    return {
        {QStringLiteral("depth"), depth},
        {QStringLiteral("isFront"), isFront},
        {QStringLiteral("scale"), pose.scale * dragged.scale},
        {QStringLiteral("degrees"), m_reduceMotion ? 0 : pose.degrees},
        {QStringLiteral("turn"), turn},
        {QStringLiteral("offsetX"), offset.x()},
        {QStringLiteral("offsetY"), offset.y()},
        {QStringLiteral("opacity"), depth < 3 ? 1.0 : 0.0},
        {QStringLiteral("z"), stack::zIndex(depth, isIncoming, m_count)},
        {QStringLiteral("shadowOpacity"), pose.shadow.opacity},
        {QStringLiteral("shadowRadius"), pose.shadow.radius},
        {QStringLiteral("shadowY"), pose.shadow.y},
        {QStringLiteral("accessible"), depth <= 2},
        {QStringLiteral("hittable"), depth < 3},
    };
}

void ImageDeckState::set(QSizeF drag, bool animating)
{
    if (drag == m_drag && animating == m_animating)
        return;
    // Goes before the new drag is stored and announced, so the view follows the finger directly
    // instead of animating after it.
    setAnimating(animating);
    m_drag = drag;
    Q_EMIT changed();
}

void ImageDeckState::setAnimating(bool animating)
{
    if (animating == m_animating)
        return;
    m_animating = animating;
    Q_EMIT animatingChanged();
}

void ImageDeckState::dragMoved(QPointF translation)
{
    if (!m_isSwipe) {
        if (std::max(std::abs(translation.x()), std::abs(translation.y())) < stack::decisionDistance)
            return;
        const bool across = std::abs(translation.y()) < std::abs(translation.x());
        // Decided once per drag and then held until it ends. A sideways drag toward a side without
        // a card counts as no swipe, so the deck stays still and the press does not open the image
        // either.
        m_isSwipe = across && (translation.x() <= 0 ? hasNext() : hasPrevious());
        Q_EMIT changed();
    }
    if (*m_isSwipe)
        set(QSizeF(translation.x(), translation.y()), false);
}

bool ImageDeckState::dragEnded(QPointF translation)
{
    const std::optional<bool> decision = m_isSwipe;
    // Cleared before finishSwipe() emits, so listeners already read the decision as undecided; the
    // local copy still tells a swipe from a plain press.
    m_isSwipe.reset();
    if (decision && *decision)
        finishSwipe(translation.x());
    else
        Q_EMIT changed();
    return !decision;
}

void ImageDeckState::dragStopped()
{
    // After the end handler, which has already settled an ended drag.
    QTimer::singleShot(0, this, [this] {
        // Both are already reset when the drag ended normally; anything left means it was
        // cancelled, and the card returns without changing the front.
        if (!m_isSwipe && m_drag.isNull())
            return;
        m_isSwipe.reset();
        setAnimating(true);
        m_drag = QSizeF(0, 0);
        Q_EMIT changed();
    });
}

void ImageDeckState::scrollChanged(qreal width)
{
    set(QSizeF(width, 0), false);
}

void ImageDeckState::scrollEnded(qreal width)
{
    finishSwipe(width);
}

void ImageDeckState::finishSwipe(qreal width)
{
    // The new front and the zeroed drag are both stored before the one changed(), so the view
    // animates straight from the dragged pose to the final one.
    m_frontIndex = stack::swipeTarget(m_frontIndex, m_count, width);
    setAnimating(true);
    m_drag = QSizeF(0, 0);
    Q_EMIT changed();
}

void ImageDeckState::next()
{
    if (!hasNext())
        return;
    // Steps from the clamped index, since the stored one may lie outside the current count.
    m_frontIndex = clampedFront() + 1;
    setAnimating(true);
    Q_EMIT changed();
}

void ImageDeckState::previous()
{
    if (!hasPrevious())
        return;
    m_frontIndex = clampedFront() - 1;
    setAnimating(true);
    Q_EMIT changed();
}

} // namespace nemba
