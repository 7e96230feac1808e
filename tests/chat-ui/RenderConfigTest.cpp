/*
 * Checks the fonts and the markdown configuration that chat text is drawn with, at several text
 * scales. chatTextFonts builds the body faces for a scale and chatScaledTextFonts multiplies a set
 * of faces it is given. The configuration tests take chatTextFonts as the expected value for the
 * fields that ChatMarkdown::renderConfig fills, so an error in the body faces shows in the smaller
 * tests as well. The last test uses whole configurations as lookup keys, where equality and hash
 * have to agree.
 */
#include "ChatMarkdownConfig.h"
#include "ChatTextFonts.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

TEST(ChatTextFontsTest, BodyFacesFollowTheScaleAndAreKeyedByFaceAndSize)
{
    struct Case
    {
        double scale;
        double size;
        const char *key;
    };
    // Sizes are 13 times the scale: 1.5 gives 19.5 and 0.82 gives 10.66. The null key leaves the
    // key text unchecked for that last row.
    for (const Case &c : {Case{1, 13, "Inter-13.0"}, Case{1.5, 19.5, "Inter-19.5"}, Case{0.82, 13 * 0.82, nullptr}}) {
        SCOPED_TRACE(c.scale);
        const TextFonts fonts = chatTextFonts(c.scale);
        EXPECT_DOUBLE_EQ(fonts.normal.pixelSize, c.size);
        EXPECT_EQ(fonts.normal.weight, QFont::Normal);
        // Asserted rather than expected because the next lines dereference these optional faces; a
        // missing one ends the test here.
        ASSERT_TRUE(fonts.bold && fonts.italic && fonts.boldItalic);
        EXPECT_EQ(fonts.bold->weight, QFont::DemiBold);
        EXPECT_DOUBLE_EQ(fonts.bold->pixelSize, c.size);
        EXPECT_TRUE(fonts.italic->italic && fonts.boldItalic->italic);
        EXPECT_EQ(fonts.boldItalic->weight, QFont::DemiBold);
        // Body text sets neither measure, so both optionals must be empty, not zero.
        EXPECT_FALSE(fonts.preferredLetterSpacing || fonts.preferredLineHeight);
        if (c.key) {
            EXPECT_EQ(chatTextFontsKey(fonts.normal), QString::fromLatin1(c.key));
        }
        // Building the faces again for the same scale must give an equal value, since fonts are
        // compared as part of larger configurations.
        EXPECT_EQ(chatTextFonts(c.scale), fonts);
    }
    EXPECT_EQ(chatTextFontsKey(FontDescription::systemFont(14.3)), QStringLiteral("Inter-14.3"));
}

TEST(ChatTextFontsTest, ScalingMultipliesFacesAndMeasuresAndKeepsAbsentFaces)
{
    // The positional order is normal, italic, bold, bold italic, letter spacing, line height. The
    // two empty slots are therefore italic and boldItalic, which must still be absent after
    // scaling.
    TextFonts fonts{FontDescription::systemFont(10), std::nullopt, FontDescription::systemFont(10, QFont::DemiBold),
                    std::nullopt, -0.12, 20};
    EXPECT_EQ(chatScaledTextFonts(fonts, 1), fonts);
    const TextFonts scaled = chatScaledTextFonts(fonts, 1.5);
    EXPECT_DOUBLE_EQ(scaled.normal.pixelSize, 15);
    EXPECT_DOUBLE_EQ(scaled.bold->pixelSize, 15);
    EXPECT_FALSE(scaled.italic || scaled.boldItalic);
    // Letter spacing is negative here and scales like the sizes: -0.12 * 1.5 = -0.18, so the
    // letters tighten in proportion.
    EXPECT_DOUBLE_EQ(*scaled.preferredLetterSpacing, -0.18);
    EXPECT_DOUBLE_EQ(*scaled.preferredLineHeight, 30);
}

// The chat configuration at both scales: the scale reaches body, h1 to h3 and
// citation fonts only; everything else is fixed.
TEST(ChatRenderConfigTest, FieldsAtScaleOneAndOneAndAHalf)
{
    // Scaled heading and citation sizes are expected as multiples of these defaults, so the test
    // holds no copy of their numbers.
    const MarkdownRenderConfig defaults = MarkdownRenderConfig::defaultValue();
    const Color primary = Color::system(SystemColorRole::primary);
    const Color secondary = Color::system(SystemColorRole::secondary);
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        const MarkdownRenderConfig config = ChatMarkdown::renderConfig(AppAccent::pink, false, scale);
        const TextFonts body = chatTextFonts(scale);
        EXPECT_DOUBLE_EQ(body.normal.pixelSize, 13 * scale);

        EXPECT_FALSE(config.shouldAnimateText);
        EXPECT_EQ(config.paragraphStyle.textFonts, body);
        EXPECT_EQ(config.paragraphStyle.textColor, Color::system(SystemColorRole::primary, 0.86));
        EXPECT_EQ(config.orderedListStyle, config.paragraphStyle);
        EXPECT_EQ(config.blockQuoteStyle.textFonts, body);
        EXPECT_EQ(config.blockQuoteStyle.textColor, secondary);

        const auto &headings = config.headingStyle;
        EXPECT_DOUBLE_EQ(headings.h1Font.normal.pixelSize, defaults.headingStyle.h1Font.normal.pixelSize * scale);
        // Each heading level checks another measure: the normal size for h1, the line height for
        // h2, the bold size for h3. This one relies on the defaults giving h2 a line height.
        EXPECT_DOUBLE_EQ(*headings.h2Font.preferredLineHeight, *defaults.headingStyle.h2Font.preferredLineHeight * scale);
        EXPECT_DOUBLE_EQ(headings.h3Font.bold->pixelSize, defaults.headingStyle.h3Font.bold->pixelSize * scale);
        // The smaller headings are body text one step heavier: their normal face is the body's
        // bold, and their italic is its bold italic. They follow the scale through the body, not
        // through the default headings.
        EXPECT_EQ(headings.h4Font.normal, *body.bold);
        EXPECT_EQ(headings.h4Font.italic, body.boldItalic);
        EXPECT_EQ(headings.h4Font.bold, body.bold);
        EXPECT_TRUE(headings.h4Font == headings.h5Font && headings.h5Font == headings.h6Font);
        EXPECT_EQ(headings.textColor, primary);

        EXPECT_EQ(config.tableStyle.textFonts, body);
        EXPECT_EQ(config.tableStyle.headerBackgroundColor, Color::system(SystemColorRole::secondary, 0.08));
        EXPECT_EQ(config.tableStyle.borderColor, Color::system(SystemColorRole::secondary, 0.18));
        EXPECT_EQ(config.tableStyle.actionButtonColor, accentThemeColor(AppAccent::pink));

        EXPECT_EQ(config.inlineStyle.linkTextFont, body.normal);
        EXPECT_EQ(config.inlineStyle.linkTextColor, accentThemeColor(AppAccent::pink));
        EXPECT_EQ(config.inlineStyle.linkUnderlineStyle, 0);
        // Inline code grows with the text around it, 13 at scale 1 and 19.5 at 1.5, unlike the
        // fonts of code blocks checked below.
        EXPECT_EQ(config.inlineStyle.codeTextFont, FontDescription::monospacedSystemFont(13 * scale));
        EXPECT_EQ(config.inlineStyle.codeUnderlineColor, Color::system(SystemColorRole::clear));

        EXPECT_DOUBLE_EQ(config.citationConfig.font.pixelSize, defaults.citationConfig.font.pixelSize * scale);
        EXPECT_EQ(config.citationConfig.coder, defaults.citationConfig.coder);

        // Code blocks, spacing, colours and images do not follow the scale.
        ASSERT_TRUE(config.codeBlockConfig.theme.named());
        EXPECT_EQ(*config.codeBlockConfig.theme.named(), CodeBlockConfig::Theme::Named::xcode);
        // Compared with the same unscaled value in both rounds of the loop, which is what shows
        // that the scale does not reach it.
        EXPECT_EQ(config.codeBlockConfig.codeTextFonts, CodeBlockConfig::defaultCodeTextFonts());
        EXPECT_EQ(config.codeBlockConfig.backgroundColor, Color::system(SystemColorRole::secondary, 0.08));
        EXPECT_EQ(config.codeBlockConfig.foregroundColor, secondary);
        EXPECT_EQ(config.blockSpacing, 16);
        EXPECT_EQ(config.thematicBreakColor, Color::system(SystemColorRole::secondary, 0.25));
        EXPECT_FALSE(config.imageConfig.enabled);
        EXPECT_TRUE(config.imageConfig.allowedImageTypes.empty());
        EXPECT_FALSE(config.imageConfig.fullscreenViewerEnabled);
        EXPECT_EQ(config.textSelectionConfig, defaults.textSelectionConfig);
        EXPECT_EQ(config.textContextMenu, defaults.textContextMenu);
    }
}

TEST(ChatRenderConfigTest, EqualInputsGiveEqualKeysAndEachInputMakesAnotherKey)
{
    const MarkdownRenderConfig base = ChatMarkdown::renderConfig(AppAccent::blue, false, 1);
    EXPECT_EQ(ChatMarkdown::renderConfig(AppAccent::blue, false, 1), base);
    // Equal configurations must hash alike, or a hash lookup could miss an entry that is there.
    EXPECT_EQ(qHash(ChatMarkdown::renderConfig(AppAccent::blue, false, 1)), qHash(base));
    // Each of the three lines changes one argument against the base, so an input left out of the
    // comparison makes exactly its own line fail.
    EXPECT_NE(ChatMarkdown::renderConfig(AppAccent::green, false, 1), base);
    EXPECT_NE(ChatMarkdown::renderConfig(AppAccent::blue, true, 1), base);
    EXPECT_NE(ChatMarkdown::renderConfig(AppAccent::blue, false, 1.2), base);
}

} // namespace
} // namespace nemba
