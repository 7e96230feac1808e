/*
 * Computes the sizes, frames, poses and transforms of three image layouts (a cascade, a collage
 * and a deck of cards) from plain numbers, with no state except in ScrollSwipe. A layout's size
 * comes from a proposed width, and its frames are worked out with the same constants to fit that
 * size, so the two must change together. The ImageArrangement methods at the end pass on to these
 * functions, taking a negative proposed width as no proposal.
 */
#include "ImageArrangements.h"

#include <QVector4D>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace nemba {

namespace {

constexpr qreal cardAspect = 4.0 / 3.0;
constexpr qreal cascadeStep = 0.8;
constexpr qreal cascadeMargin = 10;
constexpr qreal collageGap = 3;

std::optional<qreal> proposal(qreal width)
{
    return width < 0 ? std::nullopt : std::optional(width);
}

QVariantList variantsOf(const QList<QRectF> &frames)
{
    QVariantList list;
    list.reserve(frames.size());
    for (const QRectF &frame : frames)
        list.append(frame);
    return list;
}

} // namespace

QSizeF cascadeSize(std::optional<qreal> proposedWidth, int imageCount)
{
    const qreal width = proposedWidth.value_or(320);
    if (width <= 0)
        return {0, 0};
    // At width 320 a card is 192 / (4/3) = 144 high and 192 wide; three cards need 144 × 2.6 + 20
    // = 394.4 in height and 192 + 105.6 = 297.6 in width. The height stops at 150, and a very
    // small width gives a card 1 wide.
    const qreal cardHeight = 0.6 * width <= 1 ? 0.75 : std::min<qreal>(0.6 * width / cardAspect, 150);
    const qreal cardWidth = cardHeight * cardAspect;
    const qreal room = width - cardWidth;
    const int n = std::max(imageCount, 1);
    return {room > 0 ? cardWidth + std::min(0.55 * cardWidth, room) : cardWidth,
            cardHeight * ((n - 1) * cascadeStep + 1) + 2 * cascadeMargin};
}

QList<QRectF> cascadeFrames(QSizeF bounds, int imageCount, bool trailing)
{
    const int n = std::max(imageCount, 1);
    // Undoes the height formula of cascadeSize: (394.4 - 20) / 2.6 gives 144 again. With room
    // 105.6 the cards start at x 0, 105.6 and 38.016, or mirrored when trailing.
    const qreal height = std::max<qreal>((bounds.height() - 2 * cascadeMargin) / ((n - 1) * cascadeStep + 1), 1);
    const qreal width = height * cardAspect;
    const qreal room = std::max<qreal>(bounds.width() - width, 0);
    QList<QRectF> frames;
    for (int k = 0; k < n; ++k) {
        qreal x = 0;
        if (k == 0)
            x = trailing ? room : 0;
        else if (k == 1)
            x = trailing ? 0 : room;
        else
            x = (trailing ? 0.64 : 0.36) * room;
        frames.append(QRectF(x, cascadeMargin + k * cascadeStep * height, width, height));
    }
    return frames;
}

QList<QRectF> collageFrames(int imageCount, qreal width)
{
    QList<int> rows;
    int left = imageCount;
    while (left > 2) {
        rows.append(3);
        left -= 3;
    }
    if (left > 0)
        rows.append(left);
    QList<QRectF> frames;
    qreal top = 0;
    for (const int inRow : rows) {
        // A lone last image keeps the third-width side, while two share the whole width. At width
        // 306, five images give three of side 100, then two of 151.5.
        const int columns = inRow == 1 ? 3 : inRow;
        const qreal side = (width - collageGap * (columns - 1)) / columns;
        for (int j = 0; j < inRow; ++j)
            frames.append(QRectF((side + collageGap) * j, top, side, side));
        top += side + collageGap;
    }
    return frames;
}

QSizeF collageSize(std::optional<qreal> proposedWidth, int imageCount)
{
    const qreal width = proposedWidth.value_or(320);
    if (width <= 0)
        return {0, 0};
    QRectF united;
    // At least two images, as in ImageArrangement::collageFrames, so size and frames agree on the
    // count.
    for (const QRectF &frame : collageFrames(std::max(imageCount, 2), width))
        united |= frame;
    return {united.right(), united.bottom()};
}

namespace stack {

namespace {

// The sum of the first n steps, the last step repeating.
qreal steppedOffset(int n, qreal first, qreal further)
{
    return n <= 0 ? 0 : first + further * (n - 1);
}

constexpr Shadow behindShadow{0.16, 8, 3};
constexpr Shadow beforeShadow{0.38, 20, 10};

} // namespace

Pose restingPose(int depth, qreal lift)
{
    if (depth == 0)
        return {1, 0, {}, behindShadow};
    const int n = std::abs(depth);
    const qreal sign = depth > 0 ? 1 : -1;
    // Depth 2 at lift 0 gives scale 0.9025, 8 degrees and offset (30, 11); a negative depth leans
    // and shifts the other way, yet still downwards. Lift raises only the scale, reaching 1 at
    // lift 1.
    const qreal base = std::pow(0.95, n);
    return {base + std::clamp<qreal>(lift, 0, 1) * (1 - base),
            sign * 4 * n,
            {sign * steppedOffset(n, 18, 12), steppedOffset(n, 6, 5)},
            depth > 0 ? behindShadow : beforeShadow};
}

Pose incomingPose(int depth, qreal progress)
{
    const qreal p = std::clamp<qreal>(progress, 0, 1);
    Pose pose = restingPose(depth, 0);
    const qreal base = pose.scale;
    pose.scale = base + p * (1 - base);
    pose.degrees *= 1 - p;
    pose.offset *= 1 - p;
    return pose;
}

DragTransform dragTransform(QSizeF drag)
{
    // Eases out and stops growing at a drag of 280: at -140, t is 0.5 and e 0.75, so x is -105,
    // 31.5 is added to y, and the last value is 0.91.
    const qreal t = std::min<qreal>(std::abs(drag.width()) / 280, 1);
    const qreal e = 1 - (1 - t) * (1 - t);
    return {{drag.width() < 0 ? -140 * e : 140 * e, 0.3 * drag.height() + 56 * e * e}, 1 + (0.84 - 1) * e * e};
}

int clampedFront(int frontIndex, int count)
{
    return std::min(std::max(frontIndex, 0), std::max(count - 1, 0));
}

int incomingDepth(int count, int frontIndex, qreal dragWidth)
{
    if (count < 2)
        return 0;
    // A drag to the left brings the next card, one to the right the previous; at either end there
    // is none to bring.
    if (dragWidth < 0 && std::max(frontIndex, 0) < count - 1)
        return 1;
    if (dragWidth > 0 && clampedFront(frontIndex, count) > 0)
        return -1;
    return 0;
}

int zIndex(int depth, bool isIncoming, int count)
{
    const int n = std::max(count, 1);
    if (depth == 0)
        return n + 2;
    if (isIncoming)
        return n + 1;
    // At most n - 1, so the incoming card (n + 1) and the front one (n + 2) stay above the rest.
    return n - std::abs(depth);
}

QMatrix4x4 cardMatrix(QSizeF size, qreal scale, qreal degrees, qreal turn, QPointF offset)
{
    const qreal w = size.width();
    const qreal h = size.height();
    QMatrix4x4 matrix;
    // Set first, so it acts last: the depth that the turn makes feeds the perspective divide. The
    // calls below act on a point in reverse order: centre to origin, scale, tilt, turn, move into
    // place.
    if (turn != 0 && w > 0)
        matrix(3, 2) = float(-perspective / w);
    matrix.translate(float(w / 2 + offset.x()), float(h / 2 + offset.y()));
    matrix.rotate(float(turn), 0, 1, 0);
    matrix.rotate(float(degrees), 0, 0, 1);
    matrix.scale(float(scale), float(scale), 1);
    matrix.translate(float(-w / 2), float(-h / 2));
    // The card is drawn flat: the turn's depth has already gone into the
    // perspective divide (the last row), and a depth left in the third row
    // would push part of a turned card out of the scene graph's depth range,
    // which cuts a slice out of it.
    matrix.setRow(2, QVector4D(0, 0, 0, 0));
    return matrix;
}

QSizeF layoutSize(std::optional<qreal> proposedWidth)
{
    const qreal width = proposedWidth.value_or(320);
    if (width <= 0)
        return {0, 0};
    // At width 320 the card is 230.4 × 172.8 and the layout 294.4 × 212.8. cardFrame takes off the
    // same 64 and 40, so these must match.
    const qreal largest = 0.72 * width <= 1 ? 1 : std::min<qreal>(0.72 * width / cardAspect, 400) * cardAspect;
    const qreal cardWidth = std::min(std::max<qreal>(width - 64, 1), largest);
    return {cardWidth + 64, cardWidth / cardAspect + 40};
}

QRectF cardFrame(QSizeF bounds, bool trailing)
{
    return {trailing ? 44.0 : 20.0, 20, std::max<qreal>(bounds.width() - 64, 1),
            std::max<qreal>(bounds.height() - 40, 1)};
}

int swipeTarget(int frontIndex, int count, qreal width)
{
    const int front = clampedFront(frontIndex, count);
    // One swipe moves by one card at most; a short one, or one past either end, returns the
    // clamped front.
    if (width <= -commitDistance && front < count - 1)
        return front + 1;
    if (width >= commitDistance && front > 0)
        return front - 1;
    return front;
}

bool ScrollSwipe::accumulate(qreal dx, qreal dy)
{
    constexpr qreal gain = 1.6;
    if (!isAcross) {
        pending += QSizeF(dx, dy);
        if (std::max(std::abs(pending.width()), std::abs(pending.height())) < decisionDistance)
            return false;
        // Decided once and kept for the rest of the gesture; equal width and height count as
        // vertical. The movement gathered so far is not lost: a pending width of 20 starts the
        // swipe at 32.
        isAcross = std::abs(pending.height()) < std::abs(pending.width());
        translationWidth = *isAcross ? pending.width() * gain : 0;
        return *isAcross;
    }
    if (*isAcross) {
        translationWidth += dx * gain;
        return true;
    }
    return false;
}

} // namespace stack

QSizeF ImageArrangement::cascadeSize(qreal proposedWidth, int imageCount)
{
    return nemba::cascadeSize(proposal(proposedWidth), imageCount);
}

QVariantList ImageArrangement::cascadeFrames(QSizeF bounds, int imageCount, bool trailing)
{
    return variantsOf(nemba::cascadeFrames(bounds, imageCount, trailing));
}

QSizeF ImageArrangement::collageSize(qreal proposedWidth, int imageCount)
{
    return nemba::collageSize(proposal(proposedWidth), imageCount);
}

QVariantList ImageArrangement::collageFrames(int imageCount, qreal width)
{
    return variantsOf(nemba::collageFrames(std::max(imageCount, 2), width));
}

QSizeF ImageArrangement::deckSize(qreal proposedWidth)
{
    return stack::layoutSize(proposal(proposedWidth));
}

QRectF ImageArrangement::deckCardFrame(QSizeF bounds, bool trailing)
{
    return stack::cardFrame(bounds, trailing);
}

QMatrix4x4 ImageArrangement::cardMatrix(QSizeF size, qreal scale, qreal degrees, qreal turn, QPointF offset)
{
    return stack::cardMatrix(size, scale, degrees, turn, offset);
}

} // namespace nemba
