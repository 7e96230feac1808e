#include "TableCells.h"

#include "FrameFillClock.h"
#include "TableCell.h"
#include "TableGrid.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <chrono>

namespace nemba {

TableCells::TableCells(QObject *parent)
    : QObject(parent)
{
}

TableCells::~TableCells()
{
    QObject::disconnect(m_frameConnection);
    clear();
}

void TableCells::setModel(TableModel *model)
{
    if (model == m_model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (model) {
        connect(model, &QAbstractItemModel::modelReset, this, &TableCells::remake);
        // Rows come only at the end; anything else makes the cells anew.
        connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int) {
            m_framesSinceGrowth = 0;
            m_grew = true;
            if (first < count())
                remake();
            else
                makeMore();
        });
        // Rows go only from the end, as they come; anything else makes the cells anew.
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
            if (last + 1 != m_model->rowCount() + (last - first + 1))
                remake();
            else if (first < count())
                removeFrom(first);
            tellGrid();
        });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                    for (int i = from.row(); i <= to.row() && i < count(); ++i) {
                        if (TableCell *cell = m_cells[size_t(i)])
                            show(*cell, i, roles);
                    }
                });
        connect(model, &QObject::destroyed, this, &TableCells::clear);
    }
    remake();
    Q_EMIT modelChanged();
}

void TableCells::setGrid(QQuickItem *grid)
{
    if (grid == m_grid)
        return;
    m_grid = grid;
    remake();
    Q_EMIT gridChanged();
}

void TableCells::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    m_context = context;
    for (const QPointer<TableCell> &cell : m_cells) {
        if (cell)
            cell->setContext(context);
    }
    Q_EMIT contextChanged();
}

void TableCells::setBlockStyle(BlockStyle *style)
{
    if (style == m_blockStyle)
        return;
    m_blockStyle = style;
    for (const QPointer<TableCell> &cell : m_cells) {
        if (cell)
            cell->setBlockStyle(style);
    }
    Q_EMIT blockStyleChanged();
}

void TableCells::componentComplete()
{
    m_complete = true;
    remake();
}

void TableCells::remake()
{
    // New cells: the window's rows come at once, but for a streaming
    // reply's table, which grows from here.
    m_lastWindow.reset();
    m_grew = m_context && m_context->shouldAnimateText();
    m_framesSinceGrowth = m_grew ? 0 : kSettledFrames;
    clear();
    makeMore();
}

void TableCells::clear()
{
    removeFrom(0);
    tellGrid();
}

int TableCells::pending() const
{
    return m_complete && m_model && m_grid ? std::max(0, m_model->rowCount() - m_next) : 0;
}

void TableCells::makeCell(int index, QQmlContext *context)
{
    auto *cell = new TableCell;
    if (context)
        QQmlEngine::setContextForObject(cell, context);
    static_cast<QQmlParserStatus *>(cell)->classBegin();
    cell->setContext(m_context);
    cell->setBlockStyle(m_blockStyle);
    show(*cell, index, {});
    // Shown once the grid has placed it: made after this frame's layout, it
    // would stand at the grid's corner until the next.
    cell->setVisible(false);
    cell->setParent(m_grid);
    cell->setParentItem(m_grid);
    static_cast<QQmlParserStatus *>(cell)->componentComplete();
    m_cells[size_t(index)] = cell;
    m_live.push_back(index);
}

void TableCells::dropCell(int index)
{
    TableCell *cell = m_cells[size_t(index)];
    m_cells[size_t(index)] = nullptr;
    if (!cell)
        return;
    // Out of the grid first, whole: the grid tells a table cell's view going
    // (whose measure stays) from other children by its type.
    cell->setParentItem(nullptr);
    delete cell;
}

bool TableCells::makeRow(int row, int columns, QQmlContext *context)
{
    const int end = std::min(count(), (row + 1) * columns);
    bool made = false;
    for (int i = row * columns; i < end; ++i) {
        if (!m_cells[size_t(i)]) {
            makeCell(i, context);
            made = true;
        }
    }
    return made;
}

bool TableCells::keepNearRows(FrameFillClock &clock, QQmlContext *context)
{
    auto *grid = qobject_cast<TableGrid *>(m_grid.data());
    const int columns = std::max(1, m_model->tableColumnCount());
    const int rows = (count() + columns - 1) / columns;
    if (!grid || rows == 0)
        return false;
    // The grid shows the rows within a window's height of the window (all
    // it has laid out until it knows where the window is), counted through
    // the rows it keeps room for.
    const auto [shownFirst, shownEnd] = grid->shownRows();
    const int firstRow = std::max(0, int(std::min<size_t>(shownFirst, size_t(rows))) - kKeptRows);
    const int endRow = int(std::min<qint64>(rows, qint64(shownEnd) + kKeptRows));
    // Far rows the grid has measured give their views back, up to
    // kDropsPerFrame of them, the rest at the next frames: a window that
    // follows a streaming table leaves a window of rows behind at each step.
    int drops = 0;
    for (size_t at = 0; at < m_live.size();) {
        const int index = m_live[at];
        const int row = index / columns;
        const bool far = row < firstRow || row >= endRow;
        const bool gone = !m_cells[size_t(index)];
        if (gone || (far && drops < kDropsPerFrame && grid->isMeasured(index))) {
            drops += gone ? 0 : 1;
            dropCell(index);
            m_live[at] = m_live.back();
            m_live.pop_back();
        } else {
            ++at;
        }
    }
    // The rows in the window itself come whatever the frame has spent once
    // the window moves to them: a table scrolled far shows no empty rows.
    // A window that follows a streaming table meets as many new rows at
    // each step as it holds, though, and would make them all in each frame:
    // rows that come into it as the table grows, and those it still shows
    // empty after, come within the budget, the newest first.
    const auto inWindow = grid->windowRows();
    // Rows may come further apart than the frames counted (a long table's
    // parse takes a while): rows that came since the last look count too.
    const bool growing = std::exchange(m_grew, false) || m_framesSinceGrowth < kSettledFrames;
    const bool moved = inWindow != m_lastWindow && !growing;
    m_lastWindow = inWindow;
    if (inWindow) {
        bool made = false;
        bool left = false;
        const int first = int(inWindow->first);
        const int end = std::min(rows, int(inWindow->second));
        for (int step = 0; step < end - first; ++step) {
            if (!moved && made && clock.spent() >= std::chrono::nanoseconds(kMakeBudgetNs)) {
                left = true;
                break;
            }
            made = makeRow(moved ? first + step : end - 1 - step, columns, context) || made;
        }
        // Laid out at once, they show in this frame.
        if (made) {
            tellGrid();
            grid->layoutNow();
        }
        if (left)
            return true;
    }
    // The other near rows, from the middle of those shown outwards.
    const int middle = std::clamp((int(shownFirst) + int(std::min<size_t>(shownEnd, size_t(rows)))) / 2, firstRow,
                                  std::max(firstRow, endRow - 1));
    for (int step = 0; middle + step < endRow || middle - step > firstRow; ++step) {
        for (const int row : {middle + step, middle - step - 1}) {
            if (row < firstRow || row >= endRow)
                continue;
            if (clock.spent() >= std::chrono::nanoseconds(kMakeBudgetNs))
                return true;
            makeRow(row, columns, context);
        }
    }
    return drops >= kDropsPerFrame;
}

void TableCells::makeMore()
{
    if (!m_complete || !m_model || !m_grid) {
        followFrames(false, false);
        tellGrid();
        return;
    }
    const int columns = std::max(1, m_model->tableColumnCount());
    const int total = m_model->rowCount();
    m_cells.resize(size_t(total));
    // Out of a window nothing waits for a frame: all is made at once.
    const bool budgeted = m_grid->window() != nullptr;
    FrameFillClock &clock = frameFillClock();
    const auto budget = std::chrono::nanoseconds(kMakeBudgetNs);
    if (budgeted)
        (void)clock.start();
    // The cells' accessibility is reached through a QML context, the grid's.
    QQmlContext *context = qmlContext(m_grid);
    // The rows near the window come first.
    const bool nearLeft = budgeted && keepNearRows(clock, context);
    // Then the others in order, each made once so that the grid measures
    // it. The heading and one body row come whatever the frame has spent:
    // the rows still to come hold the room of the body rows made so far.
    const int leastMade = std::min(total, 2 * columns);
    bool first = true;
    while (m_next < total && (!budgeted || first || m_next < leastMade || clock.spent() < budget)) {
        first = false;
        // A row at a time: the grid lays out whole rows.
        makeRow(m_next / columns, columns, context);
        m_next = std::min(total, (m_next / columns + 1) * columns);
    }
    // A table of more rows than are kept near the window looks at each
    // frame: scrolling may bring rows near or take them away.
    const bool farRows = total > (2 * kKeptRows + 1) * columns;
    followFrames(budgeted && (farRows || pending() > 0), pending() > 0 || nearLeft);
    tellGrid();
}

void TableCells::onFrame()
{
    if (m_framesSinceGrowth < kSettledFrames)
        ++m_framesSinceGrowth;
    makeMore();
}

void TableCells::followFrames(bool wanted, bool busy)
{
    QQuickWindow *w = wanted && m_grid ? m_grid->window() : nullptr;
    if (w != m_framesOf) {
        QObject::disconnect(m_frameConnection);
        m_frameConnection = w ? connect(w, &QQuickWindow::afterAnimating, this, &TableCells::onFrame)
                              : QMetaObject::Connection();
        m_framesOf = w;
    }
    // The rest are made at the next frame, which nothing else may ask for.
    if (w && busy)
        w->update();
}

void TableCells::tellGrid()
{
    auto *grid = qobject_cast<TableGrid *>(m_grid.data());
    if (!grid)
        return;
    // The grid holds the cells up to the last row with a view, or made in
    // order; the rest are to come.
    const int columns = m_model ? std::max(1, m_model->tableColumnCount()) : 1;
    int end = m_next;
    for (const int index : m_live)
        end = std::max(end, (index / columns + 1) * columns);
    grid->setCellsToCome(m_complete && m_model ? std::max(0, m_model->rowCount() - end) : 0);
}

void TableCells::removeFrom(int first)
{
    if (first >= count())
        return;
    for (size_t i = m_cells.size(); i > size_t(first); --i)
        dropCell(int(i - 1));
    m_cells.resize(size_t(first));
    std::erase_if(m_live, [first](int index) { return index >= first; });
    m_next = std::min(m_next, first);
    if (auto *grid = qobject_cast<TableGrid *>(m_grid.data()))
        grid->forgetFrom(first);
}

void TableCells::show(TableCell &cell, int index, const QList<int> &roles)
{
    const QModelIndex at = m_model->index(index);
    const auto wanted = [&roles](int role) { return roles.isEmpty() || roles.contains(role); };
    cell.setIndex(index);
    if (wanted(TableModel::KindRole))
        cell.setKind(m_model->data(at, TableModel::KindRole).toString());
    if (wanted(TableModel::TextRole))
        cell.setText(m_model->data(at, TableModel::TextRole).toString());
    if (wanted(TableModel::FontRole))
        cell.setFont(m_model->data(at, TableModel::FontRole).value<QFont>());
    if (wanted(TableModel::ContentsRole))
        cell.setContents(m_model->data(at, TableModel::ContentsRole));
    if (wanted(TableModel::PositionTextRole))
        cell.setPositionText(m_model->data(at, TableModel::PositionTextRole).toString());
}

} // namespace nemba
