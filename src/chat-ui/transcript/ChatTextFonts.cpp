/*
 * Supplies chat text fonts in two ways: chatTextFonts builds the body set from the system face and
 * caches it, and chatScaledTextFonts resizes a set the caller already has. The cache is a plain
 * static hash without a lock, keyed by family and final size rather than by scale.
 */
#include "ChatTextFonts.h"

#include "AppFont.h"

#include <QHash>
#include <QLocale>

namespace nemba {

namespace {

FontDescription scaledFace(const FontDescription &face, double scale)
{
    FontDescription scaled = face;
    scaled.pixelSize = face.pixelSize * scale;
    return scaled;
}

} // namespace

QString chatTextFontsKey(const FontDescription &regular)
{
    QString size = QString::number(regular.pixelSize, 'g', QLocale::FloatingPointShortest);
    // A whole size such as 13 prints as "13" and becomes "13.0"; 14.3 already has its point, and
    // exponent forms stay as they are.
    if (!size.contains(QLatin1Char('.')) && !size.contains(QLatin1Char('e')))
        size += QStringLiteral(".0");
    return regular.toQFont().family() + QLatin1Char('-') + size;
}

TextFonts chatTextFonts(double scale)
{
    static QHash<QString, TextFonts> cache;
    const double bodySize = textStyleMetrics(TextStyle::body).size;
    // At 1 the body face itself; otherwise the interface face at the scaled size.
    const FontDescription regular = FontDescription::systemFont(scale == 1.0 ? bodySize : bodySize * scale);
    const QString key = chatTextFontsKey(regular);
    if (const auto found = cache.constFind(key); found != cache.cend())
        return *found;
    // regular.pixelSize already includes the scale, so semibold matches it without another
    // multiplication.
    const FontDescription semibold = FontDescription::systemFont(regular.pixelSize, QFont::DemiBold);
    const TextFonts fonts{regular, regular.italicVariant(), semibold, semibold.italicVariant(), std::nullopt,
                          std::nullopt};
    cache.insert(key, fonts);
    return fonts;
}

TextFonts chatScaledTextFonts(const TextFonts &fonts, double scale)
{
    if (scale == 1.0)
        return fonts;
    TextFonts scaled = fonts;
    scaled.normal = scaledFace(fonts.normal, scale);
    // Faces are changed in place through pointers; an absent one stays absent, so callers'
    // fallbacks still apply.
    for (std::optional<FontDescription> *face : {&scaled.italic, &scaled.bold, &scaled.boldItalic}) {
        if (*face)
            **face = scaledFace(**face, scale);
    }
    // Spacing and line height grow with the glyphs, keeping the proportions: 20 at 1.5 becomes 30.
    if (scaled.preferredLetterSpacing)
        *scaled.preferredLetterSpacing *= scale;
    if (scaled.preferredLineHeight)
        *scaled.preferredLineHeight *= scale;
    return scaled;
}

Color chatTextColor()
{
    static const Color color = Color::system(SystemColorRole::primary, 0.86);
    return color;
}

} // namespace nemba
