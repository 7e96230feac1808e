/*
 * Builds the render configuration for chat Markdown by starting from the library defaults and
 * overriding what the chat styles itself; fields not assigned here keep their default. Body faces
 * arrive already scaled from chatTextFonts, while heading and citation fonts come from the
 * defaults and are scaled here. ChatMarkdownState compares the result with its last one and uses
 * it in cache keys, so equal inputs must give equal configurations.
 */
#include "ChatMarkdownConfig.h"

#include "ChatTextFonts.h"

namespace nemba {

namespace {

Color secondary(double opacity = 1.0)
{
    return Color::system(SystemColorRole::secondary, opacity);
}

// Headings below h3 read as body text in its bold faces.
TextFonts boldFaces(const TextFonts &body)
{
    // The copy carries over the body's letter spacing and line height. A missing face falls back
    // to the nearest one present, and boldItalic reads fonts.bold, so that must be set first.
    TextFonts fonts = body;
    fonts.normal = body.bold.value_or(body.normal);
    fonts.italic = body.boldItalic ? body.boldItalic : body.italic;
    fonts.bold = body.bold ? body.bold : std::optional(body.normal);
    fonts.boldItalic = body.boldItalic ? body.boldItalic : fonts.bold;
    return fonts;
}

} // namespace

Color accentThemeColor(AppAccent accent)
{
    return Color::lightDark(accentColor(accent, false), accentColor(accent, true));
}

MarkdownRenderConfig ChatMarkdown::renderConfig(AppAccent accent, bool animatesText, double interfaceScale)
{
    const MarkdownRenderConfig defaults = MarkdownRenderConfig::defaultValue();
    const TextFonts body = chatTextFonts(interfaceScale);
    const Color primary = Color::system(SystemColorRole::primary);
    const Color accentColor = accentThemeColor(accent);

    MarkdownRenderConfig config = defaults;
    config.shouldAnimateText = animatesText;
    config.blockQuoteStyle = {body, secondary()};

    const TextFonts headingBody = boldFaces(body);
    // h1 to h3 take the default fonts times the scale; h4 to h6 share the bold body set, already
    // scaled.
    config.headingStyle = {chatScaledTextFonts(defaults.headingStyle.h1Font, interfaceScale),
                           chatScaledTextFonts(defaults.headingStyle.h2Font, interfaceScale),
                           chatScaledTextFonts(defaults.headingStyle.h3Font, interfaceScale),
                           headingBody,
                           headingBody,
                           headingBody,
                           primary};
    config.orderedListStyle = {body, chatTextColor()};
    config.paragraphStyle = {body, chatTextColor()};
    config.tableStyle = {body, primary, chatTextColor(), secondary(0.08), secondary(0.18), accentColor};
    // The code font takes the scaled body size, so multiplying by interfaceScale again would
    // enlarge it twice.
    config.inlineStyle = MarkdownRenderConfig::MarkdownInlineTextStyle(
        primary, body.normal, accentColor, FontDescription::monospacedSystemFont(body.normal.pixelSize), primary,
        secondary(0.12), Color::system(SystemColorRole::clear));

    CitationConfig citations = defaults.citationConfig;
    // Works on a copy of the defaults, so repeated calls don't compound: 12 at scale 1.5 gives 18
    // each time.
    citations.font.pixelSize *= interfaceScale;
    citations.textColor = primary;
    citations.backgroundColor = secondary(0.12);
    config.citationConfig = citations;

    config.codeBlockConfig = CodeBlockConfig(CodeBlockConfig::Theme::Named::xcode, secondary(0.08), secondary());
    config.blockSpacing = 16;
    config.thematicBreakColor = secondary(0.25);
    config.imageConfig = ImageConfig{false, {}, false};
    return config;
}

} // namespace nemba
