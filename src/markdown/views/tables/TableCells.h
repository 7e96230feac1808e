#pragma once

#include "BlockStyle.h"
#include "MarkdownContext.h"
#include "TableModel.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>
#include <vector>

class QQmlContext;

namespace nemba {

class FrameFillClock;
class TableCell;

// Keeps a TableCell for the cells of `model` near the window as children
// of `grid`, each at its place in the model's order: cells are added and
// removed at the end as rows come and go, their values follow the model's
// changes, and a reset makes them anew. Made in C++ rather than by a
// Repeater: a streaming table adds a row of cells every frame or two, and a
// delegate model's incubation and bindings cost more than the cells
// themselves. Every cell is made once, so that the grid measures it, a row
// at a time within the frame's budget for making views, top to bottom, the
// rest at the next frames (a TableGrid keeps room for the rows to come);
// then only the rows near the window keep their views (a table of
// thousands of rows held one for each of its cells, gigabytes). The rows in
// the window come first, whatever the budget; the other near ones next.
class TableCells : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(nemba::TableModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QQuickItem *grid READ grid WRITE setGrid NOTIFY gridChanged)
    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(nemba::BlockStyle *blockStyle READ blockStyle WRITE setBlockStyle NOTIFY blockStyleChanged)

public:
    explicit TableCells(QObject *parent = nullptr);
    ~TableCells() override;

    [[nodiscard]] TableModel *model() const { return m_model; }
    void setModel(TableModel *model);
    [[nodiscard]] QQuickItem *grid() const { return m_grid; }
    void setGrid(QQuickItem *grid);
    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);
    [[nodiscard]] BlockStyle *blockStyle() const { return m_blockStyle; }
    void setBlockStyle(BlockStyle *style);
    // Cells of the model known, with a view or not.
    [[nodiscard]] int count() const { return int(m_cells.size()); }
    // Cells of the model never made yet.
    [[nodiscard]] int pending() const;
    // Cells that have a view now.
    [[nodiscard]] int viewCount() const { return int(m_live.size()); }

    // Rows beyond those the grid shows, on each side, that keep their cells.
    static constexpr int kKeptRows = 16;

    // Cells made in one frame stop once the frame's views took this long
    // (a row is made in any case, and the heading and the first body row
    // before any budget counts).
    static constexpr qint64 kMakeBudgetNs = 4'000'000;

    // Views of far rows let go of in one frame at most.
    static constexpr int kDropsPerFrame = 128;

    // Frames after rows last arrived in which the table still counts as
    // growing: its window moves with its rows rather than by a scroll.
    static constexpr int kSettledFrames = 8;

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void modelChanged();
    void gridChanged();
    void contextChanged();
    void blockStyleChanged();

private:
    void remake();
    void clear();
    // Makes the model's cells not made yet, within the frame's budget while
    // the grid shows in a window; asks for the next frame for the rest.
    void makeMore();
    // Lets go of the cells of the measured rows far from the window, and
    // makes again those of the rows near it, within the frame's budget;
    // whether some are left to make.
    bool keepNearRows(FrameFillClock &clock, QQmlContext *context);
    void makeCell(int index, QQmlContext *context);
    // Makes the cells of `row` that have no view; whether there were any.
    bool makeRow(int row, int columns, QQmlContext *context);
    // Lets go of the view of cell `index`.
    void dropCell(int index);
    void onFrame();
    // Looks at each frame while `wanted`, and asks for the next while `busy`.
    void followFrames(bool wanted, bool busy);
    void tellGrid();
    void removeFrom(int first);
    void show(TableCell &cell, int index, const QList<int> &roles);

    QPointer<TableModel> m_model;
    QPointer<QQuickItem> m_grid;
    QPointer<MarkdownContext> m_context;
    QPointer<BlockStyle> m_blockStyle;
    std::vector<QPointer<TableCell>> m_cells;
    // The indexes of the cells that have views, in no order.
    std::vector<int> m_live;
    // The cells before this one were each made once (and measured), in order.
    int m_next = 0;
    bool m_complete = false;
    // Frames since rows last arrived, up to kSettledFrames; the window's rows at the last frame.
    int m_framesSinceGrowth = kSettledFrames;
    // Rows came since the rows near the window were last looked at.
    bool m_grew = false;
    std::optional<std::pair<size_t, size_t>> m_lastWindow;
    QMetaObject::Connection m_frameConnection;
    const QQuickWindow *m_framesOf = nullptr;
};

} // namespace nemba
