/*
 * Presents the finished sidebar rows to QML as a flat list, translating each row's fields into
 * named roles. New lists arrive through setRows, which leaves the comparison with the current rows
 * to the keyed base model; nothing here decides what a row contains. Enumerations go out as
 * strings and missing optionals as empty strings, so a delegate needs no C++ types.
 */
#include "SidebarRowModel.h"

#include <QHash>

namespace nemba {

namespace {

// These strings are what a delegate reads from the kind role, so renaming one changes the model's
// interface. The switch has no default, which lets a compiler warn when a new kind is left out.
QString kindName(SidebarRow::Kind kind)
{
    switch (kind) {
    case SidebarRow::Kind::routines:
        return QStringLiteral("routines");
    case SidebarRow::Kind::header:
        return QStringLiteral("header");
    case SidebarRow::Kind::chat:
        return QStringLiteral("chat");
    case SidebarRow::Kind::bot:
        return QStringLiteral("bot");
    case SidebarRow::Kind::showMore:
        return QStringLiteral("showMore");
    case SidebarRow::Kind::showLess:
        return QStringLiteral("showLess");
    }
    return {};
}

QString indicatorName(SidebarRow::Indicator indicator)
{
    switch (indicator) {
    case SidebarRow::Indicator::none:
        return QString();
    case SidebarRow::Indicator::spinner:
        return QStringLiteral("spinner");
    case SidebarRow::Indicator::unread:
        return QStringLiteral("unread");
    case SidebarRow::Indicator::draft:
        return QStringLiteral("draft");
    case SidebarRow::Indicator::statusDot:
        return QStringLiteral("statusDot");
    case SidebarRow::Indicator::warningDot:
        return QStringLiteral("warningDot");
    }
    return {};
}

} // namespace

SidebarRowModel::SidebarRowModel(QObject *parent)
    : KeyedListModel(parent)
{
}

int SidebarRowModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has rows only under the invalid root index; a row reports no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SidebarRowModel::data(const QModelIndex &index, int role) const
{
    // The index must be a valid top-level one, as it is used for the lookup without another check.
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    const SidebarRow &row = m_rows.at(index.row());
    switch (role) {
    case KindRole:
        return kindName(row.kind);
    case KeyRole:
        return row.key;
    case SectionRole:
        // A row outside any group and one with an empty id look the same to the view.
        return row.section ? row.section->rawValue : QString();
    case TitleRole:
    case Qt::DisplayRole:
        return row.title;
    case IsCurrentRole:
        return row.isCurrent;
    case IndicatorRole:
        return indicatorName(row.indicator);
    case ChatIDRole:
        return row.chatID;
    case IndentedRole:
        return row.indented;
    case HostLabelRole:
        return row.hostLabel.value_or(QString());
    case BadgeRole:
        return row.badge;
    case HasChatsRole:
        return row.hasChats;
    case IsCollapsedRole:
        return row.isCollapsed;
    case StatusTextRole:
        return row.statusText;
    case AccessibleNameRole:
        return row.accessibleName;
    case AccessibleValueRole:
        return row.accessibleValue;
    default:
        return {};
    }
}

QHash<int, QByteArray> SidebarRowModel::roleNames() const
{
    // Delegates can use only the roles named here. The map replaces the base class's one, so
    // Qt::DisplayRole works through data() but has no name in QML.
    return {
        {KindRole, "kind"},
        {KeyRole, "key"},
        {SectionRole, "section"},
        {TitleRole, "title"},
        {IsCurrentRole, "isCurrent"},
        {IndicatorRole, "indicator"},
        {ChatIDRole, "chatID"},
        {IndentedRole, "indented"},
        {HostLabelRole, "hostLabel"},
        {BadgeRole, "badge"},
        {HasChatsRole, "hasChats"},
        {IsCollapsedRole, "isCollapsed"},
        {StatusTextRole, "statusText"},
        {AccessibleNameRole, "accessibleName"},
        {AccessibleValueRole, "accessibleValue"},
    };
}

void SidebarRowModel::setRows(QList<SidebarRow> next)
{
    // Rows are matched by key, so each key must be unique within a list and stay the same between
    // rebuilds; a row whose key changes counts as a different row.
    applyKeyedRows(m_rows, std::move(next), [](const SidebarRow &row) { return row.key; });
}

} // namespace nemba
