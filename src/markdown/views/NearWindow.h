#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

#include <algorithm>
#include <optional>
#include <utility>

namespace nemba {

// What lies within a window's height of the item's window, above, below or
// in it, in the item's coordinates; none without a window.
[[nodiscard]] inline std::optional<QRectF> nearWindow(const QQuickItem &item)
{
    const QQuickWindow *w = item.window();
    if (!w)
        return std::nullopt;
    return item.mapRectFromScene(QRectF(0, -w->height(), w->width(), 3.0 * w->height()));
}

// What lies within a window's width and height of the item's window, on
// every side of it, in the item's coordinates; none without a window: the
// part of an item wider than the window (a formula that scrolls sideways)
// worth holding pixels for.
[[nodiscard]] inline std::optional<QRectF> aroundWindow(const QQuickItem &item)
{
    const QQuickWindow *w = item.window();
    if (!w)
        return std::nullopt;
    return item.mapRectFromScene(QRectF(-w->width(), -w->height(), 3.0 * w->width(), 3.0 * w->height()));
}

// Shows the run [first, end) of `count` items in order and hides the rest,
// through `show(from, to, shown)`: after a run `before`, only the items that
// left it or entered the new one; without one, all of them.
template<typename Index, typename Show>
void showRun(const std::optional<std::pair<Index, Index>> &before, std::pair<Index, Index> run, Index count, Show &&show)
{
    const auto clipped = [count](Index index) { return std::min(index, count); };
    if (!before) {
        show(Index(0), clipped(run.first), false);
        show(clipped(run.first), clipped(run.second), true);
        show(clipped(run.second), count, false);
        return;
    }
    if (*before == run)
        return;
    const auto [oldFirst, oldEnd] = *before;
    // What left the run, then what entered it.
    show(clipped(oldFirst), clipped(std::min(oldEnd, run.first)), false);
    show(clipped(std::max(oldFirst, run.second)), clipped(oldEnd), false);
    show(clipped(run.first), clipped(std::min(run.second, oldFirst)), true);
    show(clipped(std::max(run.first, oldEnd)), clipped(run.second), true);
}

} // namespace nemba
