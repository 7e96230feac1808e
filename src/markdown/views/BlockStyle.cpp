/*
 * Turns a document's render configuration into the fonts, colours and measures that its quotes,
 * lists, rules and tables are drawn with. Nothing is cached: each getter reads the current
 * configuration, and colours are resolved for the dark flag at that moment. The single changed
 * signal therefore covers a new context, a configuration change and a switch of appearance alike.
 * Divider and bullet colours come from the theme, not from the configuration.
 */
#include "BlockStyle.h"

#include <QFontMetricsF>

#include <cmath>

namespace nemba {

QFont styledFont(const TextFonts &fonts, bool bold, bool italic)
{
    QFont font = fonts.face(bold, italic).toQFont();
    if (fonts.preferredLetterSpacing)
        font.setLetterSpacing(QFont::AbsoluteSpacing, *fonts.preferredLetterSpacing);
    return font;
}

double firstLineCenter(const QFont &font)
{
    const QFontMetricsF metrics(font);
    // Metrics that add up to 20.3 are rounded up to 21, which gives a centre of 10.5.
    return std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()) * 0.5;
}

BlockStyle::BlockStyle(QObject *parent)
    : QObject(parent)
{
}

void BlockStyle::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    // The former context is disconnected first, so that its later configuration changes no longer
    // emit changed here.
    QObject::disconnect(m_configConnection);
    m_context = context;
    if (context)
        m_configConnection = connect(context, &MarkdownContext::configChanged, this, &BlockStyle::changed);
    Q_EMIT changed();
}

void BlockStyle::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT changed();
}

const MarkdownRenderConfig &BlockStyle::config() const
{
    // With no context set, or after it has been destroyed and the guarded pointer is null, the
    // shared fallback configuration applies.
    return (m_context ? *m_context : MarkdownContext::fallback()).config();
}

QColor BlockStyle::resolved(const Color &color) const
{
    return color.resolved(m_dark ? AppAppearance::dark : AppAppearance::light);
}

QFont BlockStyle::quoteFont() const
{
    return styledFont(config().blockQuoteStyle.textFonts, false, false);
}

QColor BlockStyle::quoteColor() const
{
    return resolved(config().blockQuoteStyle.textColor);
}

double BlockStyle::quoteLineHeight() const
{
    const TextFonts &fonts = config().blockQuoteStyle.textFonts;
    const QFontMetricsF metrics(fonts.normal.toQFont());
    const double natural = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    // A preferred height counts only when it exceeds the natural one: with a natural height of 21,
    // a preferred 26 returns 26, while a preferred 20 returns 0.
    return fonts.preferredLineHeight && *fonts.preferredLineHeight > natural ? *fonts.preferredLineHeight : 0;
}

QColor BlockStyle::dividerColor() const
{
    return resolved(Color::theme(ThemeColor::strokeMuted300));
}

QFont BlockStyle::orderedMarkerFont() const
{
    return styledFont(config().orderedListStyle.textFonts, true, false);
}

QColor BlockStyle::orderedMarkerColor() const
{
    return resolved(config().orderedListStyle.textColor);
}

QColor BlockStyle::bulletColor() const
{
    return resolved(Color::theme(ThemeColor::foregroundPrimary450));
}

QColor BlockStyle::thematicBreakColor() const
{
    return resolved(config().thematicBreakColor);
}

QColor BlockStyle::tableHeaderTextColor() const
{
    return resolved(config().tableStyle.headerTextColor);
}

QColor BlockStyle::tableRegularTextColor() const
{
    return resolved(config().tableStyle.regularTextColor);
}

QColor BlockStyle::tableHeaderBackgroundColor() const
{
    return resolved(config().tableStyle.headerBackgroundColor);
}

QColor BlockStyle::tableBorderColor() const
{
    return resolved(config().tableStyle.borderColor);
}

QColor BlockStyle::tableActionButtonColor() const
{
    return resolved(config().tableStyle.actionButtonColor);
}

} // namespace nemba
