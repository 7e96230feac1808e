#pragma once

#include "MarkdownContext.h"

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>
#include <vector>

namespace nemba {

class CodeBlockViewModel;
class ParagraphView;

// A long code block's text, chunk after chunk of its model, top to bottom.
// Only the chunks within a window's height of the window have a view (and
// so a layout and a picture); the others stand as room of their estimated
// height (rows by the row height measured so far), which becomes their
// measured height once they were laid out. Views come as the window nears
// their chunks and go once it is far; no step costs more than the chunks
// near the window. A selection may run over many chunks: the column takes
// the presses and keys, and copies from the model's whole code.
class CodeChunkColumn : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(nemba::CodeBlockViewModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(double lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged)
    Q_PROPERTY(bool dark READ isDark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QColor selectionColor READ selectionColor WRITE setSelectionColor NOTIFY selectionColorChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)
    // The last row's baseline from the top: a list marker beside the block is placed by it.
    Q_PROPERTY(double lastBaseline READ lastBaseline NOTIFY implicitHeightChanged)

public:
    explicit CodeChunkColumn(QQuickItem *parent = nullptr);
    ~CodeChunkColumn() override;

    [[nodiscard]] CodeBlockViewModel *model() const { return m_model; }
    void setModel(CodeBlockViewModel *model);
    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);
    [[nodiscard]] double lineSpacing() const { return m_lineSpacing; }
    void setLineSpacing(double spacing);
    [[nodiscard]] bool isDark() const { return m_dark; }
    void setDark(bool dark);
    [[nodiscard]] QColor selectionColor() const { return m_selectionColor; }
    void setSelectionColor(const QColor &color);
    [[nodiscard]] double lastBaseline() const;

    // The selection as positions in the model's shown code.
    [[nodiscard]] std::pair<qsizetype, qsizetype> selection() const;
    [[nodiscard]] QString selectedText() const;
    Q_INVOKABLE void select(qsizetype start, qsizetype end);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void copy() const;

    // The chunks that have a view now, by index: what is laid out.
    [[nodiscard]] std::vector<size_t> chunksShown() const;
    [[nodiscard]] ParagraphView *chunkView(size_t index) const;
    // Where a chunk stands and how tall it is (estimated or measured).
    [[nodiscard]] QRectF chunkRect(size_t index) const;
    // Makes and drops views for where the window is now, rather than at the next frame.
    Q_INVOKABLE void updateNow();

Q_SIGNALS:
    void modelChanged();
    void contextChanged();
    void lineSpacingChanged();
    void darkChanged();
    void selectionColorChanged();
    void selectionChanged();

protected:
    void updatePolish() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Slot
    {
        double height = 0;
        double width = 0;
        bool measured = false;
        ParagraphView *view = nullptr;
    };

    void chunksChanged(qsizetype first);
    // Brings the slots to the model's chunks, the views from `m_dirtyFrom` on
    // to their new text.
    void syncSlots();
    void estimate(size_t index);
    void measure(size_t index);
    void placeAll();
    // The chunks [first, end) whose room meets `rect` (item coordinates).
    [[nodiscard]] std::pair<size_t, size_t> chunksWithin(double top, double bottom) const;
    // Makes the views in the window and drops the far ones; `prefetch`: also
    // one of those near it. False when nothing changed.
    bool cull(bool prefetch);
    void makeView(size_t index);
    void dropView(size_t index);
    void showSelection(size_t index);
    [[nodiscard]] qsizetype positionAt(QPointF point) const;
    [[nodiscard]] double rowHeight() const;
    [[nodiscard]] double characterWidth() const;

    QPointer<CodeBlockViewModel> m_model;
    QPointer<MarkdownContext> m_context;
    double m_lineSpacing = -1;
    bool m_dark = false;
    QColor m_selectionColor = QColor(10, 132, 255, 80);
    std::vector<Slot> m_slots;
    // Tops of the slots, one more than there are: the last is the height.
    std::vector<double> m_tops{0.0};
    std::optional<qsizetype> m_dirtyFrom = 0;
    // Rows and widest-row characters of the chunks measured so far, with
    // their measured size: what estimates the others.
    double m_measuredRows = 0;
    double m_measuredHeight = 0;
    double m_measuredCharacters = 0;
    double m_measuredWidth = 0;
    qsizetype m_anchor = 0;
    qsizetype m_position = 0;
    QMetaObject::Connection m_frameConnection;
};

} // namespace nemba
