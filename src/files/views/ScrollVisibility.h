#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQuickFlickable;

namespace nemba {

// Whether at least `threshold` of an item's area lies inside the viewport of
// the nearest scroll view above it (the whole window when there is none).
// Follows scrolling and every move of the item or its ancestors.
class ScrollVisibility : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(qreal threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY isVisibleChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    [[nodiscard]] qreal threshold() const { return m_threshold; }
    void setThreshold(qreal threshold);
    [[nodiscard]] bool isVisible() const { return m_isVisible; }

    // The share of `item`'s area inside `viewport`'s bounds, 0 to 1.
    [[nodiscard]] static qreal visibleShare(const QQuickItem &item, const QQuickItem &viewport);

Q_SIGNALS:
    void targetChanged();
    void thresholdChanged();
    void isVisibleChanged();

private:
    void watch();
    void check();

    QPointer<QQuickItem> m_target;
    QPointer<QQuickItem> m_viewport;
    qreal m_threshold = 0.1;
    bool m_isVisible = false;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace nemba
