#pragma once

#include "KeyedListModel.h"

#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QVariantList>

namespace nemba {

// One row of a KeyedRowModel: its identity and one value per role, in role order.
struct KeyedRow
{
    QString id;
    QVariantList values;

    friend bool operator==(const KeyedRow &, const KeyedRow &) = default;
};

// A list whose rows are replaced as a whole and applied as a diff by id (see
// KeyedListModel): a row with the same id and value is left alone, a changed
// value is reported with dataChanged for the roles that changed, an id that
// is gone is removed and a new id inserted. Delegates keep their state.
class KeyedRowModel : public KeyedListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // Roles are Qt::UserRole + 1 onwards, named in this order.
    explicit KeyedRowModel(QByteArrayList roleNames, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(m_rows.size()); }
    [[nodiscard]] const QList<KeyedRow> &rows() const { return m_rows; }
    // Ids must be unique within `rows`.
    void setRows(const QList<KeyedRow> &rows);

Q_SIGNALS:
    void countChanged();

private:
    QByteArrayList m_roleNames;
    QList<KeyedRow> m_rows;
};

} // namespace nemba
