#pragma once

#include "TableLayout.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>
#include <vector>

namespace nemba {

// Places its child items (the cells, row after row) as a table grid: each
// column as wide as its widest cell's ideal width up to its cap, each row as
// tall as its tallest cell at that width, cells edge to edge. A cell's ideal
// width is its `idealWidth` property when it has one, else its implicit
// width; its height at a width is its implicit height once given that width.
// The grid lines between rows and between columns lie above the cells, one
// line each rather than edges per cell.
//
// A TableCell takes its place by its index, and the grid keeps what it
// measured of it when its view goes (a long table keeps views only for the
// rows near the window): its row keeps its room, measured at the column
// widths of then. A row none of whose cells was measured takes the room
// the measured body rows take on average. Other children take their places
// in order.
class TableGrid : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int columnCount READ columnCount WRITE setColumnCount NOTIFY layoutChanged)
    Q_PROPERTY(QList<qreal> columnMaxWidths READ columnMaxWidths WRITE setColumnMaxWidths NOTIFY layoutChanged)
    Q_PROPERTY(qreal defaultRowHeight READ defaultRowHeight WRITE setDefaultRowHeight NOTIFY layoutChanged)
    Q_PROPERTY(QList<qreal> columnWidths READ columnWidths NOTIFY gridChanged)
    Q_PROPERTY(QList<qreal> rowHeights READ rowHeights NOTIFY gridChanged)
    // The first row's height (0 without rows): what the heading's background
    // binds to, without a list of every row's at each change.
    Q_PROPERTY(qreal headingHeight READ headingHeight NOTIFY gridChanged)
    // Transparent draws no lines.
    Q_PROPERTY(QColor lineColor READ lineColor WRITE setLineColor NOTIFY layoutChanged)

public:
    explicit TableGrid(QQuickItem *parent = nullptr);

    [[nodiscard]] int columnCount() const { return m_columnCount; }
    void setColumnCount(int count);
    [[nodiscard]] QList<qreal> columnMaxWidths() const { return m_columnMaxWidths; }
    void setColumnMaxWidths(const QList<qreal> &widths);
    [[nodiscard]] qreal defaultRowHeight() const { return m_defaultRowHeight; }
    void setDefaultRowHeight(qreal height);
    [[nodiscard]] QColor lineColor() const { return m_lineColor; }
    void setLineColor(const QColor &color);
    [[nodiscard]] QList<qreal> columnWidths() const;
    // The lines' rectangles in the grid's coordinates: under each row but the
    // last (a lone heading row keeps its line), beside each column but the
    // last; the table's frame closes the outside.
    [[nodiscard]] std::vector<QRectF> lineRects() const;
    // The lines beside and under the rows from `first` up to `end`.
    [[nodiscard]] std::vector<QRectF> lineRects(size_t first, size_t end) const;
    // The rows near the window, which alone are shown (all before culling),
    // counted through the rows to come.
    [[nodiscard]] std::pair<size_t, size_t> shownRows() const;
    // The rows within the window itself; none before culling.
    [[nodiscard]] std::optional<std::pair<size_t, size_t>> windowRows() const { return m_windowRows; }
    [[nodiscard]] QList<qreal> rowHeights() const;
    [[nodiscard]] qreal headingHeight() const { return m_grid.rowHeights.empty() ? 0 : m_grid.rowHeights.front(); }
    // Cells still to come, made at the next frames: their rows take room
    // meanwhile, each as tall as the body rows so far on average (the default
    // row height before any), so that what stands under the table stays
    // where it is (a table's rows are mostly alike).
    [[nodiscard]] int cellsToCome() const { return m_cellsToCome; }
    void setCellsToCome(int cells);
    // Lays the cells out now rather than before the next frame.
    Q_INVOKABLE void layoutNow();
    // Whether the cell at `index` was measured at its column's width since
    // its view came or changed: its view may go, its measure stays.
    [[nodiscard]] bool isMeasured(qsizetype index) const;
    // The cells from `index` on are gone for good (rows that went, a table
    // made anew): so is what was measured of them.
    void forgetFrom(qsizetype index);

Q_SIGNALS:
    void layoutChanged();
    void gridChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void updatePolish() override;

private:
    // What the grid last measured of one cell: a cell is measured again only
    // when its own size changed or its column's width did.
    struct Measure
    {
        // Its view; none once it went.
        QQuickItem *cell = nullptr;
        bool dirty = true;
        bool measured = false;
        double idealWidth = 0;
        double width = -1; // the width its height was measured at
        double height = 0;
    };

    // Brings each cell's view into its measure, by index, once children came or went.
    void collectCells();
    [[nodiscard]] qsizetype indexOf(QQuickItem *cell);
    void cellChanged(QQuickItem *cell);
    void requestLayout();
    // Shows only the rows within a window's height of the window: a hidden
    // cell has no scene node, which every scroll would move and the renderer
    // walk each frame. Run at each frame, as scrolling moves the window over
    // the rows; only rows that come or go are touched.
    void cullRows();
    void showRows(size_t first, size_t last, bool shown);

    int m_columnCount = 0;
    QList<qreal> m_columnMaxWidths;
    qreal m_defaultRowHeight = 44;
    int m_cellsToCome = 0;
    tableLayout::Grid m_grid;
    bool m_cellsValid = false;
    // By cell index.
    std::vector<Measure> m_measures;
    // Where each view's measure is.
    QHash<QQuickItem *, qsizetype> m_indexes;
    // The rows shown, [first, last), since the last layout; none: show or
    // hide every row at the next cull.
    std::optional<std::pair<size_t, size_t>> m_shownRows;
    std::optional<std::pair<size_t, size_t>> m_windowRows;
    // What a body row takes on average, of those measured at the last layout.
    double m_averageRowHeight = -1;
    // The rows to come after those laid out, and the room each takes.
    size_t m_rowsToCome = 0;
    double m_toComeRowHeight = 0;
    bool m_laying = false;
    QColor m_lineColor = Qt::transparent;
    QQuickItem *m_lines = nullptr;
    QMetaObject::Connection m_frameConnection;
    const QQuickWindow *m_framesOf = nullptr;
};

} // namespace nemba
