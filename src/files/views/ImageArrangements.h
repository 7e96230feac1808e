#pragma once

#include <QList>
#include <QMatrix4x4>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nemba {

// The geometry of a message's several images: the cascade of two or three
// tilted cards, the collage of square tiles and the deck of cards. Frames
// follow from the number of images and the size alone, never from measuring
// the cards.

// Two or three cards stepping down the message, each overlapping the one
// above by a fifth; the first at the message's own edge.
[[nodiscard]] QSizeF cascadeSize(std::optional<qreal> proposedWidth, int imageCount);
[[nodiscard]] QList<QRectF> cascadeFrames(QSizeF bounds, int imageCount, bool trailing);

// Rows of three square tiles, the rest (one or two) in a last row.
[[nodiscard]] QList<QRectF> collageFrames(int imageCount, qreal width);
[[nodiscard]] QSizeF collageSize(std::optional<qreal> proposedWidth, int imageCount);

namespace stack {

inline constexpr qreal perspective = 0.4;
inline constexpr qreal decisionDistance = 8;
inline constexpr qreal progressDistance = 100;
inline constexpr qreal commitDistance = 100;

struct Shadow
{
    qreal opacity = 0;
    qreal radius = 0;
    qreal y = 0;
    friend bool operator==(const Shadow &, const Shadow &) = default;
};

// How a card rests at a depth (0 the front, 1…3 behind it, −1 the card before).
struct Pose
{
    qreal scale = 1;
    qreal degrees = 0;
    QPointF offset;
    Shadow shadow;
    friend bool operator==(const Pose &, const Pose &) = default;
};

// `lift` (0…1) grows every card but the front toward full size during a drag.
[[nodiscard]] Pose restingPose(int depth, qreal lift);
// The card moving up to the front, `progress` (0…1) of the way there.
[[nodiscard]] Pose incomingPose(int depth, qreal progress);

// Where the front card goes while dragged by `drag`.
struct DragTransform
{
    QPointF offset;
    qreal scale = 1;
};
[[nodiscard]] DragTransform dragTransform(QSizeF drag);

// The depth of the card moving up (0: none).
[[nodiscard]] int incomingDepth(int count, int frontIndex, qreal dragWidth);
[[nodiscard]] int clampedFront(int frontIndex, int count);
// Higher lies on top; cards of equal value stack by index.
[[nodiscard]] int zIndex(int depth, bool isIncoming, int count);

// A card scaled, turned in plane and about its vertical axis in
// perspective, then moved, about its centre. Degrees.
[[nodiscard]] QMatrix4x4 cardMatrix(QSizeF size, qreal scale, qreal degrees, qreal turn, QPointF offset);

// The deck's size for the width it is offered (none: 320) and its card's frame in it.
[[nodiscard]] QSizeF layoutSize(std::optional<qreal> proposedWidth);
[[nodiscard]] QRectF cardFrame(QSizeF bounds, bool trailing);

// The front index a swipe of horizontal width `width` ends at.
[[nodiscard]] int swipeTarget(int frontIndex, int count, qreal width);

// Whether a horizontal trackpad scroll is a swipe: undecided until 8 points,
// then across (reporting 1.6 × the movement) or not.
struct ScrollSwipe
{
    std::optional<bool> isAcross;
    qreal translationWidth = 0;
    QSizeF pending{0, 0};

    // True when the deck is to be told the new `translationWidth`.
    bool accumulate(qreal dx, qreal dy);
    friend bool operator==(const ScrollSwipe &, const ScrollSwipe &) = default;
};

} // namespace stack

// The geometry above, for QML.
class ImageArrangement : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Negative widths propose none.
    [[nodiscard]] Q_INVOKABLE static QSizeF cascadeSize(qreal proposedWidth, int imageCount);
    [[nodiscard]] Q_INVOKABLE static QVariantList cascadeFrames(QSizeF bounds, int imageCount, bool trailing);
    [[nodiscard]] Q_INVOKABLE static QSizeF collageSize(qreal proposedWidth, int imageCount);
    [[nodiscard]] Q_INVOKABLE static QVariantList collageFrames(int imageCount, qreal width);
    [[nodiscard]] Q_INVOKABLE static QSizeF deckSize(qreal proposedWidth);
    [[nodiscard]] Q_INVOKABLE static QRectF deckCardFrame(QSizeF bounds, bool trailing);
    [[nodiscard]] Q_INVOKABLE static QMatrix4x4 cardMatrix(QSizeF size, qreal scale, qreal degrees, qreal turn,
                                                           QPointF offset);
};

} // namespace nemba
