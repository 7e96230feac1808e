/*
 * Serves rows of plain values to a view, with the position of a role's name deciding which value
 * it reads. roleNames() and data() must use the same offset.
 */
#include "KeyedRowModel.h"

namespace nemba {

KeyedRowModel::KeyedRowModel(QByteArrayList roleNames, QObject *parent)
    : KeyedListModel(parent)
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
    // With Qt::UserRole + 2 the column is 1, the second value; built-in roles such as
    // Qt::DisplayRole come out negative and give an invalid QVariant.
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
    applyKeyedRows(m_rows, rows, [](const KeyedRow &row) { return row.id; });
    // Swapping one id for another keeps the count, so only the row signals tell of it.
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace nemba
