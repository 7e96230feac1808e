/*
 * Turns colour definitions into concrete RGBA values for a light or dark appearance. The factories
 * record a kind and the fields that kind uses, and the other fields keep their defaults.
 * Resolving, equality and hashing each switch on the kind and read just those fields, so a new
 * kind or field has to be handled in all three.
 */
#include "Color.h"

#include <QHashFunctions>

#include <array>

namespace nemba {

namespace {

// One palette row, with both colours as 0xAARRGGBB. An alpha of 0x0D, for example, is 13 of 255,
// about 5 % opaque.
struct ThemeEntry
{
    const char *name;
    QRgb light;
    QRgb dark;
};

// The package's palette, compiled in; one row per ThemeColor in order.
constexpr std::array<ThemeEntry, 14> kThemeTable{{
    {"Colors/Tamsel/Static/Stone/350", 0xFFA8A29E, 0xFFA8A29E},
    {"Colors/Tamsel/Theme/Accent/600", 0xFF4F46E5, 0xFF8B93F8},
    {"Colors/Tamsel/Theme/Background/Page/Chat/flat", 0xFFFFFFFF, 0xFF1C1C1E},
    {"Colors/Tamsel/Theme/Component/Button/Foreground/rest", 0xFF3F3F46, 0xFFD4D4D8},
    {"Colors/Tamsel/Theme/Component/CodeBlock/Background/750", 0xFF1F1D1A, 0xFF171614},
    {"Colors/Tamsel/Theme/Component/CodeBlock/Foreground/header", 0xFFA8A29E, 0xFF8A847E},
    {"Colors/Tamsel/Theme/Component/Table/Background/header", 0xFFF4F4F5, 0xFF2C2C2E},
    {"Colors/Tamsel/Theme/Foreground/Primary/450", 0xFF71717A, 0xFFA1A1AA},
    {"Colors/Tamsel/Theme/Foreground/Primary/750", 0xFF27272A, 0xFFE4E4E7},
    {"Colors/Tamsel/Theme/Foreground/Primary/800", 0xFF18181B, 0xFFF4F4F5},
    {"Colors/Tamsel/Theme/Overlay/Black/5", 0x0D000000, 0x14FFFFFF},
    {"Colors/Tamsel/Theme/Stroke/Default/250", 0xFFE4E4E7, 0xFF3F3F46},
    {"Colors/Tamsel/Theme/Stroke/Default/300", 0xFFD4D4D8, 0xFF52525B},
    {"Colors/Tamsel/Theme/Stroke/Muted/300", 0xFFE4E4E7, 0xFF3F3F46},
}};

// Base colour of a role before the caller's opacity is applied. The secondary role is already
// translucent here, so an opacity given to Color::system multiplies that alpha instead of
// replacing it.
QRgb systemRgb(SystemColorRole role, AppAppearance appearance)
{
    const bool dark = appearance == AppAppearance::dark;
    switch (role) {
    case SystemColorRole::primary:
        return dark ? 0xFFFFFFFF : 0xFF000000;
    case SystemColorRole::secondary:
        return dark ? 0x8CFFFFFF : 0x80000000;
    case SystemColorRole::windowBackground:
        return dark ? 0xFF323232 : 0xFFECECEC;
    case SystemColorRole::clear:
        return 0x00000000;
    }
    return 0;
}

} // namespace

QString themeColorName(ThemeColor color)
{
    // The enum value is the row number and the access is unchecked, so reordering ThemeColor
    // without the table would silently give wrong names and colours.
    return QString::fromLatin1(kThemeTable[std::size_t(color)].name);
}

Color::Color() = default;

Color Color::theme(ThemeColor name)
{
    Color color;
    color.m_kind = Kind::theme;
    color.m_theme = name;
    return color;
}

Color Color::fixed(const QColor &value)
{
    Color color;
    color.m_kind = Kind::fixed;
    // Both halves get the value so that fixed colours can share the lightDark branches below. The
    // kind still differs: fixed(c) is not equal to lightDark(c, c).
    color.m_light = color.m_dark = value.rgba();
    return color;
}

Color Color::system(SystemColorRole role, double opacity)
{
    Color color;
    color.m_kind = Kind::system;
    color.m_role = role;
    // Adding 0.0 turns -0.0 into 0.0 and changes no other value, so opacities that compare equal
    // are also stored alike for hashing.
    color.m_opacity = opacity + 0.0;
    return color;
}

Color Color::lightDark(const QColor &light, const QColor &dark)
{
    Color color;
    color.m_kind = Kind::lightDark;
    color.m_light = light.rgba();
    color.m_dark = dark.rgba();
    return color;
}

QColor Color::resolved(AppAppearance appearance) const
{
    const bool dark = appearance == AppAppearance::dark;
    switch (m_kind) {
    case Kind::theme: {
        const auto &entry = kThemeTable[std::size_t(m_theme)];
        return QColor::fromRgba(dark ? entry.dark : entry.light);
    }
    case Kind::fixed:
    case Kind::lightDark:
        return QColor::fromRgba(dark ? m_dark : m_light);
    case Kind::system: {
        QColor color = QColor::fromRgba(systemRgb(m_role, appearance));
        // For example, the secondary role in dark has alpha 0x8C, 140 of 255; with opacity 0.5 it
        // resolves to about 70 of 255. The clear role stays at zero whatever the opacity.
        color.setAlphaF(float(color.alphaF() * m_opacity));
        return color;
    }
    }
    return {};
}

// Strokes strokeDefault250 and strokeMuted300 have the same two RGB values in the table, yet
// compare unequal because their names differ.
bool operator==(const Color &a, const Color &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case Color::Kind::theme:
        return a.m_theme == b.m_theme;
    case Color::Kind::system:
        return a.m_role == b.m_role && a.m_opacity == b.m_opacity;
    case Color::Kind::fixed:
    case Color::Kind::lightDark:
        return a.m_light == b.m_light && a.m_dark == b.m_dark;
    }
    return false;
}

// Has to read the same fields as operator==, or equal colours could land in different hash
// buckets.
size_t qHash(const Color &color, size_t seed)
{
    switch (color.m_kind) {
    case Color::Kind::theme:
        return qHashMulti(seed, int(color.m_kind), int(color.m_theme));
    case Color::Kind::system:
        return qHashMulti(seed, int(color.m_kind), int(color.m_role), color.m_opacity);
    case Color::Kind::fixed:
    case Color::Kind::lightDark:
        return qHashMulti(seed, int(color.m_kind), color.m_light, color.m_dark);
    }
    return seed;
}

} // namespace nemba
