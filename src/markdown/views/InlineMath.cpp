/*
 * Sizes and draws the inline formulas of a paragraph as text objects. Layout asks intrinsicSize
 * for a box and drawObject later paints into it; both go through place, which takes the typeset
 * formula from the shared Typesetter or requests it. Until it arrives the formula has no size;
 * formulaReady then invalidates the paragraph's layout so that it is measured again. Both must
 * derive the box from the same metrics, or the formula would sit off the baseline.
 */
#include "InlineMath.h"

#include "Color.h"
#include "Conversions.h"
#include "ParagraphText.h"
#include "ParagraphView.h"
#include "Typesetter.h"
#include "foundation/Json.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextFormat>

#include <cmath>

namespace nemba {

namespace inlineMath {

Attachment Attachment::decode(const QByteArray &contents)
{
    const QColor theme = Color::theme(ThemeColor::foregroundPrimary750).resolved(AppAppearance::light);
    const QColor themeDark = Color::theme(ThemeColor::foregroundPrimary750).resolved(AppAppearance::dark);
    Attachment attachment{QString(), 17, theme, themeDark};
    if (contents.isEmpty())
        return attachment;
    // decodeJson finishes before the first assignment, so broken data leaves the defaults whole:
    // empty latex, size 17 and the theme colours.
    try {
        const auto data = decodeJson<LatexAttachmentData>(contents);
        attachment.latex = data.latex;
        attachment.fontSize = data.fontSize;
        const auto light = colorFromHex(data.lightTextColor);
        const auto dark = colorFromHex(data.darkTextColor);
        // Both colours or neither: one unreadable value keeps the theme pair rather than mixing
        // the two sources.
        if (light && dark) {
            attachment.light = *light;
            attachment.dark = *dark;
        }
    } catch (const DecodingError &) {
        // Shown as an empty formula.
    }
    return attachment;
}

QRectF bounds(QSizeF formulaSize, double xHeight)
{
    const double width = std::ceil(formulaSize.width());
    const double height = std::ceil(formulaSize.height()) + 1;
    return {0, (xHeight - height) * 0.5, width, height};
}

LayoutBox layoutBox(const QRectF &rect, double layoutXHeight)
{
    // Qt gives an AlignMiddle object of height H the ascent (H + m) / 2 and
    // the descent (H - m) / 2, m being half the x-height of its font.
    const double m = layoutXHeight / 2;
    const double top = rect.y() + rect.height(); // above the baseline
    const double bottom = -rect.y();             // below it
    // The smallest height whose ascent covers top and whose descent covers bottom. For top 10.5
    // and bottom 2.5, m = 8 gives 13 with no inset, while m = 4 would need 17.
    const double height = std::max({2 * top - m, 2 * bottom + m, 0.0});
    const double ascent = (height + m) / 2;
    return {height, ascent - top};
}

} // namespace inlineMath

namespace {

struct Placed
{
    inlineMath::Attachment attachment;
    std::optional<TypesetFormula> formula;
    QSizeF size;
    QRectF rect;
};

Placed place(const QTextFormat &format, const inlineMath::Attachment &attachment, QSet<QString> *awaited = nullptr)
{
    Placed placed;
    placed.attachment = attachment;
    Typesetter &typesetter = Typesetter::shared();
    placed.formula = typesetter.cached(placed.attachment.latex, false);
    if (!placed.formula) {
        // Noted before the request, so that formulaReady finds it whenever it comes. drawObject
        // passes no set, so drawing adds nothing to wait for.
        if (awaited)
            awaited->insert(placed.attachment.latex);
        typesetter.request(placed.attachment.latex, false);
        return placed;
    }
    // The reference font: the text's own, else the system font at the formula's size.
    QFont reference;
    if (format.hasProperty(paragraphText::kMathFontProperty))
        reference = format.property(paragraphText::kMathFontProperty).value<QFont>();
    else
        reference.setPixelSize(std::max(1, int(std::lround(placed.attachment.fontSize))));
    placed.size = placed.formula->size(placed.attachment.fontSize);
    placed.rect = placed.formula->isEmpty() ? QRectF()
                                            : inlineMath::bounds(placed.size, QFontMetricsF(reference).xHeight());
    return placed;
}

} // namespace

InlineMathObject::InlineMathObject(ParagraphView &view)
    : m_view(view)
{
    // Only a formula this paragraph waits for changes its layout.
    connect(&Typesetter::shared(), &Typesetter::formulaReady, this, [this](const QString &latex, bool display) {
        if (!display && m_awaited.remove(latex))
            m_view.invalidateLayout();
    });
}

// Middle alignment uses half the x-height. With the font doubled, m in layoutBox is about the
// text's own x-height, so a box from bounds fits with little or no spare height.
QFont InlineMathObject::layoutFont(const QFont &font)
{
    QFont doubled = font;
    if (font.pixelSize() > 0)
        doubled.setPixelSize(font.pixelSize() * 2);
    else
        doubled.setPointSizeF(font.pointSizeF() * 2);
    return doubled;
}

const inlineMath::Attachment &InlineMathObject::attachment(const QTextFormat &format)
{
    const QByteArray data = format.property(paragraphText::kAttachmentProperty).toByteArray();
    auto found = m_attachments.find(data);
    // Keyed by the raw bytes, so equal attachments share one decoded entry.
    if (found == m_attachments.end())
        found = m_attachments.insert(data, inlineMath::Attachment::decode(data));
    return *found;
}

QSizeF InlineMathObject::intrinsicSize(QTextDocument *, int, const QTextFormat &format)
{
    const Placed placed = place(format, attachment(format), &m_awaited);
    if (placed.rect.isEmpty())
        return {};
    const double layoutXHeight = QFontMetrics(format.toCharFormat().font()).xHeight();
    return {placed.rect.width(), inlineMath::layoutBox(placed.rect, layoutXHeight).height};
}

void InlineMathObject::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int position,
                                  const QTextFormat &format)
{
    const Placed placed = place(format, attachment(format));
    if (placed.rect.isEmpty() || !placed.formula)
        return;
    const double layoutXHeight = QFontMetrics(format.toCharFormat().font()).xHeight();
    const double inset = inlineMath::layoutBox(placed.rect, layoutXHeight).topInset;
    const QColor color = m_view.isDark() ? placed.attachment.dark : placed.attachment.light;
    // The key leaves out alpha and size: alpha is applied as painter opacity and the SVG is scaled
    // to placed.size, so one renderer serves them all.
    const QString key = color.name(QColor::HexRgb) + placed.attachment.latex;
    std::shared_ptr<QSvgRenderer> &renderer = m_renderers[key];
    if (!renderer)
        renderer = std::make_shared<QSvgRenderer>(placed.formula->coloredSvg(color.name(QColor::HexRgb)));
    painter->save();
    painter->setOpacity(painter->opacity() * color.alphaF() * m_view.alphaAt(position));
    renderer->render(painter, QRectF(QPointF(rect.x(), rect.y() + inset), placed.size));
    painter->restore();
}

} // namespace nemba
