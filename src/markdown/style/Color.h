#pragma once

#include "CurrentAppearance.h"

#include <QColor>
#include <QString>

#include <cstddef>

namespace nemba {

// The package's fourteen named theme colours.
enum class ThemeColor {
    staticStone350,
    accent600,
    backgroundPageChatFlat,
    buttonForegroundRest,
    codeBlockBackground750,
    codeBlockForegroundHeader,
    tableBackgroundHeader,
    foregroundPrimary450,
    foregroundPrimary750,
    foregroundPrimary800,
    overlayBlack5,
    strokeDefault250,
    strokeDefault300,
    strokeMuted300,
};

// "Colors/Tamsel/Theme/Accent/600" and so on.
[[nodiscard]] QString themeColorName(ThemeColor color);

// Roles of the desktop's own colours that hosts build colours from.
enum class SystemColorRole { primary, secondary, windowBackground, clear };

// A colour by its definition: a named theme colour, a fixed colour, a system
// role with an opacity, or a pair for light and dark. Two colours are equal
// when their definitions are, not when they happen to resolve alike; each
// resolves per appearance when drawn.
class Color
{
public:
    enum class Kind { theme, fixed, system, lightDark };

    // Transparent black.
    Color();

    [[nodiscard]] static Color theme(ThemeColor name);
    [[nodiscard]] static Color fixed(const QColor &color);
    [[nodiscard]] static Color system(SystemColorRole role, double opacity = 1.0);
    [[nodiscard]] static Color lightDark(const QColor &light, const QColor &dark);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] ThemeColor themeName() const { return m_theme; }
    [[nodiscard]] SystemColorRole systemRole() const { return m_role; }
    [[nodiscard]] double opacity() const { return m_opacity; }

    // Its look under `appearance`, as fixed sRGB components.
    [[nodiscard]] QColor resolved(AppAppearance appearance) const;

    friend bool operator==(const Color &a, const Color &b);
    friend size_t qHash(const Color &color, size_t seed);

private:
    Kind m_kind = Kind::fixed;
    ThemeColor m_theme = ThemeColor::foregroundPrimary750;
    SystemColorRole m_role = SystemColorRole::primary;
    double m_opacity = 1.0;
    QRgb m_light = 0;
    QRgb m_dark = 0;
};

size_t qHash(const Color &color, size_t seed = 0);

} // namespace nemba
