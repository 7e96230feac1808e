#include "AppFont.h"

#include "UiLog.h"

#include <QDir>
#include <QFontDatabase>

#include <array>
#include <cmath>

namespace nemba {

namespace {

struct StyleRow
{
    const char *name;
    TextStyleMetrics metrics;
};

// Sizes of the layouts these views were drawn at; headline is the body size in bold.
constexpr std::array<StyleRow, 11> styleRows{{
    {"largeTitle", {26, QFont::Normal}},
    {"title", {22, QFont::Normal}},
    {"title2", {17, QFont::Normal}},
    {"title3", {15, QFont::Normal}},
    {"headline", {13, QFont::Bold}},
    {"subheadline", {11, QFont::Normal}},
    {"body", {13, QFont::Normal}},
    {"callout", {12, QFont::Normal}},
    {"footnote", {10, QFont::Normal}},
    {"caption", {10, QFont::Normal}},
    {"caption2", {10, QFont::Normal}},
}};

} // namespace

TextStyleMetrics textStyleMetrics(TextStyle style)
{
    return styleRows[static_cast<size_t>(style)].metrics;
}

std::optional<TextStyle> textStyleFromName(QStringView name)
{
    for (size_t i = 0; i < styleRows.size(); ++i) {
        if (name == QLatin1String(styleRows[i].name))
            return static_cast<TextStyle>(i);
    }
    return std::nullopt;
}

double AppFont::resolvedSize(double scale) const
{
    if (const auto *fixed = std::get_if<Size>(&base))
        return fixed->points * scale;
    return textStyleMetrics(std::get<TextStyle>(base)).size * scale;
}

QFont::Weight AppFont::resolvedWeight() const
{
    if (weight)
        return *weight;
    if (const auto *style = std::get_if<TextStyle>(&base))
        return textStyleMetrics(*style).weight;
    return QFont::Normal;
}

QFont AppFont::resolved(double scale) const
{
    // Serif and rounded designs have no family of their own here; they keep the interface font.
    QFont font(design == FontDesign::monospaced ? fontFamily::monospaced : fontFamily::interface);
    font.setFamilies({font.family(), fontFamily::emoji});
    // QFont keeps whole pixels only; the exact size is resolvedSize().
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(resolvedSize(scale)))));
    font.setWeight(resolvedWeight());
    return font;
}

bool loadApplicationFonts()
{
    struct Source
    {
        QString family;
        QString folder;
        QStringList patterns;
    };
    // Only the weights the views ask for (regular, medium, semibold, bold and
    // their italics): each face registered costs start-up time, and a weight
    // left out would fall back to the nearest one loaded.
    const auto faces = [](const QString &prefix, const QString &suffix) {
        QStringList files;
        for (const char *weight : {"Regular", "Medium", "SemiBold", "Bold"}) {
            const QString name = QString::fromLatin1(weight);
            files.append(prefix + name + suffix);
            files.append(prefix + (name == QLatin1String("Regular") ? QString() : name) + QStringLiteral("Italic") + suffix);
        }
        return files;
    };
    const std::array<Source, 3> sources{{
        {fontFamily::interface, QStringLiteral("/usr/share/fonts/opentype/inter"),
         faces(QStringLiteral("Inter-"), QStringLiteral(".otf"))},
        {fontFamily::monospaced, QStringLiteral("/usr/share/fonts/truetype/jetbrains-mono"),
         faces(QStringLiteral("JetBrainsMono-"), QStringLiteral(".ttf"))},
        {fontFamily::emoji, QStringLiteral("/usr/share/fonts/truetype/noto"), {QStringLiteral("NotoColorEmoji.ttf")}},
    }};
    bool allLoaded = true;
    for (const Source &source : sources) {
        bool loaded = false;
        const QDir folder(source.folder);
        for (const QString &file : folder.entryList(source.patterns, QDir::Files))
            loaded = QFontDatabase::addApplicationFont(folder.filePath(file)) >= 0 || loaded;
        if (!loaded) {
            logWarning(QStringLiteral("The font family %1 could not be loaded from %2").arg(source.family, source.folder),
                       lcUi());
            allLoaded = false;
        }
    }
    return allLoaded;
}

} // namespace nemba
