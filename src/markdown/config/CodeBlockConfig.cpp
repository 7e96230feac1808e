/*
 * Holds the look of code blocks and turns a theme into the highlighter's input. A theme is either
 * a named one or a pair of stylesheets, and whether m_named is set tells the two apart in
 * highlightColors, in hashing and in isCustom. The configuration adds optional colours and two
 * font records, filling in default fonts where none are given.
 */
#include "CodeBlockConfig.h"

#include <QHashFunctions>

#include <array>

namespace nemba {

namespace {

// Indexed by the value of Named, so the order must match that enum: silk is 20 and finds "Silk". A
// new theme needs its entry at the same position and a larger array size.
constexpr std::array<const char *, 30> kThemeNames{
    "a11y", "Atom One", "Classic", "Edge", "GitHub", "Google", "Gradient", "Grayscale", "Harmonic16", "Heetch",
    "Horizon", "Humanoid", "iA", "ISBL Editor", "Kimbie", "NNFX", "Panda Syntax", "Papercolor", "Paraiso",
    "QT Creator", "Silk", "Solar Flare", "Solarized", "StackOverflow", "Standard", "Summerfruit",
    "Synth Midnight Terminal", "Tokyo Night", "Unikitty", "Xcode",
};

} // namespace

CodeBlockConfig::Theme::Theme(Named named)
    : m_named(named)
{
}

CodeBlockConfig::Theme CodeBlockConfig::Theme::custom(const QString &lightCSS, const QString &darkCSS)
{
    // The private default constructor leaves m_named unset, and that alone marks the theme as
    // custom, even when both stylesheets are empty.
    Theme theme;
    theme.m_lightCSS = lightCSS;
    theme.m_darkCSS = darkCSS;
    return theme;
}

CodeBlockConfig::Theme CodeBlockConfig::Theme::defaultValue()
{
    return custom(defaultCodeStylesheet(), defaultCodeStylesheet());
}

QString CodeBlockConfig::Theme::displayName(Named named)
{
    return QString::fromLatin1(kThemeNames[std::size_t(named)]);
}

CodeBlockConfig::Theme::HighlightColors CodeBlockConfig::Theme::highlightColors(bool darkScheme) const
{
    if (!m_named)
        return {std::nullopt, darkScheme, darkScheme ? m_darkCSS : m_lightCSS, QString()};
    return {displayName(*m_named), darkScheme, QString(), QString()};
}

size_t qHash(const CodeBlockConfig::Theme &theme, size_t seed)
{
    if (const auto named = theme.named())
        return qHashMulti(seed, int(*named));
    // 30 is one above the last Named value, 29, so a custom theme starts its hash with a number
    // that no named theme uses.
    return qHashMulti(seed, 30, theme.lightCSS(), theme.darkCSS());
}

// Absent colours stay absent, but absent fonts are replaced here, so a reader of the configuration
// cannot tell default fonts from given ones.
CodeBlockConfig::CodeBlockConfig(Theme theme, std::optional<Color> background, std::optional<Color> foreground,
                                 std::optional<TextFonts> code, std::optional<TextFonts> chrome)
    : theme(std::move(theme))
    , backgroundColor(std::move(background))
    , foregroundColor(std::move(foreground))
    , codeTextFonts(code ? *code : defaultCodeTextFonts())
    , chromeTextFonts(chrome ? *chrome : TextFonts::compact())
{
}

TextFonts CodeBlockConfig::defaultCodeTextFonts()
{
    return {FontDescription::monospacedSystemFont(15), std::nullopt, std::nullopt, std::nullopt, -0.12, 20.0};
}

const QString &CodeBlockConfig::defaultCodeStylesheet()
{
    // The adjacent literals join into one string, built on the first call; the returned reference
    // points to this static.
    static const QString css = QStringLiteral(
        "code {\n  color: #FCFAF7;\n}\n"
        ".hljs-comment,\n.hljs-meta {\n  color: #AA9C87;\n}\n"
        ".hljs-built_in,\n.hljs-class .hljs-title {\n  color: #FFC42F;\n}\n"
        ".hljs-doctag,\n.hljs-formula,\n.hljs-keyword,\n.hljs-literal {\n  color: #67ABF1;\n}\n"
        ".hljs-addition,\n.hljs-attribute,\n.hljs-meta-string,\n.hljs-regexp,\n.hljs-string {\n  color: #00B360;\n}\n"
        ".hljs-attr,\n.hljs-number,\n.hljs-selector-attr,\n.hljs-selector-class,\n.hljs-selector-pseudo,\n"
        ".hljs-template-variable,\n.hljs-type,\n.hljs-variable {\n  color: #F96C00;\n}\n"
        ".hljs-bullet,\n.hljs-link,\n.hljs-selector-id,\n.hljs-symbol,\n.hljs-title {\n  color: #E3B5FA;\n}\n");
    return css;
}

CodeBlockConfig CodeBlockConfig::defaultValue()
{
    static const CodeBlockConfig value(Theme::defaultValue(), Color::theme(ThemeColor::codeBlockBackground750),
                                       std::nullopt);
    return value;
}

size_t qHash(const CodeBlockConfig &config, size_t seed)
{
    size_t hash = qHash(config.theme, seed);
    // The 1 or 0 records whether a colour is set, and each result seeds the next step. The same
    // colour as background only or as foreground only thus feeds different sequences.
    hash = config.backgroundColor ? qHashMulti(hash, 1, *config.backgroundColor) : qHashMulti(hash, 0);
    hash = config.foregroundColor ? qHashMulti(hash, 1, *config.foregroundColor) : qHashMulti(hash, 0);
    return qHashMulti(hash, config.codeTextFonts, config.chromeTextFonts);
}

} // namespace nemba
