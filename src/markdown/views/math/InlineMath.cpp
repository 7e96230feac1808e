#include "InlineMath.h"

#include "Color.h"
#include "Conversions.h"
#include "FormulaDrawings.h"
#include "FormulaPictures.h"
#include "ParagraphChunks.h"
#include "ParagraphText.h"
#include "ParagraphView.h"
#include "Typesetter.h"
#include "foundation/data/Json.h"

#include <QCache>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextFormat>
#include <QThread>

#include <cmath>
#include <memory>
#include <mutex>

namespace nemba {

namespace inlineMath {

Attachment Attachment::decode(const QByteArray &contents)
{
    const QColor theme = Color::theme(ThemeColor::foregroundPrimary750).resolved(AppAppearance::light);
    const QColor themeDark = Color::theme(ThemeColor::foregroundPrimary750).resolved(AppAppearance::dark);
    Attachment attachment{QString(), 17, theme, themeDark};
    if (contents.isEmpty())
        return attachment;
    try {
        const auto data = decodeJson<LatexAttachmentData>(contents);
        attachment.latex = data.latex;
        attachment.fontSize = data.fontSize;
        const auto light = colorFromHex(data.lightTextColor);
        const auto dark = colorFromHex(data.darkTextColor);
        if (light && dark) {
            attachment.light = *light;
            attachment.dark = *dark;
        }
    } catch (const DecodingError &) {
        // Shown as an empty formula.
    }
    return attachment;
}

Attachment Attachment::decodeKept(const QByteArray &contents)
{
    static std::mutex lock;
    static QCache<QByteArray, Attachment> kept(kKept);
    {
        const std::lock_guard locked(lock);
        if (const Attachment *found = kept.object(contents))
            return *found;
    }
    Attachment decoded = decode(contents);
    const std::lock_guard locked(lock);
    kept.insert(contents, new Attachment(decoded));
    return decoded;
}

QSizeF drawnSize(QSizeF formulaSize)
{
    if (formulaSize.width() <= kMaxFormulaSide && formulaSize.height() <= kMaxFormulaSide)
        return formulaSize;
    return formulaSize.scaled(QSizeF(kMaxFormulaSide, kMaxFormulaSide), Qt::KeepAspectRatio);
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

// No formula when it is not typeset yet.
Placed place(const QTextFormat &format, const inlineMath::Attachment &attachment)
{
    Placed placed;
    placed.attachment = attachment;
    placed.formula = Typesetter::shared().cached(placed.attachment.latex, false);
    if (!placed.formula)
        return placed;
    // The reference font: the text's own, else the system font at the formula's size.
    QFont reference;
    if (format.hasProperty(paragraphText::kMathFontProperty))
        reference = format.property(paragraphText::kMathFontProperty).value<QFont>();
    else
        reference.setPixelSize(std::max(1, int(std::lround(placed.attachment.fontSize))));
    placed.size = inlineMath::drawnSize(placed.formula->size(placed.attachment.fontSize));
    placed.rect = placed.formula->isEmpty() ? QRectF()
                                            : inlineMath::bounds(placed.size, QFontMetricsF(reference).xHeight());
    return placed;
}

} // namespace

InlineMathObject::InlineMathObject(ParagraphView &view)
    : m_view(view)
{
    // Only a formula this paragraph waits for changes its layout. The
    // others keep their measures: the typesetter may have let them go
    // meanwhile (a formula past its bound lets every other go), and asking
    // for them again would let this one go in turn.
    connect(&Typesetter::shared(), &Typesetter::formulaReady, this, [this](const QString &latex, bool display) {
        if (!display && m_awaited.remove(latex))
            m_view.invalidateLayoutSoon();
    });
    // A drawing read on a worker shows in a paint of the whole paragraph: its
    // size was known before, so the layout stays.
    connect(&FormulaDrawings::shared(), &FormulaDrawings::drawingRead, this, [this](const QString &latex, bool display) {
        if (!display && m_awaitedDrawings.remove(latex))
            m_view.repaint();
    });
}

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
    if (found == m_attachments.end())
        found = m_attachments.insert(data, inlineMath::Attachment::decodeKept(data));
    return *found;
}

QByteArray InlineMathObject::measureKey(const QTextFormat &format)
{
    for (const auto &[known, key] : m_keys) {
        if (known == format)
            return key;
    }
    QByteArray key = format.property(paragraphText::kAttachmentProperty).toByteArray();
    key += '\0';
    key += format.toCharFormat().font().key().toUtf8();
    if (format.hasProperty(paragraphText::kMathFontProperty)) {
        key += '\0';
        key += format.property(paragraphText::kMathFontProperty).value<QFont>().key().toUtf8();
    }
    if (m_keys.size() >= 64)
        m_keys.erase(m_keys.begin());
    m_keys.emplace_back(format, key);
    return key;
}

const InlineMathObject::Measured *InlineMathObject::measured(const QTextFormat &format)
{
    const QByteArray key = measureKey(format);
    if (const auto found = m_measured.constFind(key); found != m_measured.constEnd())
        return &*found;
    const Placed placed = place(format, attachment(format));
    // Until the formula arrives it takes no room; its arrival lays the paragraph out again.
    if (!placed.formula) {
        request(placed.attachment.latex);
        return nullptr;
    }
    Measured entry{placed.attachment, *placed.formula, placed.size, placed.rect, {}};
    if (!placed.rect.isEmpty())
        entry.box = inlineMath::layoutBox(placed.rect, QFontMetrics(format.toCharFormat().font()).xHeight());
    // A text laid out whole holds fewer formulas than this (each starts a
    // run of style): a bound met within one layout would drop measures the
    // next layout takes again, from a typesetter that may have let them go.
    constexpr qsizetype kMaxMeasured = ParagraphView::kChunkedLength / ParagraphChunks::kRunWeight;
    if (m_measured.size() >= kMaxMeasured)
        m_measured.clear();
    return &*m_measured.insert(key, entry);
}

void InlineMathObject::request(const QString &latex)
{
    m_awaited.insert(latex);
    // The text is also laid out and drawn while the scene graph's thread
    // paints (the main thread waits then): the typesetter, its results and
    // its waits are the main thread's, so it is asked from there.
    if (QThread::currentThread() == thread())
        Typesetter::shared().request(latex, false);
    else
        QMetaObject::invokeMethod(this, [latex] { Typesetter::shared().request(latex, false); }, Qt::QueuedConnection);
}

// Text layout asks again each time it shapes a line holding the formula
// (each cursor position on it), so the answer is kept.
QSizeF InlineMathObject::intrinsicSize(QTextDocument *, int, const QTextFormat &format)
{
    const Measured *formula = measured(format);
    if (!formula || formula->rect.isEmpty())
        return {};
    return {formula->rect.width(), formula->box.height};
}

void InlineMathObject::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int,
                                  const QTextFormat &format)
{
    const Measured *formula = measured(format);
    if (!formula || formula->rect.isEmpty())
        return;
    const QColor color = m_view.isDark() ? formula->attachment.dark : formula->attachment.light;
    const QRectF target(QPointF(rect.x(), rect.y() + formula->box.topInset), formula->size);
    painter->save();
    // A fade is the paragraph's to apply, over the text and its formulas alike.
    painter->setOpacity(painter->opacity() * color.alphaF());
    // Drawn from a picture kept in device pixels (its place within a pixel
    // included, so it looks as drawn directly): a paragraph paints again as
    // it grows, and a reply repeats its formulas. Other transforms, and a
    // formula too large for a picture (drawn only where the painter clips
    // it), draw the paths.
    const QTransform transform = painter->transform();
    const double ratio = painter->device()->devicePixelRatio();
    const double scale = transform.m11() * ratio;
    const QSizeF extent = formula->size * scale;
    if (transform.type() <= QTransform::TxScale && transform.m11() == transform.m22() && transform.m11() > 0
        && extent.width() * extent.height() <= kMaxPicturePixels) {
        const QPointF corner = transform.map(target.topLeft()) * ratio;
        const QPoint pixel(int(std::floor(corner.x())), int(std::floor(corner.y())));
        const QPointF offset = corner - QPointF(pixel);
        const QSize pixels(int(std::ceil(offset.x() + extent.width())), int(std::ceil(offset.y() + extent.height())));
        // Its extent in pixels, to a 64th, tells a formula at one font size
        // from the same at another: at nearby sizes both may take the same
        // whole pixels.
        const QString key = QStringLiteral("%1 %2 %3 %4 %5x%6 ")
                                .arg(color.name(QColor::HexRgb))
                                .arg(std::lround(offset.x() * 64))
                                .arg(std::lround(offset.y() * 64))
                                .arg(ratio)
                                .arg(std::lround(extent.width() * 64))
                                .arg(std::lround(extent.height() * 64))
            + formula->attachment.latex;
        FormulaPictures &pictures = FormulaPictures::shared();
        std::optional<QImage> shown = pictures.find(key);
        if (!shown) {
            const std::shared_ptr<FormulaDrawing> read = drawing(*formula, color);
            if (!read) {
                painter->restore();
                return;
            }
            const QPainter::RenderHints hints = painter->renderHints();
            shown = pictures.draw(key, pixels, ratio, [&](QPainter &picture) {
                picture.setRenderHints(hints);
                read->render(&picture, QRectF(offset, extent));
            });
        }
        painter->resetTransform();
        painter->drawImage(QPointF(pixel) / ratio, *shown);
    } else if (const auto read = drawing(*formula, color)) {
        read->render(painter, target);
    }
    painter->restore();
}

std::shared_ptr<FormulaDrawing> InlineMathObject::drawing(const Measured &formula, const QColor &color)
{
    auto read = FormulaDrawings::shared().drawingWhenRead(formula.attachment.latex, false, formula.formula, color);
    if (!read)
        m_awaitedDrawings.insert(formula.attachment.latex);
    return read;
}

} // namespace nemba
