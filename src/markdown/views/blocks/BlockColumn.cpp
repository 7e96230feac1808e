#include "BlockColumn.h"

#include "NearWindow.h"

#include <QQuickWindow>

#include <algorithm>

namespace nemba {

BlockColumn::BlockColumn(QQuickItem *parent)
    : QQuickItem(parent)
{
}

BlockColumn::~BlockColumn()
{
    // The base class lets the children go after this part of it has gone:
    // nothing of theirs may call back here.
    for (QQuickItem *child : childItems())
        disconnect(child, nullptr, this, nullptr);
    QObject::disconnect(m_frameConnection);
    s_followingFrames -= m_framesOf ? 1 : 0;
}

void BlockColumn::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(m_spacing, spacing))
        return;
    m_spacing = spacing;
    invalidateFrom(0);
    Q_EMIT spacingChanged();
}

void BlockColumn::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemChildAddedChange) {
        childAdded(value.item);
    } else if (change == ItemChildRemovedChange) {
        childRemoved(value.item);
    } else if (change == ItemSceneChange) {
        followFrames(value.window);
        m_shown.reset();
        cull();
    } else if (change == ItemVisibleHasChanged) {
        followFrames(window());
        // Hidden, it did not look (a list item's blocks inside a block far away).
        if (value.boolValue) {
            m_shown.reset();
            cull();
        }
    }
}

void BlockColumn::followFrames(QQuickWindow *window)
{
    // Scrolling moves the window over the children without telling them:
    // each frame looks again, before its scene is synchronised. A hidden
    // column (inside a block far away) does not: a long reply holds
    // thousands, and each frame would call on every one.
    QQuickWindow *wanted = isVisible() ? window : nullptr;
    if (wanted == m_framesOf)
        return;
    QObject::disconnect(m_frameConnection);
    m_frameConnection = {};
    s_followingFrames += (wanted ? 1 : 0) - (m_framesOf ? 1 : 0);
    m_framesOf = wanted;
    if (wanted)
        m_frameConnection = connect(wanted, &QQuickWindow::afterAnimating, this, &BlockColumn::cull);
}

void BlockColumn::childAdded(QQuickItem *child)
{
    connect(child, &QQuickItem::widthChanged, this, [this, child] { childChanged(child); });
    connect(child, &QQuickItem::heightChanged, this, [this, child] { childChanged(child); });
    connect(child, &QQuickItem::visibleChanged, this, [this, child] { childVisibilityChanged(child); });
    m_entriesValid = false;
    polish();
}

void BlockColumn::childRemoved(QQuickItem *child)
{
    disconnect(child, nullptr, this, nullptr);
    const qsizetype index = indexOf(child);
    if (index >= 0) {
        Entry &entry = m_entries[size_t(index)];
        // A removed child may be shown elsewhere: it leaves as it came.
        if (entry.culled) {
            m_culling = true;
            child->setVisible(true);
            m_culling = false;
        }
        // Its entry must not outlive it: a new child may even take its address.
        entry.item = nullptr;
    }
    m_index.remove(child);
    if (child == m_focusedChild)
        m_focusedChild = nullptr;
    // The children after it move up a place.
    m_shown.reset();
    m_entriesValid = false;
    invalidateFrom(std::max<qsizetype>(index, 0));
}

void BlockColumn::childChanged(QQuickItem *child)
{
    const qsizetype index = indexOf(child);
    // A child added since the last layout is placed with the next one.
    if (index >= 0)
        invalidateFrom(index);
    else
        polish();
}

void BlockColumn::childVisibilityChanged(QQuickItem *child)
{
    // Hidden or shown here, or along with this column: not the child's choice.
    if (m_culling || !isVisible())
        return;
    const qsizetype index = indexOf(child);
    if (index < 0) {
        polish();
        return;
    }
    Entry &entry = m_entries[size_t(index)];
    entry.hiddenByItself = !child->isVisible();
    if (!entry.hiddenByItself)
        entry.culled = false;
    invalidateFrom(index);
}

void BlockColumn::invalidateFrom(qsizetype index)
{
    m_firstDirty = std::min(m_firstDirty, index);
    polish();
}

qsizetype BlockColumn::indexOf(const QQuickItem *child) const
{
    return m_index.value(child, -1);
}

void BlockColumn::rebuildEntries()
{
    const QList<QQuickItem *> children = childItems();
    std::vector<Entry> old = std::move(m_entries);
    m_entries.clear();
    m_entries.reserve(size_t(children.size()));
    // Children kept in their places before any that came or went: only what
    // follows them moves.
    size_t kept = 0;
    while (kept < old.size() && kept < size_t(children.size()) && old[kept].item == children[qsizetype(kept)])
        ++kept;
    m_entries.insert(m_entries.end(), old.begin(), old.begin() + qsizetype(kept));
    QHash<const QQuickItem *, size_t> moved;
    for (size_t i = kept; i < old.size(); ++i) {
        if (old[i].item)
            moved.insert(old[i].item, i);
    }
    for (qsizetype i = qsizetype(kept); i < children.size(); ++i) {
        QQuickItem *child = children[i];
        const auto before = moved.constFind(child);
        if (before != moved.cend()) {
            m_entries.push_back(old[*before]);
            continue;
        }
        Entry entry{child};
        entry.hiddenByItself = isVisible() && !child->isVisible();
        m_entries.push_back(entry);
    }
    const bool appended = kept == old.size();
    m_firstDirty = std::min(m_firstDirty, qsizetype(kept));
    if (!appended) {
        m_shown.reset();
        m_index.clear();
    }
    for (size_t i = appended ? kept : 0; i < m_entries.size(); ++i)
        m_index.insert(m_entries[i].item, qsizetype(i));
    m_entriesValid = true;
}

void BlockColumn::updatePolish()
{
    layoutNow();
}

void BlockColumn::layoutNow()
{
    if (!m_entriesValid)
        rebuildEntries();
    const auto count = qsizetype(m_entries.size());
    const qsizetype first = std::clamp<qsizetype>(m_firstDirty, 0, count);
    m_firstDirty = count;
    double next = first > 0 ? m_entries[size_t(first - 1)].end : 0;
    double widest = first > 0 ? m_entries[size_t(first - 1)].widest : 0;
    for (qsizetype i = first; i < count; ++i) {
        Entry &entry = m_entries[size_t(i)];
        QQuickItem *child = entry.item;
        entry.top = next;
        if (!entry.hiddenByItself && child->width() > 0 && child->height() > 0) {
            child->setY(next);
            next += child->height() + m_spacing;
            widest = std::max(widest, child->width());
        }
        entry.end = next;
        entry.widest = widest;
    }
    // The spacing after the last child is none of the column's.
    const double height = next > 0 ? next - m_spacing : 0;
    setImplicitSize(widest, height);
    cull();
}

void BlockColumn::setCulled(Entry &entry, bool culled)
{
    if (entry.culled == culled || entry.hiddenByItself)
        return;
    entry.culled = culled;
    m_culling = true;
    entry.item->setVisible(!culled);
    m_culling = false;
}

void BlockColumn::cull()
{
    // Out of a window, or hidden with what holds it, the children stay as they
    // are: what they show is seen again from where the column next shows.
    if (!m_entriesValid || !isVisible())
        return;
    const std::optional<QRectF> near = nearWindow(*this);
    if (!near)
        return;
    const auto count = qsizetype(m_entries.size());
    const auto begin = m_entries.begin();
    const auto firstNear = std::partition_point(begin, m_entries.end(),
                                                [&](const Entry &entry) { return entry.end < near->top(); });
    const auto pastNear = std::partition_point(firstNear, m_entries.end(),
                                               [&](const Entry &entry) { return entry.top <= near->bottom(); });
    const std::pair<qsizetype, qsizetype> shown{qsizetype(firstNear - begin), qsizetype(pastNear - begin)};
    // Whatever holds the keyboard's focus stays, wherever it is.
    const QQuickWindow *w = window();
    const QQuickItem *focusedChild = w ? w->activeFocusItem() : nullptr;
    while (focusedChild && focusedChild->parentItem() != this)
        focusedChild = focusedChild->parentItem();
    if (focusedChild != m_focusedChild) {
        m_focusedChild = focusedChild;
        m_shown.reset();
    }
    const auto show = [&](qsizetype from, qsizetype to, bool shownHere) {
        for (qsizetype i = std::max<qsizetype>(from, 0); i < std::min(to, count); ++i) {
            Entry &entry = m_entries[size_t(i)];
            setCulled(entry, !shownHere && entry.item != m_focusedChild);
        }
    };
    // Children added since the last look, which a run's change does not see.
    const qsizetype seen = m_shown ? std::min(m_looked, count) : count;
    showRun(m_shown, shown, count, show);
    for (qsizetype i = seen; i < count; ++i)
        show(i, i + 1, i >= shown.first && i < shown.second);
    m_shown = shown;
    m_looked = count;
}

} // namespace nemba
