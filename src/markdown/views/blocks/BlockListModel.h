#pragma once

#include "RenderableBlocks.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace nemba {

// The blocks of one document, keyed by block id: an equal block is left
// alone, a changed one gets dataChanged and keeps its delegate, and a block
// whose id or kind changed is removed and inserted (a fresh delegate).
// It may show only a run of the blocks (a long document made over several
// frames): rows are still compared by their place in the whole document.
// Rows before the first block the new document does not share with the
// last one are not looked at: a growing document costs its new part.
class BlockListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the document view")

public:
    enum Role { BlockIdRole = Qt::UserRole + 1, KindRole, ContentsRole, BlockRole, QuoteRole };

    // A quote's tree for its view: {text} for a text item, {children} for a
    // level; at most kMarkdownNestingLimit levels, the text of deeper ones in the last.
    [[nodiscard]] static QVariantMap quoteTree(const BlockQuoteType &quote);

    explicit BlockListModel(QObject *parent = nullptr);

    // "paragraph", "heading", "latex", "orderedList", ... by case.
    [[nodiscard]] static QString kindName(const MarkdownRenderable &block);
    // About how many paragraphs' worth of work making the block's views
    // takes: a list weighs its items, highlighted code a line in four, a table
    // a cell in three.
    [[nodiscard]] static size_t viewWeight(const MarkdownRenderable &block);

    void setBlocks(const RenderableBlocks &blocks) { setBlocks(blocks, 0, blocks.size()); }
    // Shows blocks [first, last) of `blocks`.
    void setBlocks(const RenderableBlocks &blocks, size_t first, size_t last);
    // Shows more of the same blocks: [first, last) of `blocks`, whose run
    // shown now is unchanged, so only the rows before and after it are new.
    void extend(const RenderableBlocks &blocks, size_t first, size_t last);
    // The blocks shown, from firstShown() on.
    [[nodiscard]] const std::vector<MarkdownRenderable> &blocks() const { return m_blocks; }
    [[nodiscard]] size_t firstShown() const { return m_first; }
    // How many shown rows the last setBlocks() compared with their new blocks.
    [[nodiscard]] size_t lastRowsCompared() const { return m_lastRowsCompared; }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    // Inserts the rows of [first, last) before and after the shown run.
    void insertAround(const RenderableBlocks &blocks, size_t first, size_t last);
    std::vector<MarkdownRenderable> m_blocks;
    size_t m_first = 0;
    // The blocks the rows were last taken from.
    RenderableBlocks m_source;
    size_t m_lastRowsCompared = 0;
};

} // namespace nemba
