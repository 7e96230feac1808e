#pragma once

#include "BlockStyle.h"
#include "MarkdownContext.h"
#include "TableModel.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace nemba {

class TableCell;

// Keeps one TableCell per cell of `model` as the children of `grid`, in the
// model's order: cells are added and removed at the end as rows come and go,
// their values follow the model's changes, and a reset makes them anew.
// Made in C++ rather than by a Repeater: a streaming table adds a row of
// cells every frame or two, and a delegate model's incubation and bindings
// cost more than the cells themselves. Many rows at once (a long table shown
// again, scrolled back near the window) are made a row at a time within the
// frame's budget for making views, the rest at the next frames, top to
// bottom; a TableGrid keeps room for the rows still to come.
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
    [[nodiscard]] int count() const { return int(m_cells.size()); }
    // Cells of the model not made yet.
    [[nodiscard]] int pending() const;

    // Cells made in one frame stop once the frame's views took this long
    // (a row is made in any case, and the heading and the first body row
    // before any budget counts).
    static constexpr qint64 kMakeBudgetNs = 4'000'000;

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
    void followFrames(bool wanted);
    void tellGrid();
    void removeFrom(int first);
    void show(TableCell &cell, int index, const QList<int> &roles);

    QPointer<TableModel> m_model;
    QPointer<QQuickItem> m_grid;
    QPointer<MarkdownContext> m_context;
    QPointer<BlockStyle> m_blockStyle;
    std::vector<QPointer<TableCell>> m_cells;
    bool m_complete = false;
    QMetaObject::Connection m_frameConnection;
};

} // namespace nemba
