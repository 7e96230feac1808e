#include "TableCells.h"

#include "FrameFillClock.h"
#include "TableCell.h"
#include "TableGrid.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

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
    return m_complete && m_model && m_grid ? std::max(0, m_model->rowCount() - count()) : 0;
}

void TableCells::makeMore()
{
    if (pending() == 0) {
        followFrames(false);
        tellGrid();
        return;
    }
    const int columns = std::max(1, m_model->tableColumnCount());
    // Out of a window nothing waits for a frame: all is made at once.
    const bool budgeted = m_grid->window() != nullptr;
    FrameFillClock &clock = frameFillClock();
    const auto budget = std::chrono::nanoseconds(kMakeBudgetNs);
    if (budgeted)
        (void)clock.start();
    // The cells' accessibility is reached through a QML context, the grid's.
    QQmlContext *context = qmlContext(m_grid);
    const int total = m_model->rowCount();
    // The heading and one body row come whatever the frame has spent: the
    // rows still to come hold the room of the body rows made so far.
    const int leastMade = std::min(total, 2 * columns);
    bool first = true;
    while (count() < total && (!budgeted || first || count() < leastMade || clock.spent() < budget)) {
        first = false;
        // A row at a time: the grid lays out whole rows.
        const int end = std::min(total, (count() / columns + 1) * columns);
        for (int i = count(); i < end; ++i) {
            auto *cell = new TableCell;
            if (context)
                QQmlEngine::setContextForObject(cell, context);
            static_cast<QQmlParserStatus *>(cell)->classBegin();
            cell->setContext(m_context);
            cell->setBlockStyle(m_blockStyle);
            show(*cell, i, {});
            cell->setParent(m_grid);
            cell->setParentItem(m_grid);
            static_cast<QQmlParserStatus *>(cell)->componentComplete();
            m_cells.emplace_back(cell);
        }
    }
    followFrames(pending() > 0);
    tellGrid();
}

void TableCells::followFrames(bool wanted)
{
    QQuickWindow *w = wanted && m_grid ? m_grid->window() : nullptr;
    if (bool(m_frameConnection) != bool(w)) {
        QObject::disconnect(m_frameConnection);
        m_frameConnection = w ? connect(w, &QQuickWindow::afterAnimating, this, &TableCells::makeMore)
                              : QMetaObject::Connection();
    }
    // The rest are made at the next frame, which nothing else may ask for.
    if (w)
        w->update();
}

void TableCells::tellGrid()
{
    if (auto *grid = qobject_cast<TableGrid *>(m_grid.data()))
        grid->setCellsToCome(pending());
}

void TableCells::removeFrom(int first)
{
    if (first >= count())
        return;
    for (size_t i = m_cells.size(); i > size_t(first); --i)
        delete m_cells[i - 1].data();
    m_cells.resize(size_t(first));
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
