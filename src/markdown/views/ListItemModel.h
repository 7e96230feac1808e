#pragma once

#include "BlockListModel.h"
#include "MarkdownRenderable.h"

#include <QAbstractListModel>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace nemba {

// The items of one ordered or unordered list block, by index: an item keeps
// its row (and the views of its blocks) while a streaming list grows. Each
// row holds the item's first block, which stands beside the marker, and the
// blocks after it, each in an id-diffing block model.
class ListItemModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    // A RenderableValue holding an orderedList or unorderedList.
    Q_PROPERTY(QVariant block READ blockVariant WRITE setBlockVariant NOTIFY blockChanged)
    Q_PROPERTY(bool ordered READ isOrdered NOTIFY blockChanged)
    Q_PROPERTY(int nestedLevel READ nestedLevel NOTIFY blockChanged)

public:
    enum Role {
        MarkerRole = Qt::UserRole + 1, // "1." or a symbol name
        MarkerSizeRole,                // a symbol's side; 0 for a number
        FirstBlocksRole,
        RestBlocksRole,
        HasRestRole,
        AccessibleLabelRole,
        FirstLineCenterRole, // where the marker meets a paragraph; -1 for other blocks
        KindRole,            // "item": the view a block column makes of the row
        IndexRole,           // the item's place in the list, from 0
        FirstNestsRole,      // the first block is a list or a quote
    };

    explicit ListItemModel(QObject *parent = nullptr);

    [[nodiscard]] QVariant blockVariant() const { return m_block; }
    void setBlockVariant(const QVariant &value);
    ~ListItemModel() override;

    void setItems(const std::vector<MarkdownListItem> &items, bool ordered, int nestedLevel);
    [[nodiscard]] bool isOrdered() const { return m_ordered; }
    [[nodiscard]] int nestedLevel() const { return m_nestedLevel; }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // The marker of item `index` (0-based): "1.", ... for numbers, else the
    // bullet or check box symbol.
    [[nodiscard]] static QString marker(const MarkdownListItem &item, int index, bool ordered, int nestedLevel);
    // What assistive technologies read for an item whose first block is a
    // paragraph; empty for other items.
    [[nodiscard]] static QString accessibleLabel(const MarkdownListItem &item, int index, int count, bool ordered);
    // Where the marker meets a paragraph that starts an item: the centre of
    // its first line, by the font its first character (or the first font in
    // it) has, else the 17-pixel system font.
    [[nodiscard]] static double firstLineCenter(const AttributedText &paragraph);

Q_SIGNALS:
    void blockChanged();

private:
    struct Row
    {
        MarkdownListItem item;
        std::unique_ptr<BlockListModel> first;
        std::unique_ptr<BlockListModel> rest;
    };

    void fillBlocks(Row &row);

    QVariant m_block;
    std::vector<Row> m_rows;
    bool m_ordered = false;
    int m_nestedLevel = 0;
};

} // namespace nemba
