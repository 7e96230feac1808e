#pragma once

#include "FormulaDrawing.h"
#include "MarkdownContext.h"
#include "Typesetter.h"

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace nemba {

// One display formula, typeset by the shared typesetter and drawn from its
// SVG. Its size is the formula's, ⌈w⌉ × (⌈h⌉ + 1), whatever the offered
// width: a wide formula is never wrapped (the block scrolls), and scaled
// only past inlineMath::kMaxFormulaSide. The font size counts only when the
// view is made; formula and colour follow. It shows through tiles of its
// own (TextureTiles), crisp on every renderer however large: a formula
// larger than a tile holds the tiles near the window alone, and paints those
// that scrolling brings near.
class MathView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    // A latex renderable (a RenderableValue): sets the formula.
    Q_PROPERTY(QVariant block READ block WRITE setBlock NOTIFY latexChanged)
    Q_PROPERTY(QString latex READ latex WRITE setLatex NOTIFY latexChanged)
    // The paragraph style's text colour in the context's configuration.
    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY colorChanged)
    Q_PROPERTY(bool dark READ isDark WRITE setDark NOTIFY colorChanged)
    Q_PROPERTY(double pointSize READ pointSize WRITE setPointSize NOTIFY pointSizeChanged)
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)

public:
    explicit MathView(QQuickItem *parent = nullptr);

    [[nodiscard]] QVariant block() const { return m_block; }
    void setBlock(const QVariant &block);
    [[nodiscard]] const QString &latex() const { return m_latex; }
    void setLatex(const QString &latex);
    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);
    [[nodiscard]] bool isDark() const { return m_dark; }
    void setDark(bool dark);
    [[nodiscard]] double pointSize() const { return m_pointSize; }
    void setPointSize(double size);
    [[nodiscard]] bool isReady() const { return m_formula.has_value(); }
    [[nodiscard]] QColor color() const;
    // The font size the formula is drawn at: `pointSize` when made.
    [[nodiscard]] double fontSize() const { return m_fontSize; }
    // The part of the picture held, for tests: its tiles' pixels, in device
    // pixels, and the tiles (item coordinates) and their largest side in
    // pixels, as at the last frame.
    [[nodiscard]] qint64 heldPixels() const { return m_heldPixels; }
    [[nodiscard]] const std::vector<QRectF> &heldTiles() const { return m_heldTiles; }
    [[nodiscard]] int largestTileSide() const { return m_largestTileSide; }

    // Paints the formula, if its drawing is there (item coordinates).
    void paint(QPainter *painter);

Q_SIGNALS:
    void latexChanged();
    void colorChanged();
    void pointSizeChanged();
    void readyChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void componentComplete() override;

private:
    void lookUp();
    // Paints the formula again at the next frame.
    void repaint();
    // Whether the picture takes more than one tile, which holds only those near the window.
    [[nodiscard]] bool spansTiles() const;
    void followFrames();
    // At each frame: paints the tiles scrolling brought near.
    void onFrame();
    // Takes the formula's drawing, if it is there or read at once (a large
    // one is read on a worker, and painted once it is).
    void takeDrawing();

    QVariant m_block;
    QString m_latex;
    QPointer<MarkdownContext> m_context;
    QMetaObject::Connection m_configConnection;
    bool m_dark = false;
    double m_pointSize = 17;
    double m_fontSize = 17;
    bool m_completed = false;
    std::optional<TypesetFormula> m_formula;
    // The formula's size as drawn.
    QSizeF m_drawnSize;
    std::shared_ptr<FormulaDrawing> m_renderer;
    QString m_rendererKey;
    // Every tile is painted again at the next frame.
    bool m_repaint = true;
    // A tile's size under the window's renderer, and the tiles near the
    // window at the last frame, and what was held then.
    QSize m_tileSize;
    QRect m_nearTiles;
    qint64 m_heldPixels = 0;
    std::vector<QRectF> m_heldTiles;
    int m_largestTileSide = 0;
    QMetaObject::Connection m_frameConnection;
    const QQuickWindow *m_framesOf = nullptr;
};

} // namespace nemba
