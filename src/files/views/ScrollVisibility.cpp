/*
 * Tracks whether enough of a target item shows inside its scroll view. watch() connects to the
 * target and its ancestors up to the viewport, and check() recomputes the visible share on each
 * geometry or visibility change, emitting only when the answer flips. A changed parent rebuilds
 * the whole chain.
 */
#include "ScrollVisibility.h"

#include <QQuickWindow>

namespace nemba {

namespace {

bool isScrollView(const QQuickItem *item)
{
    // Matching by class name includes derived types such as ListView.
    return item->inherits("QQuickFlickable");
}

} // namespace

void ScrollVisibility::setTarget(QQuickItem *target)
{
    if (target == m_target)
        return;
    m_target = target;
    Q_EMIT targetChanged();
    watch();
}

void ScrollVisibility::setThreshold(qreal threshold)
{
    if (qFuzzyCompare(threshold, m_threshold))
        return;
    m_threshold = threshold;
    Q_EMIT thresholdChanged();
    check();
}

qreal ScrollVisibility::visibleShare(const QQuickItem &item, const QQuickItem &viewport)
{
    const qreal area = item.width() * item.height();
    if (area <= 0)
        return 0;
    // Mapping into viewport coordinates accounts for the scroll position. A 100 × 200 item with
    // its lowest 50 points in view gives 5000 / 20000 = 0.25.
    const QRectF rect = item.mapRectToItem(&viewport, QRectF(0, 0, item.width(), item.height()));
    const QRectF inside = rect.intersected(QRectF(0, 0, viewport.width(), viewport.height()));
    return inside.isEmpty() ? 0 : inside.width() * inside.height() / area;
}

void ScrollVisibility::watch()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    // Old connections must go first, or former ancestors would keep triggering checks.
    m_connections.clear();
    m_viewport = nullptr;
    if (!m_target) {
        check();
        return;
    }
    // Every item from the target up to the scroll view moves the target when it moves.
    QQuickItem *item = m_target;
    while (item) {
        // Scrolling is noticed here too: a Flickable moves its content item, which is one of these
        // ancestors.
        m_connections.append(connect(item, &QQuickItem::xChanged, this, &ScrollVisibility::check));
        m_connections.append(connect(item, &QQuickItem::yChanged, this, &ScrollVisibility::check));
        m_connections.append(connect(item, &QQuickItem::widthChanged, this, &ScrollVisibility::check));
        m_connections.append(connect(item, &QQuickItem::heightChanged, this, &ScrollVisibility::check));
        m_connections.append(connect(item, &QQuickItem::parentChanged, this, &ScrollVisibility::watch));
        m_connections.append(connect(item, &QQuickItem::visibleChanged, this, &ScrollVisibility::check));
        // The target itself is skipped, so a scrollable target is measured against an outer view.
        // With no scroll view above it, the topmost item serves as the viewport.
        if (item != m_target && isScrollView(item)) {
            m_viewport = item;
            break;
        }
        if (!item->parentItem())
            m_viewport = item;
        item = item->parentItem();
    }
    check();
}

void ScrollVisibility::check()
{
    // The pointers are tested before visibleShare() dereferences them; a share exactly at the
    // threshold counts as visible.
    const bool visible = m_target && m_viewport && m_target->isVisible() && m_target->window()
                      && visibleShare(*m_target, *m_viewport) >= m_threshold;
    if (visible == m_isVisible)
        return;
    m_isVisible = visible;
    Q_EMIT isVisibleChanged();
}

} // namespace nemba
