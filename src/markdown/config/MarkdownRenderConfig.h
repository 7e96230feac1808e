/*
 * Gathers text styles, feature settings and spacing in one value that can be copied, compared and
 * hashed. Each nested style supplies its own defaults, and MarkdownRenderConfig combines them with
 * the settings types from the neighbouring headers. Equality is defaulted throughout, while the
 * hash functions at the end are written by hand and have to be extended along with the fields.
 * Views take their context menu from resolvedTextContextMenu(), not straight from the field.
 */
#pragma once

#include "Citations.h"
#include "CodeBlockConfig.h"
#include "Color.h"
#include "ImageConfig.h"
#include "TextContextMenu.h"
#include "TextFonts.h"
#include "TextSelectionConfig.h"

#include <cstddef>
#include <optional>

namespace nemba {

// Every setting with which a document is turned into views. A plain value:
// hosts start from defaultValue() and replace fields with the with...() copies.
struct MarkdownRenderConfig
{
    // One shape for block quotes, ordered lists and paragraphs; just the defaults differ. It is an
    // aggregate filled by position, so reordering the fields changes what existing initialisers
    // mean.
    struct MarkdownTextStyle
    {
        TextFonts textFonts;
        Color textColor;

        [[nodiscard]] static MarkdownTextStyle defaultBlockQuote();
        [[nodiscard]] static MarkdownTextStyle defaultOrderedList();
        [[nodiscard]] static MarkdownTextStyle defaultParagraph();

        friend bool operator==(const MarkdownTextStyle &, const MarkdownTextStyle &) = default;
    };

    // Each level has its own set of fonts, but one colour serves all six.
    struct MarkdownHeadingTextStyle
    {
        TextFonts h1Font;
        TextFonts h2Font;
        TextFonts h3Font;
        TextFonts h4Font;
        TextFonts h5Font;
        TextFonts h6Font;
        Color textColor;

        [[nodiscard]] static MarkdownHeadingTextStyle defaultValue();

        friend bool operator==(const MarkdownHeadingTextStyle &, const MarkdownHeadingTextStyle &) = default;
    };

    struct MarkdownTableTextStyle
    {
        TextFonts textFonts;
        Color headerTextColor;
        Color regularTextColor;
        Color headerBackgroundColor;
        Color borderColor;
        Color actionButtonColor;

        [[nodiscard]] static MarkdownTableTextStyle defaultValue();

        friend bool operator==(const MarkdownTableTextStyle &, const MarkdownTableTextStyle &) = default;
    };

    // Unlike its sibling styles this has a constructor and no default one. MarkdownRenderConfig
    // therefore cannot be default-constructed either; start from its defaultValue().
    class MarkdownInlineTextStyle
    {
    public:
        // Links are never underlined: no constructor takes an underline style.
        MarkdownInlineTextStyle(Color boldTextColor, FontDescription linkTextFont, Color linkTextColor,
                                FontDescription codeTextFont, Color codeTextColor, Color codeBackgroundColor,
                                Color codeUnderlineColor);

        [[nodiscard]] static MarkdownInlineTextStyle defaultValue();

        Color boldTextColor;
        FontDescription linkTextFont;
        Color linkTextColor;
        // 0 after construction, yet a public field that equality and the hash both include.
        int linkUnderlineStyle = 0;
        FontDescription codeTextFont;
        Color codeTextColor;
        Color codeBackgroundColor;
        Color codeUnderlineColor;

        friend bool operator==(const MarkdownInlineTextStyle &, const MarkdownInlineTextStyle &) = default;
    };

    // The declaration order from here on is the order of the positional initialiser in
    // defaultValue(). A field inserted in the middle needs its value inserted at the same place
    // there.
    bool shouldAnimateText = false;
    MarkdownTextStyle blockQuoteStyle;
    MarkdownHeadingTextStyle headingStyle;
    MarkdownTextStyle orderedListStyle;
    MarkdownTextStyle paragraphStyle;
    MarkdownTableTextStyle tableStyle;
    MarkdownInlineTextStyle inlineStyle;
    // The host's groups alone, nullopt if it has none. The package's own entry is not stored here
    // but added when the menu is resolved.
    std::optional<TextContextMenu> textContextMenu;
    CitationConfig citationConfig;
    CodeBlockConfig codeBlockConfig;
    // defaultValue() takes its number from defaultBlockSpacing(), so this initialiser counts just
    // for an object built without naming the field. Change both together.
    double blockSpacing = 30;
    // isEnabled also decides whether resolvedTextContextMenu() puts its own group in front.
    TextSelectionConfig textSelectionConfig;
    Color thematicBreakColor;
    ImageConfig imageConfig;

    // The default configuration, built once; every call hands out a copy.
    [[nodiscard]] static MarkdownRenderConfig defaultValue();
    [[nodiscard]] static double defaultBlockSpacing() { return 30; }
    [[nodiscard]] static Color defaultThematicBreakColor();

    // The context menu the paragraph views attach: with text selection on, a
    // group holding "Select more text" in front of the host's groups.
    [[nodiscard]] std::optional<TextContextMenu> resolvedTextContextMenu() const;

    // The with...() methods return the changed copy and leave the object alone, so a dropped
    // result is a lost change; nodiscard makes the compiler warn about it.
    [[nodiscard]] MarkdownRenderConfig withShouldAnimateText(bool value) const;
    [[nodiscard]] MarkdownRenderConfig withBlockQuoteStyle(const MarkdownTextStyle &value) const;
    [[nodiscard]] MarkdownRenderConfig withHeadingStyle(const MarkdownHeadingTextStyle &value) const;
    [[nodiscard]] MarkdownRenderConfig withOrderedListStyle(const MarkdownTextStyle &value) const;
    [[nodiscard]] MarkdownRenderConfig withParagraphStyle(const MarkdownTextStyle &value) const;
    [[nodiscard]] MarkdownRenderConfig withTableStyle(const MarkdownTableTextStyle &value) const;
    [[nodiscard]] MarkdownRenderConfig withInlineStyle(const MarkdownInlineTextStyle &value) const;
    [[nodiscard]] MarkdownRenderConfig withTextContextMenu(const std::optional<TextContextMenu> &value) const;
    [[nodiscard]] MarkdownRenderConfig withCodeBlockConfig(const CodeBlockConfig &value) const;
    [[nodiscard]] MarkdownRenderConfig withBlockSpacing(double value) const;
    [[nodiscard]] MarkdownRenderConfig withTextSelectionConfig(const TextSelectionConfig &value) const;
    [[nodiscard]] MarkdownRenderConfig withThematicBreakColor(const Color &value) const;
    [[nodiscard]] MarkdownRenderConfig withImageConfig(const ImageConfig &value) const;

    // Field by field in declaration order; 0 equals negative 0.
    friend bool operator==(const MarkdownRenderConfig &, const MarkdownRenderConfig &) = default;
};

// Values that compare equal must hash equal. A new field enters the defaulted comparison by
// itself, but enters the hash just when it is added to the function body; leaving it out costs
// extra collisions, not correctness.
[[nodiscard]] size_t qHash(const MarkdownRenderConfig::MarkdownTextStyle &style, size_t seed = 0);
[[nodiscard]] size_t qHash(const MarkdownRenderConfig::MarkdownHeadingTextStyle &style, size_t seed = 0);
[[nodiscard]] size_t qHash(const MarkdownRenderConfig::MarkdownTableTextStyle &style, size_t seed = 0);
[[nodiscard]] size_t qHash(const MarkdownRenderConfig::MarkdownInlineTextStyle &style, size_t seed = 0);
[[nodiscard]] size_t qHash(const MarkdownRenderConfig &config, size_t seed = 0);

} // namespace nemba
