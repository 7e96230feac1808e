/*
 * Keeps a Qt list model in step with one run of a document's blocks, using the fewest row changes
 * that its place-by-place comparison allows. setBlocks() trims the shown run to the wanted range,
 * compares the rows that are left with the new blocks, then has insertAround() add what is missing
 * at both ends; extend() goes straight to that last step when the shown rows are known to hold.
 * Row i is block m_first + i of the document, so m_first and m_blocks must change together. The
 * remaining functions derive names, weights and quote trees from single blocks.
 */
#include "BlockListModel.h"

#include "MarkdownNesting.h"
#include "MarkdownViewValues.h"

#include <algorithm>
#include <iterator>
#include <variant>

namespace nemba {

BlockListModel::BlockListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

QString BlockListModel::kindName(const MarkdownRenderable &block)
{
    // Indexed by the variant's active alternative, so the order here must follow the order of the
    // alternatives in Value.
    static const char *const names[] = {"paragraph", "latex",         "heading", "orderedList", "unorderedList",
                                        "codeBlock", "table",         "thematicBreak", "blockQuote", "image"};
    // Catches an alternative added without a name, but not two that swapped places.
    static_assert(std::size(names) == std::variant_size_v<MarkdownRenderable::Value>);
    return QString::fromLatin1(names[block.value().index()]);
}

namespace {

// Counts the text items at any depth; a level without children still weighs 1.
size_t quoteWeight(const BlockQuoteType &quote)
{
    const auto *children = std::get_if<std::vector<BlockQuoteType>>(&quote.value);
    if (!children)
        return 1;
    size_t weight = 0;
    for (const BlockQuoteType &child : *children)
        weight += quoteWeight(child);
    return std::max<size_t>(weight, 1);
}

// An item weighs the sum of its children, at least 1. Items with two paragraphs, none and one give
// 2 + 1 + 1 = 4.
size_t itemsWeight(const std::vector<MarkdownListItem> &items)
{
    size_t weight = 0;
    for (const MarkdownListItem &item : items) {
        size_t children = 0;
        for (const MarkdownRenderable &child : item.children)
            children += BlockListModel::viewWeight(child);
        weight += std::max<size_t>(children, 1);
    }
    return std::max<size_t>(weight, 1);
}

} // namespace

size_t BlockListModel::viewWeight(const MarkdownRenderable &block)
{
    if (const auto *list = block.as<MarkdownRenderable::UnorderedList>())
        return itemsWeight(list->items);
    if (const auto *list = block.as<MarkdownRenderable::OrderedList>())
        return itemsWeight(list->items);
    // Whole-number division: code with 9 line breaks weighs 1 + 9 / 4 = 3.
    if (const auto *code = block.as<MarkdownRenderable::CodeBlock>())
        return 1 + size_t(code->code.count(QLatin1Char('\n'))) / 4;
    // The header row counts as one more row, and the product is taken before the division: 5 rows
    // of 3 columns weigh 1 + 6 * 3 / 3 = 7.
    if (const auto *table = block.as<MarkdownRenderable::Table>())
        return 1 + (size_t(table->rows.size()) + 1) * table->headers.size() / 3;
    if (const auto *quote = block.as<MarkdownRenderable::BlockQuote>())
        return quoteWeight(quote->item.quoteType);
    return 1;
}

void BlockListModel::setBlocks(const RenderableBlocks &blocks, size_t first, size_t last)
{
    // `last` is clamped before `first`, which leaves first <= last <= size whatever was asked for;
    // the subtractions below rely on it.
    last = std::min(last, size_t(blocks.size()));
    first = std::min(first, last);
    // Rows outside the new run go first; a run that does not meet the shown one replaces it.
    const size_t shownEnd = m_first + m_blocks.size();
    // With [10, 20) shown, asking for [20, 30) only touches it and so replaces it. The emptied
    // model takes `first` as its start, and insertAround() then appends the whole run.
    if (m_blocks.empty() || first >= shownEnd || last <= m_first) {
        if (!m_blocks.empty()) {
            beginRemoveRows({}, 0, int(m_blocks.size()) - 1);
            m_blocks.clear();
            endRemoveRows();
        }
        m_first = first;
    }
    // With [10, 20) shown and `last` 15, `keep` is 5 and rows 5 to 9 go. After this every row left
    // has a counterpart in `blocks`, which the comparison below indexes without a check.
    if (m_first + m_blocks.size() > last) {
        const size_t keep = last - m_first;
        beginRemoveRows({}, int(keep), int(m_blocks.size()) - 1);
        m_blocks.erase(m_blocks.begin() + qsizetype(keep), m_blocks.end());
        endRemoveRows();
    }
    if (m_first < first) {
        const size_t drop = first - m_first;
        beginRemoveRows({}, 0, int(drop) - 1);
        m_blocks.erase(m_blocks.begin(), m_blocks.begin() + qsizetype(drop));
        m_first = first;
        endRemoveRows();
    }

    // Ids are positions, so rows are compared in place; those the source
    // shares with the last one hold the same blocks already.
    const size_t shared = size_t(sharedBlocks(m_source, blocks));
    m_source = blocks;
    m_lastRowsCompared = 0;
    for (size_t i = shared > m_first ? shared - m_first : 0; i < m_blocks.size(); ++i) {
        ++m_lastRowsCompared;
        MarkdownRenderable &current = m_blocks[i];
        const MarkdownRenderable &next = blocks[m_first + i];
        const int row = int(i);
        if (current.id() == next.id() && current.value().index() == next.value().index()) {
            const bool same = current == next;
            // Equal blocks are taken too: the next comparison is then of one pointer.
            current = next;
            if (!same)
                Q_EMIT dataChanged(index(row), index(row), {ContentsRole, BlockRole, QuoteRole});
        } else {
            // One row out and one in leaves the count as it was, so the later rows keep their
            // places in this loop.
            beginRemoveRows({}, row, row);
            m_blocks.erase(m_blocks.begin() + row);
            endRemoveRows();
            beginInsertRows({}, row, row);
            m_blocks.insert(m_blocks.begin() + row, next);
            endInsertRows();
        }
    }
    insertAround(blocks, first, last);
}

void BlockListModel::extend(const RenderableBlocks &blocks, size_t first, size_t last)
{
    // The short way needs a shown run that lies wholly inside the new one, and a range within
    // `blocks`; anything else takes the full comparison, which also clamps.
    if (m_blocks.empty() || first > m_first || last < m_first + m_blocks.size() || last > size_t(blocks.size())) {
        setBlocks(blocks, first, last);
    } else {
        // The next setBlocks() measures its shared start against this, so it has to be the list
        // the new rows come from.
        m_source = blocks;
        insertAround(blocks, first, last);
    }
}

// Expects the shown run to lie within [first, last), or no rows at all with m_first equal to
// `first`.
void BlockListModel::insertAround(const RenderableBlocks &blocks, size_t first, size_t last)
{
    if (first < m_first) {
        beginInsertRows({}, 0, int(m_first - first) - 1);
        m_blocks.insert(m_blocks.begin(), blocks.begin() + qsizetype(first), blocks.begin() + qsizetype(m_first));
        m_first = first;
        endInsertRows();
    }
    // Inserting in front does not move this end: m_first falls by as many as the rows grow.
    const size_t shownLast = m_first + m_blocks.size();
    if (last > shownLast) {
        beginInsertRows({}, int(m_blocks.size()), int(m_blocks.size() + (last - shownLast)) - 1);
        m_blocks.insert(m_blocks.end(), blocks.begin() + qsizetype(shownLast), blocks.begin() + qsizetype(last));
        endInsertRows();
    }
}

namespace {

// The text items of a quote's levels in order, through any depth, without recursion.
void appendFlattenedQuoteTree(const std::vector<BlockQuoteType> &levels, QVariantList &out)
{
    // Each entry is a level and the index of its next child, so a level resumes where it stopped
    // once a nested one is done.
    std::vector<std::pair<const std::vector<BlockQuoteType> *, size_t>> open{{&levels, 0}};
    while (!open.empty()) {
        auto &[children, next] = open.back();
        if (next == children->size()) {
            open.pop_back();
            continue;
        }
        // The index advances before a nested level is pushed, since the push may move the entries
        // and leave `next` dangling.
        const BlockQuoteType &child = (*children)[next++];
        if (const auto *text = std::get_if<QString>(&child.value))
            out.append(QVariantMap{{QStringLiteral("text"), *text}});
        else
            open.emplace_back(&std::get<std::vector<BlockQuoteType>>(child.value), 0);
    }
}

QVariantMap quoteTreeLevel(const BlockQuoteType &quote, int level)
{
    if (const auto *text = std::get_if<QString>(&quote.value))
        return {{QStringLiteral("text"), *text}};
    QVariantList children;
    for (const BlockQuoteType &child : std::get<std::vector<BlockQuoteType>>(quote.value)) {
        // The root is level 1. Were the limit 2, a quote inside the root would still get its own
        // level, and one inside that would be flattened into it.
        const auto *nested = std::get_if<std::vector<BlockQuoteType>>(&child.value);
        // The views nest one item per level: deeper levels join the last one drawn.
        if (nested && level >= kMarkdownNestingLimit)
            appendFlattenedQuoteTree(*nested, children);
        else
            children.append(quoteTreeLevel(child, level + 1));
    }
    return {{QStringLiteral("children"), children}};
}

} // namespace

QVariantMap BlockListModel::quoteTree(const BlockQuoteType &quote)
{
    return quoteTreeLevel(quote, 1);
}

int BlockListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_blocks.size());
}

QVariant BlockListModel::data(const QModelIndex &index, int role) const
{
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    const MarkdownRenderable &block = m_blocks[size_t(index.row())];
    switch (role) {
    case BlockIdRole:
        return block.id();
    case KindRole:
        return kindName(block);
    case ContentsRole:
        if (const auto *paragraph = block.as<MarkdownRenderable::Paragraph>())
            return QVariant::fromValue(paragraph->content);
        if (const auto *heading = block.as<MarkdownRenderable::Heading>())
            return QVariant::fromValue(heading->content);
        // Kinds without text of their own give an empty value of the same type, so the role's type
        // does not vary by row.
        return QVariant::fromValue(AttributedText());
    case BlockRole:
        return QVariant::fromValue(RenderableValue{block});
    case QuoteRole:
        if (const auto *quote = block.as<MarkdownRenderable::BlockQuote>())
            return quoteTree(quote->item.quoteType);
        return {};
    default:
        return {};
    }
}

QHash<int, QByteArray> BlockListModel::roleNames() const
{
    return {{BlockIdRole, "blockId"}, {KindRole, "kind"}, {ContentsRole, "contents"}, {BlockRole, "block"}, {QuoteRole, "quote"}};
}

} // namespace nemba
