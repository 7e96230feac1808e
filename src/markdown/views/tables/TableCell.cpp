/*
 * Shows one table cell through child views: a plain text view that lives as long as the cell, and
 * a paragraph view that exists only while a completed cell's kind is "attachment". Values that
 * choose or fill a view are stored by their setters and handed over together at completion; after
 * that, a setter passes its change on at once. Width flows down from the cell to the views in
 * place(), and the height and unwrapped width they report flow back up through measure() as the
 * cell's implicit size and ideal width.
 */
#include "TableCell.h"

#include "BlockStyle.h"
#include "FadeInText.h"
#include "ParagraphView.h"

#include <QAccessible>
#include <QQmlProperty>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace nemba {

TableCell::TableCell(QQuickItem *parent)
    : QQuickItem(parent)
    , m_plain(new FadeInText(this))
{
    // Made by QML: the text view completes with the cell, once it has its values.
    static_cast<QQmlParserStatus *>(m_plain)->classBegin();
    m_plain->setObjectName(QStringLiteral("cellText"));
    m_plain->setX(kPadding);
    connect(m_plain, &FadeInText::textChanged, this, &TableCell::measure);
    connect(m_plain, &QQuickItem::implicitHeightChanged, this, [this] {
        place();
        measure();
    });
}

void TableCell::setIndex(int index)
{
    if (index == m_index)
        return;
    m_index = index;
    setObjectName(QStringLiteral("cell-") + QString::number(index));
    Q_EMIT indexChanged();
}

void TableCell::setKind(const QString &kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    // Before completion the kind is only stored, as componentComplete runs these same steps. The
    // contents go first because they make or delete the paragraph view that the later steps style,
    // place and measure.
    if (isComponentComplete()) {
        showContents();
        showStyle();
        place();
        measure();
    }
    Q_EMIT kindChanged();
}

void TableCell::setText(const QString &text)
{
    if (text == m_text)
        return;
    // This text is what the plain view is announced as; what the cell draws comes from the
    // contents.
    m_text = text;
    if (isComponentComplete())
        showAccessibility();
    Q_EMIT textChanged();
}

void TableCell::setFont(const QFont &font)
{
    if (font == m_font)
        return;
    m_font = font;
    m_plain->setFont(font);
    Q_EMIT fontChanged();
}

void TableCell::setContents(const QVariant &contents)
{
    if (contents == m_contents)
        return;
    m_contents = contents;
    // Placing and measuring are left to the views' own change signals, connected in the
    // constructor and makeParagraph.
    if (isComponentComplete())
        showContents();
    Q_EMIT contentsChanged();
}

void TableCell::setPositionText(const QString &text)
{
    if (text == m_positionText)
        return;
    m_positionText = text;
    if (isComponentComplete())
        showAccessibility();
    Q_EMIT positionTextChanged();
}

void TableCell::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    // Drops the previous context's connection first, so its later config changes no longer set
    // this cell's animation.
    QObject::disconnect(m_contextConnection);
    m_context = context;
    m_plain->setContext(context);
    // Whether a view starts out animated is asked separately from whether it animates after a
    // config change, which the connection below answers.
    m_plain->setAnimated(context && context->fadesNewViews());
    if (context) {
        m_contextConnection = connect(context, &MarkdownContext::configChanged, this,
                                      [this] { m_plain->setAnimated(m_context && m_context->shouldAnimateText()); });
    }
    if (m_paragraph)
        m_paragraph->setContext(context);
    Q_EMIT contextChanged();
}

void TableCell::setBlockStyle(BlockStyle *style)
{
    if (style == m_blockStyle)
        return;
    QObject::disconnect(m_styleConnection);
    m_blockStyle = style;
    if (style)
        m_styleConnection = connect(style, &BlockStyle::changed, this, &TableCell::showStyle);
    // Runs before completion too: the plain view exists from construction, and a missing paragraph
    // view is skipped.
    showStyle();
    Q_EMIT blockStyleChanged();
}

void TableCell::componentComplete()
{
    QQuickItem::componentComplete();
    showContents();
    showStyle();
    // The plain view completes only after it has its contents and colours, and before the cell
    // places and measures it.
    static_cast<QQmlParserStatus *>(m_plain)->componentComplete();
    showAccessibility();
    place();
    measure();
}

void TableCell::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A cell that only moves skips this, as its views are positioned relative to it.
    if (newGeometry.size() != oldGeometry.size())
        place();
}

void TableCell::showContents()
{
    const bool attachment = isAttachment();
    m_plain->setVisible(!attachment);
    // An attachment cell empties the plain view as well as hiding it, so no earlier text stays
    // behind in it.
    m_plain->setContents(attachment ? AttributedText() : m_contents.value<AttributedText>());
    if (attachment) {
        makeParagraph();
        m_paragraph->setProperty("contents", m_contents);
    } else {
        // The member is null before the view's destructor runs, so nothing called during the
        // deletion can reach a half-destroyed view. For a cell without a paragraph view this
        // deletes null, which does nothing.
        delete std::exchange(m_paragraph, nullptr);
    }
}

void TableCell::showStyle()
{
    const bool dark = m_blockStyle && m_blockStyle->isDark();
    m_plain->setDark(dark);
    m_plain->setColor(!m_blockStyle ? QColor(Qt::black)
                          : isHeading() ? m_blockStyle->tableHeaderTextColor()
                                        : m_blockStyle->tableRegularTextColor());
    if (m_paragraph)
        m_paragraph->setDark(dark);
}

void TableCell::showAccessibility()
{
    // QML's Accessible attached type, found once by name through a cell's
    // QML context (its imports name it): resolving the name costs more than
    // the rest of a cell's accessibility, and a streaming table makes a row
    // of cells every frame or two.
    static QQmlAttachedPropertiesFunc accessibleOf = nullptr;
    // Takes one of two ways to the attached object: directly through the shared function once that
    // is known, or by property name until then. Either way the role is written once, when the
    // object is first obtained, while name and description are written on every call.
    const auto show = [this](QQuickItem *view, QPointer<QObject> &attached, const QString &name) {
        if (!view)
            return;
        if (!attached && accessibleOf) {
            attached = qmlAttachedPropertiesObject(view, accessibleOf, true);
            if (attached)
                attached->setProperty("role", int(QAccessible::StaticText));
        }
        if (!attached) {
            QQmlProperty role(view, QStringLiteral("Accessible.role"), qmlContext(this));
            // When the name does not resolve, nothing is cached, so the next call tries again.
            if (!role.isValid())
                return;
            role.write(int(QAccessible::StaticText));
            attached = role.object();
            accessibleOf = qmlAttachedPropertiesFunction(view, attached->metaObject());
        }
        attached->setProperty("name", name);
        attached->setProperty("description", m_positionText);
    };
    show(m_plain, m_plainAccessible, m_text);
    show(m_paragraph, m_paragraphAccessible, m_paragraph ? m_paragraph->accessibleLabel() : QString());
}

void TableCell::makeParagraph()
{
    if (m_paragraph)
        return;
    m_paragraph = new ParagraphView(this);
    static_cast<QQmlParserStatus *>(m_paragraph)->classBegin();
    m_paragraph->setObjectName(QStringLiteral("cellParagraph"));
    m_paragraph->setPosition(QPointF(kPadding, kPadding));
    // The width is set before completion and clamped at 0 for a cell narrower than its two
    // paddings.
    m_paragraph->setWidth(std::max(0.0, width() - 2 * kPadding));
    m_paragraph->setContext(m_context);
    m_paragraph->setDark(m_blockStyle && m_blockStyle->isDark());
    static_cast<QQmlParserStatus *>(m_paragraph)->componentComplete();
    // Connected after completion, so signals sent while the view is being made do not reach the
    // cell; both setKind and componentComplete place and measure once it exists.
    connect(m_paragraph, &ParagraphView::contentsChanged, this, [this] {
        measure();
        showAccessibility();
    });
    connect(m_paragraph, &QQuickItem::implicitHeightChanged, this, [this] {
        place();
        measure();
    });
}

void TableCell::place()
{
    // A cell 100 wide leaves 76 for its text, and one 20 wide leaves 0 rather than -4. The width
    // is set before the implicit height is read, since wrapping at the new width can change that
    // height.
    const double inner = std::max(0.0, width() - 2 * kPadding);
    m_plain->setWidth(inner);
    m_plain->setHeight(m_plain->implicitHeight());
    // A heading is centred in the cell's height: text 20 high in a cell of 50 starts at 15, where
    // body text starts at 12.
    m_plain->setY(isHeading() ? (height() - m_plain->height()) / 2 : kPadding);
    if (m_paragraph) {
        m_paragraph->setWidth(inner);
        m_paragraph->setHeight(m_paragraph->implicitHeight());
    }
}

void TableCell::measure()
{
    const bool attachment = isAttachment();
    // Rounded up so that the text is not given less than it needs: 80.2 becomes 81, and with
    // padding the cell asks for 105.
    const double ideal = std::ceil(attachment ? (m_paragraph ? m_paragraph->idealWidth() : 0) : m_plain->idealWidth())
        + 2 * kPadding;
    const double height = (attachment ? (m_paragraph ? m_paragraph->implicitHeight() : 0) : m_plain->implicitHeight())
        + 2 * kPadding;
    // True for any change of the ideal width, narrower as well as wider.
    const bool wider = ideal != m_idealWidth;
    m_idealWidth = ideal;
    setImplicitSize(ideal, height);
    // Sent last, so a listener reads the new ideal width and implicit size together.
    if (wider)
        Q_EMIT idealWidthChanged();
}

} // namespace nemba
