#pragma once

#include <QByteArray>
#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QTransform>

#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QSvgRenderer;
class QThread;

namespace nemba {

// One typeset formula's drawing in one colour, read from its SVG. What the
// typesetter writes (glyph outlines defined once and used where they stand,
// groups moved and scaled, rules as rectangles) is read here, each glyph's
// outline parsed once for the whole program: a reply's formulas share a few
// dozen glyphs, and Qt SVG parsed each again for every formula (most of what
// reading a formula took). Pictures nested in it (how stretched accents,
// arrows and delimiters are cut to their length) are read here too, clipped to
// their viewports as SVG clips them: Qt SVG draws nothing of a glyph used in
// one. An SVG with anything else (text, other shapes or attributes) is read
// and drawn by Qt SVG, and draws as Qt SVG draws it. Read on any thread, drawn
// on one at a time.
class FormulaDrawing
{
public:
    // Reads `svg`; a Qt SVG renderer it needs belongs to `home` (the thread
    // it is drawn and let go on).
    FormulaDrawing(const QByteArray &svg, QThread *home);
    ~FormulaDrawing();
    FormulaDrawing(const FormulaDrawing &) = delete;
    FormulaDrawing &operator=(const FormulaDrawing &) = delete;

    [[nodiscard]] bool isValid() const;
    // Draws the SVG's view box into `bounds` (empty: the painter's whole device).
    void render(QPainter *painter, const QRectF &bounds = QRectF()) const;
    // Whether Qt SVG reads and draws this one (for tests).
    [[nodiscard]] bool drawnByQtSvg() const { return m_fallback != nullptr; }

    // The glyph outlines kept for every formula, read once each.
    static constexpr qsizetype kKeptOutlines = 4096;
    // How many outlines have been read so far, by any formula (for tests).
    [[nodiscard]] static int outlinesRead();

private:
    struct Step
    {
        enum class Kind { enter, leave, path, rect };
        Kind kind = Kind::enter;
        // enter: the group's transform, applied on top of what holds it, and
        // for a nested picture its viewport (before that transform).
        QTransform transform;
        std::optional<QRectF> clip;
        // path: the glyph used, until the whole SVG is read.
        QByteArray link;
        QPainterPath path;
        QRectF rect;
        std::optional<QColor> fill;
        std::optional<QColor> stroke;
        double strokeWidth = 1;
    };

    // Reads the typesetter's shapes; false for anything else.
    bool read(const QByteArray &svg);

    QRectF m_viewBox;
    std::vector<Step> m_steps;
    bool m_valid = false;
    // Let go on its thread, as FormulaDrawings lets drawings go.
    std::unique_ptr<QSvgRenderer> m_fallback;
};

} // namespace nemba
