#pragma once

#include "FormulaDrawing.h"
#include "ImageConfig.h"
#include "Typesetter.h"

#include <QFont>
#include <QObject>
#include <QRectF>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QSizeF>
#include <QTextFormat>
#include <QTextObjectInterface>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace nemba {

class ParagraphView;

namespace inlineMath {

// The formula, size and colours an inline math attachment carries; an
// unreadable payload gives an empty formula at 17 points in the theme colour.
struct Attachment
{
    QString latex;
    double fontSize = 17;
    QColor light;
    QColor dark;

    [[nodiscard]] static Attachment decode(const QByteArray &contents);
    // As decode, kept for the formulas read lately (from any thread): a
    // streamed paragraph's formulas are read at each parse that changes it,
    // to be typeset ahead, and again by the view that lays them out.
    [[nodiscard]] static Attachment decodeKept(const QByteArray &contents);
    static constexpr int kKept = 512;
};

// Past this many pixels on a side, a formula is drawn scaled down to fit, as
// a picture is: over a thousand windows across, and past it, on the finest
// screens, a drawing's coordinates would leave the rasterizer's fixed-point
// range (its slow path).
inline constexpr double kMaxFormulaSide = 1 << 20;
// The size a formula of `formulaSize` is drawn at: its own, or scaled down
// (its proportions kept) to fit kMaxFormulaSide.
[[nodiscard]] QSizeF drawnSize(QSizeF formulaSize);

// The formula's rectangle beside the text: ⌈w⌉ × (⌈h⌉ + 1), with y measured
// upwards from the baseline so that it centres on half the x-height of the
// surrounding text, however deep the formula.
[[nodiscard]] QRectF bounds(QSizeF formulaSize, double xHeight);

// The height to report to the text layout for an object that it centres on
// a quarter of `layoutXHeight` (what an AlignMiddle object gets), so that its
// box holds `rect`; and where `rect`'s top then is below the box's top.
struct LayoutBox
{
    double height = 0;
    double topInset = 0;
};
[[nodiscard]] LayoutBox layoutBox(const QRectF &rect, double layoutXHeight);

} // namespace inlineMath

// Lays out and draws the formulas inside a paragraph. Each formula is
// typeset once by the shared typesetter; until it arrives it takes no room,
// and its arrival lays the paragraph out again. A large formula's drawing is
// read on a worker: its room (known from the typeset size) stays empty until
// the drawing is there, then the paragraph paints it, its layout unchanged.
class InlineMathObject : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    explicit InlineMathObject(ParagraphView &view);

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                    const QTextFormat &format) override;

    // The font the layout sees for a formula in text of `font`: twice its
    // size, so that Qt's centring on a quarter of its x-height lands near
    // half the text's, and the box wastes almost no room.
    [[nodiscard]] static QFont layoutFont(const QFont &font);

    // A formula's picture holds at most this many pixels; a larger formula
    // draws its paths, only where the painter clips it.
    static constexpr double kMaxPicturePixels = 1 << 18;

private:
    struct Measured
    {
        inlineMath::Attachment attachment;
        TypesetFormula formula;
        QSizeF size;
        QRectF rect;
        inlineMath::LayoutBox box;
    };
    // The formula's size and place in text of the format's fonts; none until it is typeset.
    [[nodiscard]] const Measured *measured(const QTextFormat &format);
    // The key of `format`'s measure: its attachment and fonts.
    [[nodiscard]] QByteArray measureKey(const QTextFormat &format);
    // Waits for `latex`, asking the typesetter from the main thread.
    void request(const QString &latex);

    ParagraphView &m_view;
    // Formulas laid out before they were typeset.
    QSet<QString> m_awaited;
    // Kept across frames: a fading paragraph lays out and paints its
    // formulas every frame.
    [[nodiscard]] const inlineMath::Attachment &attachment(const QTextFormat &format);
    QHash<QByteArray, inlineMath::Attachment> m_attachments;
    QHash<QByteArray, Measured> m_measured;
    // Keys of recent formats. Text layout asks for a formula's size each
    // time it shapes or finds a position on its line; a font's key costs
    // more than the rest, and the document's equal formats share their data,
    // which compares at once.
    std::vector<std::pair<QTextFormat, QByteArray>> m_keys;
    // The formula's drawing in `color`, if it is there or read at once: a
    // picture is drawn again for every place within a pixel the scrolling
    // reply gives it. None while a large one is read: its arrival paints
    // the paragraph again.
    [[nodiscard]] std::shared_ptr<FormulaDrawing> drawing(const Measured &formula, const QColor &color);
    // Formulas drawn before their drawing was read.
    QSet<QString> m_awaitedDrawings;
};

} // namespace nemba
