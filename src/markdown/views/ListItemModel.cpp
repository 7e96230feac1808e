/*
 * Maps one list block to rows, and computes markers, sizes and labels on demand in data() from the
 * stored items and the list's shape. setBlockVariant unwraps the block and hands its items to
 * setItems, which matches them to existing rows by position, and fillBlocks splits an item's
 * children between the row's two block models. Since derived values are not cached, a view learns
 * of a change only through the roles named in dataChanged. blockChanged comes last, when rows,
 * order and level already agree.
 */
#include "ListItemModel.h"

#include "BlockStyle.h"
#include "Citations.h"
#include "LocalizedTexts.h"
#include "MarkdownViewValues.h"

#include <QQmlEngine>

namespace nemba {

ListItemModel::ListItemModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ListItemModel::~ListItemModel() = default;

void ListItemModel::setBlockVariant(const QVariant &value)
{
    // Setting an equal block again leaves the rows alone and sends no signal.
    if (value == m_block)
        return;
    m_block = value;
    // A variant of another type converts to a default RenderableValue without a renderable, which
    // takes the clearing branch below.
    const auto renderable = value.value<RenderableValue>().renderable;
    if (renderable) {
        if (const auto *list = renderable->as<MarkdownRenderable::OrderedList>())
            setItems(list->items, true, 0);
        else if (const auto *bullets = renderable->as<MarkdownRenderable::UnorderedList>())
            setItems(bullets->items, false, bullets->nestedLevel);
        else
            setItems({}, m_ordered, m_nestedLevel);
    } else {
        // No block removes the rows but keeps the last order and level.
        setItems({}, m_ordered, m_nestedLevel);
    }
    Q_EMIT blockChanged();
}

// Three children give one block in `first` and two in `rest`; an item without children empties
// both models. It reads row.item, so the item must be stored before the call.
void ListItemModel::fillBlocks(Row &row)
{
    const auto &children = row.item.children;
    // The min keeps the range inside an empty vector.
    const RenderableBlocks first(children.begin(), children.begin() + std::min<qsizetype>(1, qsizetype(children.size())));
    RenderableBlocks rest;
    if (children.size() > 1)
        rest.append(children.begin() + 1, children.end());
    row.first->setBlocks(first);
    row.rest->setBlocks(rest);
}

// Works in three steps: drop surplus rows, compare the rest in place, append new ones. Matching is
// by index, so an item put in at the front rewrites the rows after it, while one appended at the
// end leaves their blocks untouched.
void ListItemModel::setItems(const std::vector<MarkdownListItem> &items, bool ordered, int nestedLevel)
{
    // Markers, labels and sizes depend on the list's shape, so a new shape
    // refreshes every row.
    const bool shapeChanged = ordered != m_ordered || nestedLevel != m_nestedLevel || items.size() != m_rows.size();
    // Set before the first row signal, because views answer it by calling data(), which reads both
    // members.
    m_ordered = ordered;
    m_nestedLevel = nestedLevel;
    if (m_rows.size() > items.size()) {
        // Qt takes an inclusive last row: going from 5 rows to 3 removes rows 3 to 4. Afterwards
        // there are no more rows than items, so items[i] below stays in range.
        beginRemoveRows({}, int(items.size()), int(m_rows.size()) - 1);
        m_rows.erase(m_rows.begin() + qsizetype(items.size()), m_rows.end());
        endRemoveRows();
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        // An equal item keeps its block models. Growing from 2 to 3 items still refreshes its
        // label, which includes the count.
        if (row.item == items[i]) {
            if (shapeChanged)
                Q_EMIT dataChanged(index(int(i)), index(int(i)), {MarkerRole, MarkerSizeRole, AccessibleLabelRole});
            continue;
        }
        row.item = items[i];
        fillBlocks(row);
        // The two block roles are left out because the row keeps the same model objects; their
        // contents were updated in place.
        Q_EMIT dataChanged(index(int(i)), index(int(i)),
                           {MarkerRole, MarkerSizeRole, HasRestRole, AccessibleLabelRole, FirstLineCenterRole, FirstNestsRole});
    }
    if (items.size() > m_rows.size()) {
        beginInsertRows({}, int(m_rows.size()), int(items.size()) - 1);
        for (size_t i = m_rows.size(); i < items.size(); ++i) {
            Row row{items[i], std::make_unique<BlockListModel>(), std::make_unique<BlockListModel>()};
            // The row's unique_ptr owns this parentless model, so the QML engine must not garbage
            // collect it once data() has handed it out.
            QQmlEngine::setObjectOwnership(row.first.get(), QQmlEngine::CppOwnership);
            QQmlEngine::setObjectOwnership(row.rest.get(), QQmlEngine::CppOwnership);
            fillBlocks(row);
            // Growing the vector moves the rows, but the block models live on the heap, so
            // pointers already given to QML stay valid.
            m_rows.push_back(std::move(row));
        }
        endInsertRows();
    }
}

// Order wins over a check box: an ordered item at index 2 gets "3." even if it has one.
QString ListItemModel::marker(const MarkdownListItem &item, int index, bool ordered, int nestedLevel)
{
    // The Markdown's own start number is not used: lists count from 1.
    if (ordered)
        return QString::number(index + 1) + QLatin1Char('.');
    if (item.checkbox)
        return *item.checkbox == MarkdownListItem::Checkbox::checked ? QStringLiteral("checkmark.square.fill")
                                                                     : QStringLiteral("square");
    // Levels 0 and 2 get the filled circle, level 1 the hollow one.
    return nestedLevel % 2 == 0 ? QStringLiteral("circle.fill") : QStringLiteral("circle");
}

QString ListItemModel::accessibleLabel(const MarkdownListItem &item, int index, int count, bool ordered)
{
    if (item.children.empty())
        return {};
    const auto *paragraph = item.children.front().as<MarkdownRenderable::Paragraph>();
    if (!paragraph)
        return {};
    // The index counts from 0 and the spoken position from 1, so the first of three items passes 3
    // and 1.
    QString label = markdownText::listItemAccessibilityLabel(count, index + 1, paragraph->content.string());
    // The check state is read out only where marker() shows a check box, which is in unordered
    // lists.
    if (!ordered && item.checkbox) {
        label += QStringLiteral(", ")
            + (*item.checkbox == MarkdownListItem::Checkbox::checked ? markdownText::taskListItemChecked()
                                                                     : markdownText::taskListItemUnchecked());
    }
    return label;
}

// Tries the citation pill's font if the text starts with one, then the first character's own font,
// then the first run that has a font, and last the system font.
double ListItemModel::firstLineCenter(const AttributedText &paragraph)
{
    std::optional<FontDescription> font;
    if (!paragraph.isEmpty()) {
        const TextAttributes first = paragraph.attributesAt(0);
        if (first.attachment) {
            if (const auto pill = InlineCitationAttachment::from(*first.attachment))
                font = pill->style().font;
        }
        if (!font)
            font = first.font;
    }
    // Having a font ends the loop, so it does not run when the first character already supplied
    // one.
    for (auto run = paragraph.runs().begin(); !font && run != paragraph.runs().end(); ++run)
        font = run->attributes().font;
    // The qualifier is needed: the plain name would find this static member instead of the
    // namespace's function.
    return nemba::firstLineCenter(font.value_or(FontDescription::systemFont(17)).toQFont());
}

int ListItemModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which is a row, has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ListItemModel::data(const QModelIndex &index, int role) const
{
    // The row lookup below has no range check of its own and relies on a valid top-level index.
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case MarkerRole:
        return marker(row.item, index.row(), m_ordered, m_nestedLevel);
    case MarkerSizeRole:
        // In an unordered list a check box is 12 wide and a bullet 4.
        return m_ordered ? 0.0 : row.item.checkbox ? 12.0 : 4.0;
    case FirstBlocksRole:
        return QVariant::fromValue<QObject *>(row.first.get());
    case RestBlocksRole:
        return QVariant::fromValue<QObject *>(row.rest.get());
    case HasRestRole:
        return row.item.children.size() > 1;
    case AccessibleLabelRole:
        return accessibleLabel(row.item, index.row(), int(m_rows.size()), m_ordered);
    case FirstLineCenterRole:
        if (!row.item.children.empty()) {
            if (const auto *paragraph = row.item.children.front().as<MarkdownRenderable::Paragraph>())
                return firstLineCenter(paragraph->content);
        }
        return -1.0;
    case FirstNestsRole:
        if (row.item.children.empty())
            return false;
        return row.item.children.front().as<MarkdownRenderable::OrderedList>() != nullptr
            || row.item.children.front().as<MarkdownRenderable::UnorderedList>() != nullptr
            || row.item.children.front().as<MarkdownRenderable::BlockQuote>() != nullptr;
    case KindRole:
        return QStringLiteral("item");
    case IndexRole:
        return index.row();
    default:
        return {};
    }
}

QHash<int, QByteArray> ListItemModel::roleNames() const
{
    return {{MarkerRole, "marker"},
            {MarkerSizeRole, "markerSize"},
            {FirstBlocksRole, "firstBlocks"},
            {RestBlocksRole, "restBlocks"},
            {HasRestRole, "hasRest"},
            {AccessibleLabelRole, "accessibleLabel"},
            {FirstLineCenterRole, "firstLineCenter"},
            {KindRole, "kind"},
            {IndexRole, "index"},
            {FirstNestsRole, "firstNests"}};
}

} // namespace nemba
