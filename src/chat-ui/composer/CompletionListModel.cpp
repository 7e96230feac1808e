/*
 * Serves a flat list of rows to a view and turns each new list into the removals, moves,
 * insertions and updates that lead to it. setRows is what changes m_rows; rowCount and data read
 * it back, under the role names given to QML. Every structural change sits between its begin and
 * end call, because a view must be told before and after the rows shift.
 */
#include "CompletionListModel.h"

namespace nemba {

CompletionListModel::CompletionListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int CompletionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CompletionListModel::data(const QModelIndex &index, int role) const
{
    // A valid index is a precondition here, not a case answered with an empty value.
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case TitleRole:
        return row.title;
    case HintRole:
        return row.hint;
    case SummaryRole:
        return row.summary;
    case DotRole:
        return int(row.dot);
    case AccessibleTextRole:
        return row.accessibleText;
    case KindRole:
        return row.kind;
    case CheckedRole:
        return row.checked;
    case EnabledRole:
        return row.enabled;
    case IndentedRole:
        return row.indented;
    case TooltipRole:
        return row.tooltip;
    default:
        return {};
    }
}

QHash<int, QByteArray> CompletionListModel::roleNames() const
{
    return {{IdRole, "rowId"},     {TitleRole, "title"}, {HintRole, "hint"},
            {SummaryRole, "summary"}, {DotRole, "dot"},   {AccessibleTextRole, "accessibleText"},
            {KindRole, "kind"},       {CheckedRole, "checked"}, {EnabledRole, "rowEnabled"},
            {IndentedRole, "indented"}, {TooltipRole, "tooltip"}};
}

void CompletionListModel::setRows(const QList<Row> &rows)
{
    const int before = int(m_rows.size());
    // Rows whose id is gone leave; the rest are walked in the new order: a row
    // in place is updated, one found further down is moved up, a new one inserted.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        const QString &id = m_rows.at(i).id;
        // The id alone decides which old row a new one matches, so ids are expected to be unique
        // within a list.
        if (std::none_of(rows.cbegin(), rows.cend(), [&](const Row &r) { return r.id == id; })) {
            beginRemoveRows({}, i, i);
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    // After step i, rows 0 to i match the new list. Old a, b, c against new c, a, d: b has been
    // removed, c moves from 1 to 0, a is then in place at 1, and d is inserted at 2.
    for (int i = 0; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        int found = -1;
        for (int j = i; j < m_rows.size(); ++j) {
            if (m_rows.at(j).id == row.id) {
                found = j;
                break;
            }
        }
        if (found == i) {
            if (!(m_rows.at(i) == row)) {
                m_rows[i] = row;
                Q_EMIT dataChanged(index(i), index(i));
            }
        } else if (found > i) {
            // Rows only ever move up, so the destination given to Qt is also the final index.
            beginMoveRows({}, found, found, {}, i);
            m_rows.move(found, i);
            endMoveRows();
            // A moved row may have new content too, which the move itself doesn't announce.
            if (!(m_rows.at(i) == row)) {
                m_rows[i] = row;
                Q_EMIT dataChanged(index(i), index(i));
            }
        } else {
            beginInsertRows({}, i, i);
            m_rows.insert(i, row);
            endInsertRows();
        }
    }
    // Swapping one row for another leaves the count alone and emits nothing.
    if (m_rows.size() != before)
        Q_EMIT countChanged();
}

} // namespace nemba
