#pragma once

#include "Color.h"
#include "TextFonts.h"

#include <QString>

#include <cstddef>
#include <optional>

namespace nemba {

// How fenced code blocks look: the highlighting theme, colours and fonts.
struct CodeBlockConfig
{
    // Thirty named highlighter themes, or the caller's own stylesheets.
    class Theme
    {
    public:
        enum class Named {
            a11y, atomOne, classic, edge, github, google, gradient, grayscale, harmonic16, heetch,
            horizon, humanoid, ia, isblEditor, kimbie, nnfx, pandaSyntax, papercolor, paraiso, qtcreator,
            silk, solarFlare, solarized, stackoverflow, standard, summerfruit, synthMidnightTerminal,
            tokyoNight, unikitty, xcode,
        };

        Theme(Named named); // NOLINT: a named theme reads as one
        [[nodiscard]] static Theme custom(const QString &lightCSS, const QString &darkCSS);
        // Custom, with the default code stylesheet for both schemes.
        [[nodiscard]] static Theme defaultValue();

        [[nodiscard]] bool isCustom() const { return !m_named; }
        [[nodiscard]] std::optional<Named> named() const { return m_named; }
        [[nodiscard]] const QString &lightCSS() const { return m_lightCSS; }
        [[nodiscard]] const QString &darkCSS() const { return m_darkCSS; }

        // What the highlighter takes for one colour scheme: for a custom theme
        // its stylesheet and no background; for a named one the theme's
        // display name and variant, whose stylesheet and background the
        // highlighter supplies.
        struct HighlightColors
        {
            std::optional<QString> namedTheme;
            bool dark = false;
            QString css;
            QString background;

            friend bool operator==(const HighlightColors &, const HighlightColors &) = default;
        };
        [[nodiscard]] HighlightColors highlightColors(bool darkScheme) const;

        // The highlighter's display name ("Atom One", "Xcode" ...).
        [[nodiscard]] static QString displayName(Named named);

        friend bool operator==(const Theme &, const Theme &) = default;

    private:
        Theme() = default;
        std::optional<Named> m_named;
        QString m_lightCSS;
        QString m_darkCSS;
    };

    Theme theme = Theme::defaultValue();
    std::optional<Color> backgroundColor;
    std::optional<Color> foregroundColor;
    TextFonts codeTextFonts = defaultCodeTextFonts();
    TextFonts chromeTextFonts = TextFonts::compact();

    CodeBlockConfig(Theme theme, std::optional<Color> backgroundColor, std::optional<Color> foregroundColor,
                    std::optional<TextFonts> codeTextFonts = std::nullopt,
                    std::optional<TextFonts> chromeTextFonts = std::nullopt);

    [[nodiscard]] static CodeBlockConfig defaultValue();
    [[nodiscard]] static TextFonts defaultCodeTextFonts();
    [[nodiscard]] static const QString &defaultCodeStylesheet();

    friend bool operator==(const CodeBlockConfig &, const CodeBlockConfig &) = default;
};

[[nodiscard]] size_t qHash(const CodeBlockConfig::Theme &theme, size_t seed = 0);
[[nodiscard]] size_t qHash(const CodeBlockConfig &config, size_t seed = 0);

} // namespace nemba
