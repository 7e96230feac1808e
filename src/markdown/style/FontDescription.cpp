#include "FontDescription.h"

#include <QFontMetricsF>
#include <QHashFunctions>

namespace nemba {

FontDescription FontDescription::systemFont(double pixelSize, int weight)
{
    return {Family::system, pixelSize, weight, false};
}

FontDescription FontDescription::monospacedSystemFont(double pixelSize, int weight)
{
    return {Family::monospaced, pixelSize, weight, false};
}

FontDescription FontDescription::italicVariant() const
{
    FontDescription font = *this;
    font.italic = true;
    return font;
}

QFont FontDescription::toQFont() const
{
    // The families are the fonts the application loads explicitly; Qt falls
    // back to the closest installed face when they are missing.
    QFont font(family == Family::monospaced ? QStringLiteral("JetBrains Mono") : QStringLiteral("Inter"));
    if (family == Family::monospaced)
        font.setStyleHint(QFont::Monospace);
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    return font;
}

double FontDescription::descender() const
{
    return -QFontMetricsF(toQFont()).descent();
}

size_t qHash(const FontDescription &font, size_t seed)
{
    return qHashMulti(seed, int(font.family), font.pixelSize, font.weight, font.italic);
}

} // namespace nemba
