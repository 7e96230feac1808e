#include "TableCells.h"

#include "TableCell.h"

#include <QQmlContext>
#include <QQmlEngine>

namespace nemba {

TableCells::TableCells(QObject *parent)
    : QObject(parent)
{
}

TableCells::~TableCells()
{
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
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { append(first, last); });
        // Rows go only from the end, as they come; anything else makes the cells anew.
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
            if (last + 1 == count())
                removeFrom(first);
            else
                remake();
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
    if (m_complete && m_model && m_grid && m_model->rowCount() > 0)
        append(0, m_model->rowCount() - 1);
}

void TableCells::clear()
{
    removeFrom(0);
}

void TableCells::append(int first, int last)
{
    if (!m_complete || !m_model || !m_grid)
        return;
    // Rows only ever come at the end; anything else makes the cells anew.
    if (first != count()) {
        remake();
        return;
    }
    // The cells' accessibility is reached through a QML context, the grid's.
    QQmlContext *context = qmlContext(m_grid);
    for (int i = first; i <= last; ++i) {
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
