#pragma once

#include "AttributedText.h"
#include "MarkdownContext.h"
#include "MarkdownRenderable.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <vector>

namespace nemba {

// The cells of one table block, headings first, then each body row, all by
// position, so a cell keeps its view (and its fade) while a streaming table
// grows. A body row shorter than the headings gets empty cells; cells past
// the heading count are not shown. Columns past kShownColumns show as one
// more column: each row's remaining cells as one plain text (a table of
// thousands of columns would make, lay out and paint a cell for each).
// Copy and download hand the table's Markdown to the document's controller.
class TableModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    // A RenderableValue holding a table.
    Q_PROPERTY(QVariant block READ blockVariant WRITE setBlockVariant NOTIFY blockChanged)
    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(int columnCount READ tableColumnCount NOTIFY blockChanged)
    Q_PROPERTY(int bodyRowCount READ bodyRowCount NOTIFY blockChanged)
    Q_PROPERTY(bool interactive READ isInteractive NOTIFY contextChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "heading", "text" or "attachment"
        TextRole,
        FontRole,     // for runs without a font of their own
        ContentsRole, // the cell's text; attachment cells: prepared for a paragraph view
        PositionTextRole,
        BottomEdgeRole,
        TrailingEdgeRole,
        ColumnRole,
    };

    // Columns shown as cells of their own; the rest share one.
    static constexpr int kShownColumns = 24;
    // Characters of the shared cell's text, past which it ends in an ellipsis.
    static constexpr qsizetype kFoldedCharacters = 2000;

    explicit TableModel(QObject *parent = nullptr);

    [[nodiscard]] QVariant blockVariant() const { return m_block; }
    void setBlockVariant(const QVariant &value);

    void setTable(const MarkdownRenderable::Table &table);
    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);
    // Columns shown (the shared one included). Not columnCount(): that
    // would hide the item model's own overload.
    [[nodiscard]] int tableColumnCount() const { return shownColumns(m_table); }
    [[nodiscard]] int bodyRowCount() const { return int(m_table.rows.size()); }
    // Clicking shows the action bar only where a controller hears it.
    [[nodiscard]] bool isInteractive() const { return m_context && m_context->controller(); }

    // Caps for the grid: each column may grow to the larger of 200 and an
    // equal share of `width`.
    Q_INVOKABLE QList<qreal> columnMaxWidths(qreal width) const;
    Q_INVOKABLE void copy() const;
    Q_INVOKABLE void download() const;

    // An attachment cell's text: the regular colour where a run has none,
    // and citations lowered by the body font's descender when words stand
    // beside them.
    [[nodiscard]] static AttributedText attachmentCellText(const AttributedText &cell, const Color &regularTextColor);
    [[nodiscard]] static bool containsAttachment(const AttributedText &cell);

    // Rows whose cells the last new table had compared one by one (for
    // tests): the heading row, and the rows after those both tables hold
    // as the same values.
    [[nodiscard]] int lastRowsCompared() const { return m_lastRowsCompared; }

    // How long rows must stop arriving before the cells already shown hear
    // that their position texts and edges changed.
    void setPositionSettleDelay(std::chrono::milliseconds delay) { m_positionsSettle.setInterval(delay); }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void blockChanged();
    void contextChanged();

private:
    [[nodiscard]] AttributedText cellAt(int row, int column) const;
    // Whether two rows hold the very same cells (not merely equal ones).
    [[nodiscard]] static bool sharesCells(const TableRow &a, const TableRow &b);
    [[nodiscard]] static int shownColumns(const MarkdownRenderable::Table &table);
    // The cell `table` shows at a place; past kShownColumns, the row's rest as plain text.
    [[nodiscard]] static AttributedText shownCell(const MarkdownRenderable::Table &table, int row, int column);

    QVariant m_block;
    MarkdownRenderable::Table m_table;
    QPointer<MarkdownContext> m_context;
    // Every row that arrives changes every cell's position text ("Row 1 of
    // 9"); signalled at once, each row would update every cell's view, which
    // costs a streaming table more each row. The cells already shown hear it
    // once the rows stop coming; new cells are made with the right text.
    QTimer m_positionsSettle;
    int m_lastRowsCompared = 0;
};

} // namespace nemba
