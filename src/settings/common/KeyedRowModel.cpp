#include "KeyedRowModel.h"

#include <QSet>

namespace nemba {

KeyedRowModel::KeyedRowModel(QByteArrayList roleNames, QObject *parent)
    : QAbstractListModel(parent)
    , m_roleNames(std::move(roleNames))
{
}

int KeyedRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant KeyedRowModel::data(const QModelIndex &index, int role) const
{
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    const int column = role - (Qt::UserRole + 1);
    const QVariantList &values = m_rows.at(index.row()).values;
    if (column < 0 || column >= values.size())
        return {};
    return values.at(column);
}

QHash<int, QByteArray> KeyedRowModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roleNames.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roleNames.at(i));
    return names;
}

void KeyedRowModel::setRows(const QList<KeyedRow> &rows)
{
    const int before = count();
    QSet<QString> wanted;
    for (const KeyedRow &row : rows)
        wanted.insert(row.id);
    for (int i = count() - 1; i >= 0; --i) {
        if (!wanted.contains(m_rows.at(i).id)) {
            beginRemoveRows({}, i, i);
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    for (int i = 0; i < rows.size(); ++i) {
        const KeyedRow &row = rows.at(i);
        int found = -1;
        for (int j = i; j < count(); ++j) {
            if (m_rows.at(j).id == row.id) {
                found = j;
                break;
            }
        }
        if (found < 0) {
            beginInsertRows({}, i, i);
            m_rows.insert(i, row);
            endInsertRows();
            continue;
        }
        if (found != i) {
            beginMoveRows({}, found, found, {}, i);
            m_rows.move(found, i);
            endMoveRows();
        }
        KeyedRow &current = m_rows[i];
        if (current.values == row.values)
            continue;
        QList<int> changed;
        for (int r = 0; r < std::max(current.values.size(), row.values.size()); ++r) {
            if (current.values.value(r) != row.values.value(r))
                changed.append(Qt::UserRole + 1 + r);
        }
        current.values = row.values;
        const QModelIndex at = index(i);
        Q_EMIT dataChanged(at, at, changed);
    }
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace nemba
