/*
 * Presents a turn's items as a flat list of tool and reasoning rows for the open card. setItems()
 * matches each new snapshot to the current rows by item id and reports removals, moves, inserts
 * and changes separately, so a view can keep the delegates of rows that stay. data() works out a
 * role's value on request from m_items, with m_attributes as the style of tool details.
 * Interaction items are dropped on the way in, so row numbers refer to m_items and not to the list
 * passed in.
 */
#include "ActivityItemsModel.h"

#include "ToolCardText.h"
#include "foundation/text/Text.h"

#include <QVariantMap>

namespace nemba {

namespace {

using Kind = DelegationTurnItem::Kind;

QVariantList subagentEntries(const BackendToolEvent &tool)
{
    QVariantList entries;
    entries.reserve(tool.subagents.size());
    for (const BackendSubagent &subagent : tool.subagents) {
        entries.append(QVariantMap{
            {QStringLiteral("id"), subagent.id},
            {QStringLiteral("name"), toolCardText::subagentDisplayName(subagent)},
            {QStringLiteral("detail"), subagent.detail},
            {QStringLiteral("status"), rawValue(subagent.status)},
        });
    }
    return entries;
}

// The closed row shows the text's start on one elided line. The first few
// thousand characters fill any row, so a text that keeps growing neither
// re-reads nor re-lays out more than those.
constexpr qsizetype kLineSourceCharacters = 2048;

// The text a reasoning row shows: trimmed at both ends.
QString reasoningText(const DelegationTurnItem &item)
{
    return item.text() ? item.text()->content.trimmed() : QString();
}

QString reasoningLine(const DelegationTurnItem &item)
{
    // Trimming and cutting work on a view, so at most 2048 characters are copied and converted,
    // however long the text is.
    QStringView text = item.text() ? QStringView(item.text()->content).trimmed() : QStringView();
    const bool cut = text.size() > kLineSourceCharacters;
    if (cut) {
        text = text.first(kLineSourceCharacters);
        // The cut can fall inside a surrogate pair: a high half left at the end is dropped,
        // leaving 2047 characters. A cut text is never empty here, so back() is valid.
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    QString line = toolCardText::inlinePlainText(toolCardText::spacedReasoningText(text.toString()))
                       .replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (cut)
        line.append(QChar(0x2026));
    return line;
}

// The roles that differ between two states of one row; empty for all.
QList<int> changedRoles(const DelegationTurnItem &before, const DelegationTurnItem &after)
{
    // An empty role list tells views that every role may have changed, which is the answer when
    // either state has no text.
    if (!before.text() || !after.text())
        return {};
    QList<int> roles{ActivityItemsModel::ReasoningRole};
    // A text that grows at its end from 3000 to 3100 characters keeps its first 2048, so the
    // closed line is the same and only the full text is reported.
    if (reasoningLine(before) != reasoningLine(after))
        roles.append(ActivityItemsModel::ReasoningLineRole);
    return roles;
}

} // namespace

ActivityItemsModel::ActivityItemsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int ActivityItemsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QHash<int, QByteArray> ActivityItemsModel::roleNames() const
{
    return {
        {ItemIdRole, "itemId"},
        {KindRole, "kind"},
        {TitleRole, "title"},
        {SymbolRole, "symbol"},
        {StatusRole, "status"},
        {IsActiveRole, "isActive"},
        {PreviewLineRole, "previewLine"},
        {PreviewBlockRole, "previewBlock"},
        {ShowsPreviewBlockRole, "showsPreviewBlock"},
        {DetailsRole, "details"},
        {ShowsDetailsRole, "showsDetails"},
        {SubagentSummaryRole, "subagentSummary"},
        {SubagentsRole, "subagents"},
        {ReasoningLineRole, "reasoningLine"},
        {ReasoningRole, "reasoning"},
    };
}

QVariant ActivityItemsModel::data(const QModelIndex &index, int role) const
{
    // Callers must pass a valid index of this model; the lookup in m_items relies on it.
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    const DelegationTurnItem &item = m_items.at(index.row());
    const BackendToolEvent *tool = item.toolEvent();
    switch (role) {
    case ItemIdRole:
        return item.id();
    case KindRole:
        return tool ? QStringLiteral("tool") : QStringLiteral("reasoning");
    default:
        break;
    }
    // In both switches, a role that belongs to the other kind of row gives an invalid QVariant.
    if (tool) {
        switch (role) {
        case TitleRole:
            return tool->displayTitle();
        case SymbolRole:
            return toolCardText::symbolName(*tool);
        case StatusRole:
            return rawValue(tool->status);
        case IsActiveRole:
            return tool->isActive();
        case PreviewLineRole:
            return isBlank(tool->preview) ? QString() : toolCardText::toolPreviewLine(tool->preview);
        case PreviewBlockRole:
            return toolCardText::inlinePlainText(toolCardText::unescapedToolText(tool->preview));
        case ShowsPreviewBlockRole:
            return toolCardText::showsPreviewBlock(*tool);
        case DetailsRole:
            return QVariant::fromValue(
                toolCardText::inlineMarkdown(toolCardText::unescapedToolText(tool->details), m_attributes));
        case ShowsDetailsRole:
            return !isBlank(tool->details);
        case SubagentSummaryRole:
            return toolCardText::subagentSummary(*tool);
        case SubagentsRole:
            return subagentEntries(*tool);
        default:
            return {};
        }
    }
    switch (role) {
    case ReasoningLineRole:
        return reasoningLine(item);
    case ReasoningRole:
        return reasoningText(item);
    default:
        return {};
    }
}

// Given ids that are unique within a turn, m_items ends up equal to the filtered source. With rows
// A, B, C and a source of C, A, D: B is removed, C moves from row 1 to 0, A matches, and D is
// inserted at row 2.
void ActivityItemsModel::setItems(const DelegationTurnItems &source)
{
    DelegationTurnItems next;
    next.reserve(source.size());
    for (const DelegationTurnItem &item : source) {
        if (item.kind() != Kind::interaction)
            next.append(item);
    }
    if (next == m_items)
        return;

    QSet<QString> nextIDs;
    for (const DelegationTurnItem &item : next)
        nextIDs.insert(item.id());
    // Goes backwards, so a removal does not shift the rows still to be checked.
    for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
        if (!nextIDs.contains(m_items.at(i).id())) {
            beginRemoveRows({}, int(i), int(i));
            m_items.removeAt(i);
            endRemoveRows();
        }
    }
    // Before each step, rows 0 to i - 1 already match `next`, so the search for a displaced id can
    // start at i + 1.
    for (qsizetype i = 0; i < next.size(); ++i) {
        const QString id = next.at(i).id();
        if (i < m_items.size() && m_items.at(i).id() == id) {
            if (!(m_items.at(i) == next.at(i))) {
                // Compared before the row is overwritten, because the old state is gone
                // afterwards.
                const QList<int> roles = changedRoles(m_items.at(i), next.at(i));
                m_items[i] = next.at(i);
                Q_EMIT dataChanged(index(int(i)), index(int(i)), roles);
            }
            continue;
        }
        qsizetype found = -1;
        for (qsizetype j = i + 1; j < m_items.size(); ++j) {
            if (m_items.at(j).id() == id) {
                found = j;
                break;
            }
        }
        if (found >= 0) {
            // The row moves up, so its destination is simply i. The begin and end calls must
            // enclose the change to m_items.
            beginMoveRows({}, int(found), int(found), {}, int(i));
            m_items.move(found, i);
            endMoveRows();
            if (!(m_items.at(i) == next.at(i))) {
                const QList<int> roles = changedRoles(m_items.at(i), next.at(i));
                m_items[i] = next.at(i);
                Q_EMIT dataChanged(index(int(i)), index(int(i)), roles);
            }
        } else {
            beginInsertRows({}, int(i), int(i));
            m_items.insert(i, next.at(i));
            endInsertRows();
        }
    }
}

void ActivityItemsModel::setTextAttributes(const TextAttributes &attributes)
{
    if (attributes == m_attributes)
        return;
    m_attributes = attributes;
    // Only tool details are styled with the attributes. An empty list has no first or last row to
    // name, so nothing is sent.
    if (!m_items.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_items.size()) - 1), {DetailsRole});
}

} // namespace nemba
