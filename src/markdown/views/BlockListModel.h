#pragma once

#include "MarkdownRenderable.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace nemba {

// The blocks of one document, keyed by block id: an equal block is left
// alone, a changed one gets dataChanged and keeps its delegate, and a block
// whose id or kind changed is removed and inserted (a fresh delegate).
class BlockListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the document view")

public:
    enum Role { BlockIdRole = Qt::UserRole + 1, KindRole, ContentsRole, BlockRole, QuoteRole };

    // A quote's tree for its view: {text} for a text item, {children} for a level.
    [[nodiscard]] static QVariantMap quoteTree(const BlockQuoteType &quote);

    explicit BlockListModel(QObject *parent = nullptr);

    // "paragraph", "heading", "latex", "orderedList", ... by case.
    [[nodiscard]] static QString kindName(const MarkdownRenderable &block);

    void setBlocks(const std::vector<MarkdownRenderable> &blocks);
    [[nodiscard]] const std::vector<MarkdownRenderable> &blocks() const { return m_blocks; }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<MarkdownRenderable> m_blocks;
};

} // namespace nemba
