#pragma once

#include "ImageArrangements.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nemba {

// The deck of a message's images: which card is in front, the live swipe and
// each card's pose from them. Drags and trackpad scrolls drive the same
// state; the view animates toward each new pose while `animating` is set.
class ImageDeckState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(int frontIndex READ frontIndex NOTIFY changed)
    Q_PROPERTY(int clampedFront READ clampedFront NOTIFY changed)
    Q_PROPERTY(QSizeF drag READ drag NOTIFY changed)
    // -1 undecided, 0 not a swipe, 1 a swipe.
    Q_PROPERTY(int swipeDecision READ swipeDecision NOTIFY changed)
    // Set by a finished swipe or a step of the actions; cleared by the next movement.
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY changed)
    Q_PROPERTY(bool hasPrevious READ hasPrevious NOTIFY changed)

public:
    using QObject::QObject;

    [[nodiscard]] int count() const { return m_count; }
    void setCount(int count);
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    [[nodiscard]] int frontIndex() const { return m_frontIndex; }
    [[nodiscard]] int clampedFront() const { return stack::clampedFront(m_frontIndex, m_count); }
    [[nodiscard]] QSizeF drag() const { return m_drag; }
    [[nodiscard]] int swipeDecision() const { return m_isSwipe ? int(*m_isSwipe) : -1; }
    [[nodiscard]] bool animating() const { return m_animating; }
    [[nodiscard]] bool hasNext() const { return std::max(m_frontIndex, 0) < m_count - 1; }
    [[nodiscard]] bool hasPrevious() const { return clampedFront() > 0; }

    // Whether the card at `index` exists at all (depths −1 to 3).
    [[nodiscard]] Q_INVOKABLE bool isBuilt(int index) const;
    // The view keeps one slot per card that can exist, whatever the count.
    static constexpr int slotCount = 5;
    // The image a slot shows, or −1. Slot k shows the built image whose index
    // is k modulo the slot count, so a step of the front hands one slot from
    // the end that left to the end that came and leaves the others as they are.
    [[nodiscard]] Q_INVOKABLE int imageAt(int slot) const;
    // The card's look now: depth, scale, degrees, turn, offsetX/Y, opacity,
    // z, shadowOpacity/Radius/Y, accessible, hittable, isFront.
    [[nodiscard]] Q_INVOKABLE QVariantMap placement(int index) const;

    // The front card's drag, by its translation from the press.
    Q_INVOKABLE void dragMoved(QPointF translation);
    // True when the press never became a swipe: the front image is to open.
    Q_INVOKABLE bool dragEnded(QPointF translation);
    // The drag stopped, ended or cancelled; a cancelled one returns to rest afterwards.
    Q_INVOKABLE void dragStopped();
    // A horizontal trackpad swipe's running width and its end.
    Q_INVOKABLE void scrollChanged(qreal width);
    Q_INVOKABLE void scrollEnded(qreal width);
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();

Q_SIGNALS:
    // Before `changed`, so the view's animations are on or off when the poses move.
    void animatingChanged();
    void countChanged();
    void reduceMotionChanged();
    // The front, the drag or the swipe decision moved, or the count or motion setting changed.
    void changed();

private:
    void finishSwipe(qreal width);
    void set(QSizeF drag, bool animating);
    void setAnimating(bool animating);

    int m_count = 0;
    bool m_reduceMotion = false;
    int m_frontIndex = 0;
    QSizeF m_drag{0, 0};
    std::optional<bool> m_isSwipe;
    bool m_animating = false;
};

} // namespace nemba
