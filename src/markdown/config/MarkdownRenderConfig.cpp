/*
 * Builds the default render settings, derives changed copies of them, resolves the context menu
 * and hashes the whole value. Each default is a function-local static that is copied out, and the
 * full default configuration is assembled from the smaller ones. The hash functions mirror the
 * equality operators, so that configurations that compare equal also hash alike.
 */
#include "MarkdownRenderConfig.h"

#include "LocalizedTexts.h"

#include <QHashFunctions>

namespace nemba {

namespace {

Color theme(ThemeColor name)
{
    return Color::theme(name);
}

} // namespace

// Defined for the type from TextSelectionConfig.h; the hash of the whole configuration further
// down calls it through qHashMulti.
size_t qHash(const TextSelectionConfig &config, size_t seed)
{
    const size_t hash = qHashMulti(seed, config.isEnabled);
    // The 1 or 0 records whether a colour is present, so a missing colour and a set one feed
    // different input into the hash.
    return config.backgroundColor ? qHashMulti(hash, 1, *config.backgroundColor) : qHashMulti(hash, 0);
}

MarkdownRenderConfig::MarkdownTextStyle MarkdownRenderConfig::MarkdownTextStyle::defaultBlockQuote()
{
    // Built on the first call, since the theme colour and fonts come from function calls.
    // Returning by value keeps callers from changing the shared default.
    static const MarkdownTextStyle style{TextFonts::body(), theme(ThemeColor::foregroundPrimary750)};
    return style;
}

MarkdownRenderConfig::MarkdownTextStyle MarkdownRenderConfig::MarkdownTextStyle::defaultOrderedList()
{
    static const MarkdownTextStyle style{TextFonts::body(), theme(ThemeColor::foregroundPrimary450)};
    return style;
}

MarkdownRenderConfig::MarkdownTextStyle MarkdownRenderConfig::MarkdownTextStyle::defaultParagraph()
{
    static const MarkdownTextStyle style{TextFonts::body(), theme(ThemeColor::foregroundPrimary750)};
    return style;
}

MarkdownRenderConfig::MarkdownHeadingTextStyle MarkdownRenderConfig::MarkdownHeadingTextStyle::defaultValue()
{
    // The first three levels have fonts of their own; levels 4 to 6 reuse the one of level 3. The
    // initialisers are matched to h1Font through h6Font by position.
    static const MarkdownHeadingTextStyle style{TextFonts::heading1(), TextFonts::heading2(), TextFonts::heading3(),
                                                TextFonts::heading3(), TextFonts::heading3(), TextFonts::heading3(),
                                                theme(ThemeColor::foregroundPrimary750)};
    return style;
}

MarkdownRenderConfig::MarkdownTableTextStyle MarkdownRenderConfig::MarkdownTableTextStyle::defaultValue()
{
    // Filled by position: header text, regular text, header background, border, action button.
    // Since the five are all of type Color, a swapped pair would still compile.
    static const MarkdownTableTextStyle style{TextFonts::compact(),
                                              theme(ThemeColor::foregroundPrimary750),
                                              theme(ThemeColor::foregroundPrimary800),
                                              theme(ThemeColor::tableBackgroundHeader),
                                              theme(ThemeColor::strokeDefault250),
                                              theme(ThemeColor::buttonForegroundRest)};
    return style;
}

// linkUnderlineStyle is absent from the initialiser list and so keeps its in-class value of 0.
MarkdownRenderConfig::MarkdownInlineTextStyle::MarkdownInlineTextStyle(Color bold, FontDescription linkFont,
                                                                       Color linkColor, FontDescription codeFont,
                                                                       Color codeColor, Color codeBackground,
                                                                       Color codeUnderline)
    : boldTextColor(bold)
    , linkTextFont(linkFont)
    , linkTextColor(linkColor)
    , codeTextFont(codeFont)
    , codeTextColor(codeColor)
    , codeBackgroundColor(codeBackground)
    , codeUnderlineColor(codeUnderline)
{
}

MarkdownRenderConfig::MarkdownInlineTextStyle MarkdownRenderConfig::MarkdownInlineTextStyle::defaultValue()
{
    // Links take the normal face of the body fonts, so in paragraphs with the default style they
    // differ by colour, not by typeface. Inline code has a fixed monospaced font of size 15.
    static const MarkdownInlineTextStyle style(theme(ThemeColor::foregroundPrimary750), TextFonts::body().normal,
                                               theme(ThemeColor::accent600), FontDescription::monospacedSystemFont(15),
                                               theme(ThemeColor::foregroundPrimary750),
                                               theme(ThemeColor::tableBackgroundHeader),
                                               theme(ThemeColor::codeBlockForegroundHeader));
    return style;
}

Color MarkdownRenderConfig::defaultThematicBreakColor()
{
    return theme(ThemeColor::strokeDefault300);
}

MarkdownRenderConfig MarkdownRenderConfig::defaultValue()
{
    // Aggregate initialisation goes by position, so this list has to follow the order in which the
    // header declares the fields. The nullopt is textContextMenu: by default there are no host
    // groups.
    static const MarkdownRenderConfig config{false,
                                             MarkdownTextStyle::defaultBlockQuote(),
                                             MarkdownHeadingTextStyle::defaultValue(),
                                             MarkdownTextStyle::defaultOrderedList(),
                                             MarkdownTextStyle::defaultParagraph(),
                                             MarkdownTableTextStyle::defaultValue(),
                                             MarkdownInlineTextStyle::defaultValue(),
                                             std::nullopt,
                                             CitationConfig::defaultValue(),
                                             CodeBlockConfig::defaultValue(),
                                             defaultBlockSpacing(),
                                             TextSelectionConfig::defaultValue(),
                                             defaultThematicBreakColor(),
                                             ImageConfig::defaultValue()};
    return config;
}

std::optional<TextContextMenu> MarkdownRenderConfig::resolvedTextContextMenu() const
{
    // With selection off the host's menu is returned unchanged, which may be nullopt.
    if (!textSelectionConfig.isEnabled)
        return textContextMenu;
    // By position: no title, no image, displayInline on, then one item without subtitle or image.
    // The id is what tells this entry apart from the host's items.
    TextContextMenuGroup selection{std::nullopt, std::nullopt, true,
                                   {TextContextMenuItem{kSelectMoreTextItemID, markdownText::selectMoreText(),
                                                        std::nullopt, std::nullopt}}};
    TextContextMenu menu;
    menu.menuGroups.push_back(std::move(selection));
    // The host's groups are copied behind the package's own and keep their order: two host groups
    // give a menu of three. Without a host menu the result still holds the selection group.
    if (textContextMenu)
        menu.menuGroups.insert(menu.menuGroups.end(), textContextMenu->menuGroups.begin(),
                               textContextMenu->menuGroups.end());
    return menu;
}

// Copies the whole configuration, replaces one field and returns the copy. The original stays as
// it was, so calls can be chained, as in
// defaultValue().withBlockSpacing(20).withShouldAnimateText(true).
#define NEMBA_WITH(function, type, field)                                      \
    MarkdownRenderConfig MarkdownRenderConfig::function(type value) const      \
    {                                                                          \
        MarkdownRenderConfig copy = *this;                                     \
        copy.field = value;                                                    \
        return copy;                                                           \
    }

NEMBA_WITH(withShouldAnimateText, bool, shouldAnimateText)
NEMBA_WITH(withBlockQuoteStyle, const MarkdownTextStyle &, blockQuoteStyle)
NEMBA_WITH(withHeadingStyle, const MarkdownHeadingTextStyle &, headingStyle)
NEMBA_WITH(withOrderedListStyle, const MarkdownTextStyle &, orderedListStyle)
NEMBA_WITH(withParagraphStyle, const MarkdownTextStyle &, paragraphStyle)
NEMBA_WITH(withTableStyle, const MarkdownTableTextStyle &, tableStyle)
NEMBA_WITH(withInlineStyle, const MarkdownInlineTextStyle &, inlineStyle)
NEMBA_WITH(withTextContextMenu, const std::optional<TextContextMenu> &, textContextMenu)
NEMBA_WITH(withCodeBlockConfig, const CodeBlockConfig &, codeBlockConfig)
NEMBA_WITH(withBlockSpacing, double, blockSpacing)
NEMBA_WITH(withTextSelectionConfig, const TextSelectionConfig &, textSelectionConfig)
NEMBA_WITH(withThematicBreakColor, const Color &, thematicBreakColor)
NEMBA_WITH(withImageConfig, const ImageConfig &, imageConfig)

#undef NEMBA_WITH

size_t qHash(const MarkdownRenderConfig::MarkdownTextStyle &style, size_t seed)
{
    // qHashMulti finds the overloads for these members by argument-dependent lookup, which is why
    // the overloads for the nested styles live in namespace nemba beside their enclosing type.
    return qHashMulti(seed, style.textFonts, style.textColor);
}

size_t qHash(const MarkdownRenderConfig::MarkdownHeadingTextStyle &style, size_t seed)
{
    return qHashMulti(seed, style.h1Font, style.h2Font, style.h3Font, style.h4Font, style.h5Font, style.h6Font,
                      style.textColor);
}

size_t qHash(const MarkdownRenderConfig::MarkdownTableTextStyle &style, size_t seed)
{
    return qHashMulti(seed, style.textFonts, style.headerTextColor, style.regularTextColor,
                      style.headerBackgroundColor, style.borderColor, style.actionButtonColor);
}

size_t qHash(const MarkdownRenderConfig::MarkdownInlineTextStyle &style, size_t seed)
{
    // linkUnderlineStyle takes part because the defaulted equality compares it too.
    return qHashMulti(seed, style.boldTextColor, style.linkTextFont, style.linkTextColor, style.linkUnderlineStyle,
                      style.codeTextFont, style.codeTextColor, style.codeBackgroundColor, style.codeUnderlineColor);
}

size_t qHash(const MarkdownRenderConfig &config, size_t seed)
{
    size_t hash = qHashMulti(seed, config.shouldAnimateText, config.blockQuoteStyle, config.headingStyle,
                             config.orderedListStyle, config.paragraphStyle, config.tableStyle, config.inlineStyle);
    // Menu images count neither in equality nor in this hash, so two configurations that differ
    // just in a menu image are equal as keys.
    hash = config.textContextMenu ? qHashMulti(hash, 1, *config.textContextMenu) : qHashMulti(hash, 0);
    // Adding 0.0 turns -0.0 into 0.0. The two compare equal, so they must reach the hash as the
    // same value.
    return qHashMulti(hash, config.citationConfig, config.codeBlockConfig, config.blockSpacing + 0.0,
                      config.textSelectionConfig, config.thematicBreakColor, config.imageConfig);
}

} // namespace nemba
