#pragma once

#include "SidebarRows.h"

#include "KeyedListModel.h"
#include <QtQml/qqmlregistration.h>

namespace nemba {

// The sidebar's list as a model. Rows are diffed by key: an unchanged row
// stays untouched, a changed one reports `dataChanged`, so delegates keep
// their hover and menus.
class SidebarRowModel : public KeyedListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the sidebar")

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        KeyRole,
        SectionRole,
        TitleRole,
        IsCurrentRole,
        IndicatorRole,
        ChatIDRole,
        IndentedRole,
        HostLabelRole,
        BadgeRole,
        HasChatsRole,
        IsCollapsedRole,
        StatusTextRole,
        AccessibleNameRole,
        AccessibleValueRole,
    };

    explicit SidebarRowModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<SidebarRow> &rows() const { return m_rows; }
    void setRows(QList<SidebarRow> rows);

private:
    QList<SidebarRow> m_rows;
};

} // namespace nemba
