/*
 * Checks the values that markdown rendering is built from: configs, colours, citation and image
 * data, localized texts and the document itself. Most cases build a value, change one part and
 * compare, so equality, hashing and copying are tested together. Others put text through a parser
 * or an encoder and back, often from a table of inputs with the expected result beside each one.
 * There is no fixture and the tests don't depend on each other, but the appearance test changes
 * state that lives outside it and puts it back to dark at its end.
 */
#include "CurrentAppearance.h"
#include "Citations.h"
#include "CodeBlockConfig.h"
#include "Conversions.h"
#include "ImageConfig.h"
#include "LocalizedTexts.h"
#include "MarkdownRenderConfig.h"
#include "RenderableDocument.h"
#include "WithLock.h"

#include "DocumentDump.h"

#include <QHashFunctions>

#include <gtest/gtest.h>

#include <thread>

namespace nemba {
namespace {

TEST(RenderConfig, DefaultsAreEqualAndHashAlike)
{
    // Two separate calls, so that equality has to come from comparing contents and not from
    // looking at one object twice.
    const auto a = MarkdownRenderConfig::defaultValue();
    const auto b = MarkdownRenderConfig::defaultValue();
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(a.headingStyle.h3Font, a.headingStyle.h6Font);
    EXPECT_EQ(a.headingStyle.h4Font.normal.pixelSize, 20);
    EXPECT_EQ(a.inlineStyle.linkUnderlineStyle, 0);
}

TEST(RenderConfig, CopyWithChangesOnlyItsField)
{
    // The with... methods return changed copies. The base is const and serves as the reference for
    // every comparison below.
    const auto base = MarkdownRenderConfig::defaultValue();
    ImageConfig images{true, {ImageConfig::ImageType::remote()}, false};
    EXPECT_NE(base.withImageConfig(images), base);
    // Changing the images and then putting the old ones back must give the base again. That would
    // fail if the copy lost or altered any other field that equality looks at.
    EXPECT_EQ(base.withImageConfig(images).withImageConfig(base.imageConfig), base);
    // An empty menu is not the same as the default's menu setting, so setting one counts as a
    // change.
    EXPECT_NE(base.withTextContextMenu(TextContextMenu{}), base);
    // Passing through 0 and back to 30 equals the base only because 30 is the default spacing;
    // change the default and this number must change too. The next line relies in the same way on
    // text animation being off by default.
    EXPECT_EQ(base.withBlockSpacing(0).withBlockSpacing(30), base);
    EXPECT_EQ(base.withShouldAnimateText(true).withShouldAnimateText(false), base);
    EXPECT_EQ(base.withBlockSpacing(0), base.withBlockSpacing(-0.0));
    // 0.0 and -0.0 compare equal but differ in their sign bit. A hash taken from the raw bits
    // would give equal configs different hashes and break lookups in hashed containers.
    EXPECT_EQ(qHash(base.withBlockSpacing(0)), qHash(base.withBlockSpacing(-0.0)));
    auto fonts = TextFonts::body();
    // An absent letter spacing differs from a set one, and the body fonts have one set. If they
    // had none, this reset would change nothing and the next check would fail.
    fonts.preferredLetterSpacing.reset();
    EXPECT_NE(fonts, TextFonts::body());
    EXPECT_EQ(qHash(TextFonts::body()), qHash(TextFonts::body()));
}

TEST(RenderConfig, ResolvedContextMenu)
{
    const auto base = MarkdownRenderConfig::defaultValue();
    TextContextMenu host{{TextContextMenuGroup{QStringLiteral("A"), std::nullopt, false, {}},
                          TextContextMenuGroup{std::nullopt, std::nullopt, true,
                                               {TextContextMenuItem{QStringLiteral("x"), QStringLiteral("X"), {}, {}}}}}};
    // With selection off nothing is added to the menu: it resolves to none without a host menu,
    // and to exactly the host's menu with one.
    const auto disabled = base.withTextSelectionConfig({false, std::nullopt});
    EXPECT_FALSE(disabled.resolvedTextContextMenu());
    EXPECT_EQ(disabled.withTextContextMenu(host).resolvedTextContextMenu(), host);

    // Selection is on by default, so even without a host menu there is one inline group, holding
    // the item that selects more text.
    const auto alone = base.resolvedTextContextMenu();
    ASSERT_TRUE(alone);
    ASSERT_EQ(alone->menuGroups.size(), 1u);
    EXPECT_TRUE(alone->menuGroups[0].displayInline);
    EXPECT_EQ(alone->menuGroups[0].items.at(0).id, kSelectMoreTextItemID);
    EXPECT_EQ(alone->menuGroups[0].items.at(0).title, QStringLiteral("Select more text"));
    // Two host groups and the one added for selection make three. The host's first group is found
    // at index 1, so the added group stands before the host's.
    const auto both = base.withTextContextMenu(host).resolvedTextContextMenu();
    ASSERT_EQ(both->menuGroups.size(), 3u);
    EXPECT_EQ(both->menuGroups[1], host.menuGroups[0]);

    // Images take no part in equality or hashing.
    auto withImage = host;
    // The second group is the one changed because the first has no items. As images are ignored, a
    // menu that differs only in an image counts as unchanged wherever menus are compared.
    withImage.menuGroups[1].items[0].image = QImage(2, 2, QImage::Format_ARGB32);
    EXPECT_EQ(withImage, host);
    EXPECT_EQ(qHash(withImage), qHash(host));
}

TEST(Colors, EqualByDefinitionAndResolvedPerAppearance)
{
    EXPECT_EQ(Color::theme(ThemeColor::accent600), Color::theme(ThemeColor::accent600));
    // A theme colour and a fixed colour differ even when they look alike in light appearance: the
    // fixed one holds a single result, while the theme one is resolved again for each appearance.
    EXPECT_NE(Color::theme(ThemeColor::accent600), Color::fixed(Color::theme(ThemeColor::accent600).resolved(AppAppearance::light)));
    EXPECT_EQ(themeColorName(ThemeColor::strokeMuted300), QStringLiteral("Colors/Tamsel/Theme/Stroke/Muted/300"));
    EXPECT_NE(Color::theme(ThemeColor::foregroundPrimary750).resolved(AppAppearance::light),
              Color::theme(ThemeColor::foregroundPrimary750).resolved(AppAppearance::dark));
    EXPECT_EQ(Color::system(SystemColorRole::secondary, 0.08), Color::system(SystemColorRole::secondary, 0.08));
    // Opacity is part of a system colour's definition, so the same role at 0.08 and at 0.12 makes
    // two different colours.
    EXPECT_NE(Color::system(SystemColorRole::secondary, 0.08), Color::system(SystemColorRole::secondary, 0.12));
    // QColor keeps alpha as an integer, which can't hold exactly one half, hence the tolerance.
    EXPECT_NEAR(Color::system(SystemColorRole::primary, 0.5).resolved(AppAppearance::light).alphaF(), 0.5, 0.01);
}

TEST(Conversions, HexStrings)
{
    EXPECT_EQ(hexString(QColor(255, 0, 0), false), QStringLiteral("#FF0000"));
    // The flag forces the alpha digits for an opaque colour, and they come first: FF, then FF0000.
    EXPECT_EQ(hexString(QColor(255, 0, 0), true), QStringLiteral("#FFFF0000"));
    QColor halfBlack(0, 0, 0);
    // A colour that isn't opaque gets its alpha digits even with the flag off. Half of the range
    // rounds to 128, which is 80 in hex.
    halfBlack.setAlphaF(0.5f);
    EXPECT_EQ(hexString(halfBlack, false), QStringLiteral("#80000000"));

    // Surrounding white space and a leading "#" or "0x", in either case of the x, are dropped
    // before the digits are read.
    for (const char *text : {"ff8800", "#ff8800", "0xff8800", "0Xff8800", "  ff8800 \n"}) {
        const auto color = colorFromHex(QString::fromLatin1(text));
        ASSERT_TRUE(color) << text;
        EXPECT_EQ(color->rgba(), QColor(0xff, 0x88, 0x00).rgba()) << text;
    }
    const auto short3 = colorFromHex(QStringLiteral("f80"));
    // With three digits each one is a whole channel out of 15, so the 8 gives 8/15, about 0.53,
    // and not 8/255.
    EXPECT_NEAR(short3->greenF(), 8.0 / 15.0, 0.01);
    // Five digits match no accepted length, and a lone "#" leaves no digits at all; both give no
    // colour.
    EXPECT_FALSE(colorFromHex(QStringLiteral("fffff")));
    EXPECT_FALSE(colorFromHex(QStringLiteral("#")));
    // Six characters pass the length check although two aren't hex digits. Reading stops at the
    // first z, leaving the number ff88, which as 00ff88 puts 0 in red, ff in green and 88 in blue.
    const auto odd = colorFromHex(QStringLiteral("ff88zz"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->red(), 0);
    EXPECT_EQ(odd->green(), 0xff);
    EXPECT_EQ(odd->blue(), 0x88);
    const auto argb = colorFromHex(QStringLiteral("#80FF0000"));
    EXPECT_EQ(argb->alpha(), 0x80);
    EXPECT_EQ(argb->red(), 0xFF) << "eight digits are alpha first, as hexString writes them";
    EXPECT_EQ(argb->blue(), 0);
    // What hexString writes reads back the same, with or without alpha.
    for (const QColor &colour : {QColor(0x12, 0x34, 0x56), QColor(0x12, 0x34, 0x56, 0x80)}) {
        // The opaque colour is written as #123456 and the other as #80123456, so both the
        // six-digit and the eight-digit forms are read back.
        const auto back = colorFromHex(hexString(colour, false));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->rgba(), colour.rgba()) << hexString(colour, false).toStdString();
    }
}

TEST(Conversions, LenientURLs)
{
    // Input that is already a valid URL keeps its escapes, so a%2520b stays as it is. Input that
    // needs repair is decoded once and encoded again: in "a b%2520c" the space becomes %20 and
    // %2520 shrinks to %20. Line breaks and tabs are removed. Square brackets are accepted around
    // an IPv6 host but not in the path.
    const struct
    {
        const char *input;
        const char *expected; // null: none
    } cases[] = {
        {"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {"https://example.com/my file.png", "https://example.com/my%20file.png"},
        {"https://example.com/a%2520b", "https://example.com/a%2520b"},
        {"https://example.com/a b%2520c", "https://example.com/a%20b%20c"},
        {"https://example.com/%3Ca%3E", "https://example.com/%3Ca%3E"},
        {"https://exa\nmple.com/\tx", "https://example.com/x"},
        {"https://example.com/[x]", nullptr},
        {"https://[::1]/x", "https://[::1]/x"},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const auto url = lenientURL(QString::fromUtf8(c.input));
        if (!c.expected) {
            EXPECT_FALSE(url) << c.input;
            continue;
        }
        // An ASSERT, since the next line dereferences the result.
        ASSERT_TRUE(url) << c.input;
        // Compared fully encoded, because QUrl's default text form decodes many escapes and would
        // hide the differences these cases are about.
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected)) << c.input;
    }
    EXPECT_TRUE(isOpenableLinkURL(QUrl(QStringLiteral("https://a.b"))));
    EXPECT_TRUE(isOpenableLinkURL(QUrl(QStringLiteral("mailto:x@y.z"))));
    EXPECT_TRUE(isOpenableLinkURL(QUrl(QStringLiteral("nemba://agent/x"))));
    // Being a well-formed URL isn't enough to be opened: file and javascript links are refused,
    // while web, mail and the app's own nemba links pass.
    EXPECT_FALSE(isOpenableLinkURL(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(isOpenableLinkURL(QUrl(QStringLiteral("javascript:alert(1)"))));
}

TEST(Citations, CoderReadsCitationLinks)
{
    const CitationCoder coder;
    const QString url = QStringLiteral("https://s.com/p?x=1&citationMarker=9F742443&citationTitle=The%20Title&citationA11yValue=Read");
    // The marker in the link must equal the one passed in. A link with a title and a label but no
    // marker is no citation, as the third check shows.
    EXPECT_TRUE(coder.isCitation(url, QStringLiteral("9F742443")));
    EXPECT_FALSE(coder.isCitation(url, QStringLiteral("other")));
    EXPECT_FALSE(coder.isCitation(QStringLiteral("https://s.com/p?citationTitle=a&citationA11yValue=b"), QStringLiteral("9F742443")));
    // Decoding takes no marker and doesn't ask for one; the shorter links below have none and
    // still decode. Callers that care must ask isCitation as well.
    const auto record = coder.decodeCitation(url);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, QStringLiteral("The Title"));
    EXPECT_EQ(record->accessibilityLabel, QStringLiteral("Read"));
    // The record keeps the whole link, citation parameters included.
    EXPECT_EQ(record->url, QUrl(url));

    // The first title item decides, also when it has no value.
    EXPECT_EQ(coder.decodeCitation(QStringLiteral("https://s.com/?citationTitle=a&citationTitle=b&citationA11yValue=c"))->title,
              QStringLiteral("a"));
    // "citationTitle" without "=" has no value and makes decoding fail, even though a later item
    // has one. With "=" and nothing after it, as in the next case, the title is empty but present,
    // and that is accepted.
    EXPECT_FALSE(coder.decodeCitation(QStringLiteral("https://s.com/?citationTitle&citationTitle=b&citationA11yValue=c")));
    EXPECT_TRUE(coder.decodeCitation(QStringLiteral("https://s.com/?citationTitle=&citationA11yValue=c")));

    const QByteArray json = encodeJson(*record);
    const QJsonObject object = parseJson(json).toObject();
    // QJsonObject returns its keys sorted, so this list is alphabetical whatever order they were
    // written in.
    EXPECT_EQ(object.keys(), (QStringList{QStringLiteral("accessibilityLabel"), QStringLiteral("title"),
                                          QStringLiteral("type"), QStringLiteral("url")}));
    EXPECT_EQ(decodeJson<InlineAttachmentData>(json), *record);
    // The other fields are all there, so it is the unknown type that is refused. The cast to void
    // drops a result that the throw keeps from ever existing.
    EXPECT_THROW((void)decodeJson<InlineAttachmentData>(R"({"type":"other","title":"a","accessibilityLabel":"b","url":"https://a"})"),
                 DecodingError);

    // Unreadable data doesn't make the constructor throw; the attachment exists and merely has no
    // preview.
    const InlineCitationAttachment broken(QByteArrayLiteral("not json"), CitationConfig::defaultValue());
    EXPECT_FALSE(broken.hasPreview());
    // The pill adds 8 to the text's width and 4 to its height.
    EXPECT_EQ(citationPillSize(QSizeF(20, 12)), QSizeF(28, 16));
    EXPECT_EQ(CitationConfig::defaultValue(), CitationConfig::defaultValue());
}

TEST(Images, SourcesResolveByConfig)
{
    using Type = ImageConfig::ImageType;
    // A listed domain matches without regard to case and also covers its subdomains, but only at a
    // dot: img.example.com passes and badexample.com does not, although it ends in the same
    // letters.
    const ImageConfig domains{true, {Type::remote({QStringLiteral("Example.com")})}, true};
    const ImageConfig everyHost{true, {Type::remote()}, true};
    const ImageConfig local{true, {Type::assetCatalog(), Type::bundledResource()}, true};
    // QUrl lowercases scheme and host as it parses, so expected URLs written in capitals compare
    // equal to lowercase ones.
    const auto remote = [](const char *url) { return ImageData::Source(ImageSourceRemote{QUrl(QString::fromLatin1(url))}); };
    const struct
    {
        // Null stands for the default config, which yields no source for a remote image.
        const ImageConfig *config;
        const char *destination;
        std::optional<ImageData::Source> expected;
    } cases[] = {
        {nullptr, "https://example.com/a.png", std::nullopt},
        {&domains, "https://EXAMPLE.com/a.png", remote("https://EXAMPLE.com/a.png")},
        {&domains, "https://img.example.com/a.png", remote("https://img.example.com/a.png")},
        {&domains, "https://badexample.com/a.png", std::nullopt},
        {&domains, "http://example.com/a.png", std::nullopt},
        {&everyHost, "HTTPS://any.org/a.png", remote("HTTPS://any.org/a.png")},
        {&everyHost, "https://any.org/my pic.png", remote("https://any.org/my%20pic.png")},
        {&local, "assets://icons/star", ImageSourceAssetCatalog{QStringLiteral("icons/star")}},
        {&everyHost, "assets://icons/star", std::nullopt},
        {&local, "chart.png", ImageSourceBundledResource{QStringLiteral("chart"), QStringLiteral("png")}},
        {&local, "./chart.png", ImageSourceBundledResource{QStringLiteral("chart"), QStringLiteral("png")}},
        {&local, "dir/chart.png", std::nullopt},
        {&local, "chart", std::nullopt},
        {&local, ".png", std::nullopt},
    };
    // An asset link keeps its whole path as the name and needs the asset catalog type. A bundled
    // resource is a bare file name split into name and extension: "./" in front is dropped, while
    // another directory, a missing extension or a missing name gives no source.
    for (const auto &c : cases) {
        const ImageConfig config = c.config ? *c.config : ImageConfig::defaultValue();
        EXPECT_EQ(config.imageSource(QString::fromLatin1(c.destination)), c.expected) << c.destination;
    }
    // The same two types in another order make a different config, so the list is compared as a
    // sequence and not as a set.
    const ImageConfig ab{true, {Type::assetCatalog(), Type::bundledResource()}, true};
    const ImageConfig ba{true, {Type::bundledResource(), Type::assetCatalog()}, true};
    EXPECT_NE(ab, ba);
}

TEST(Images, LatexAttachmentDataRoundTrips)
{
    const LatexAttachmentData data{QStringLiteral("x^2"), 17, QStringLiteral("#27272A"), QStringLiteral("#E4E4E7")};
    EXPECT_EQ(decodeJson<LatexAttachmentData>(encodeJson(data)), data);
    // Only three of the four members are given. A missing one is an error and isn't filled with a
    // default.
    EXPECT_THROW((void)decodeJson<LatexAttachmentData>(R"({"latex":"x","fontSize":3,"lightTextColor":"#000000"})"),
                 DecodingError);
}

TEST(CodeBlocks, ThemesAndEquality)
{
    using Theme = CodeBlockConfig::Theme;
    const auto custom = Theme::custom(QStringLiteral("light"), QString());
    // The argument asks for the dark colours: true gives the second stylesheet, false the first.
    EXPECT_EQ(custom.highlightColors(true).css, QString());
    EXPECT_EQ(custom.highlightColors(false).css, QStringLiteral("light"));
    // A named theme never equals a custom one here, even one with no stylesheets, since the kind
    // of theme is compared too.
    EXPECT_NE(Theme(Theme::Named::xcode), Theme::custom({}, {}));
    EXPECT_NE(Theme::custom(QStringLiteral("a"), QStringLiteral("b")), Theme::custom(QStringLiteral("a"), QStringLiteral("c")));
    EXPECT_EQ(Theme(Theme::Named::xcode).highlightColors(true).namedTheme, QStringLiteral("Xcode"));
    const auto def = CodeBlockConfig::defaultValue();
    EXPECT_EQ(def.theme.highlightColors(true).css, def.theme.highlightColors(false).css);
    // Leaving out the trailing arguments must mean the same as passing nullopt for them.
    EXPECT_EQ(CodeBlockConfig(Theme::Named::github, std::nullopt, std::nullopt),
              CodeBlockConfig(Theme::Named::github, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    auto chrome = TextFonts::compact();
    chrome.preferredLetterSpacing = 1;
    EXPECT_NE(CodeBlockConfig(Theme::Named::github, {}, {}, {}, chrome), CodeBlockConfig(Theme::Named::github, {}, {}));
    const QString css = CodeBlockConfig::defaultCodeStylesheet();
    // The text ".hljs-title {" also occurs inside the ".hljs-class .hljs-title" rule, so each
    // entry includes its colour to tell the two apart.
    for (const char *rule : {"code {\n  color: #FCFAF7;", ".hljs-comment,\n.hljs-meta {\n  color: #AA9C87;",
                             ".hljs-class .hljs-title {\n  color: #FFC42F;", ".hljs-literal {\n  color: #67ABF1;",
                             ".hljs-string {\n  color: #00B360;", ".hljs-variable {\n  color: #F96C00;",
                             ".hljs-title {\n  color: #E3B5FA;"})
        EXPECT_TRUE(css.contains(QString::fromLatin1(rule))) << rule;
    // One for each rule listed above, so a further colour can't slip in unnoticed. A
    // "background-color:" would be counted as well.
    EXPECT_EQ(css.count(QStringLiteral("color:")), 7);
}

TEST(LocalizedTexts, DefaultsAndPositionalFormats)
{
    // The count of items comes first and the item's position second; swapping them would read
    // "List with 2 items, item 3".
    EXPECT_EQ(markdownText::listItemAccessibilityLabel(3, 2, QStringLiteral("Milk")),
              QStringLiteral("List with 3 items, item 2: Milk"));
    EXPECT_EQ(markdownText::tablePositionAccessibilityLabel(2, 3, 1, 3), QStringLiteral("Row 2 of 3, Column 1 of 3"));
    // The number before "$" picks the argument, counted from 1, so a translation may use the
    // arguments in another order: %2$d comes first here and takes the 2.
    EXPECT_EQ(markdownText::format(QStringLiteral("Item %2$d of %1$d: %3$@"), {3, 2, QStringLiteral("Milk")}),
              QStringLiteral("Item 2 of 3: Milk"));
    EXPECT_EQ(markdownText::selectMoreText(), QStringLiteral("Select more text"));
    EXPECT_EQ(markdownText::taskListItemChecked(), QStringLiteral("checked"));
}

TEST(Appearance, StartsDarkAndFollowsUpdates)
{
    // Holds only if nothing earlier in the process has called appearance::update.
    EXPECT_EQ(appearance::current(), AppAppearance::dark);
    // An unknown appearance counts as light, unlike the dark that holds before any update.
    appearance::update(std::nullopt);
    EXPECT_EQ(appearance::current(), AppAppearance::light);
    // Also restores the starting value, so the test can run again in the same process.
    appearance::update(AppAppearance::dark);
    EXPECT_EQ(appearance::current(), AppAppearance::dark);

    WithLock<QString> box(QStringLiteral("aaaa"));
    // The writer holds the box by reference, so it must be joined before the box goes out of
    // scope.
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            box.setValue(i % 2 ? QStringLiteral("aaaa") : QStringLiteral("bbbb"));
    });
    // Which of the two values a read gets depends on timing, so either will do; a mix of both
    // would mean a read overlapped a write.
    for (int i = 0; i < 2000; ++i) {
        const QString value = box.value();
        // EXPECT and not ASSERT: returning from here would skip the join, and destroying a thread
        // that is still joinable ends the program.
        EXPECT_TRUE(value == u"aaaa" || value == u"bbbb");
    }
    writer.join();
}

TEST(Document, EqualityAndPlainText)
{
    using R = MarkdownRenderable;
    // A code block without a language differs from one with a language, even when id and code are
    // the same.
    EXPECT_NE(R(R::CodeBlock{QStringLiteral("0"), std::nullopt, QStringLiteral("x")}),
              R(R::CodeBlock{QStringLiteral("0"), QStringLiteral("c"), QStringLiteral("x")}));
    EXPECT_NE(R(R::BlockQuote{QStringLiteral("0"), {BlockQuoteType::text(QStringLiteral("a"))}}),
              R(R::BlockQuote{QStringLiteral("0"), {BlockQuoteType::nested({BlockQuoteType::text(QStringLiteral("a"))})}}));
    // Unequal values may share a hash, but here the nesting is required to change it, so that a
    // quote and the same quote one level deeper are told apart by hash too.
    EXPECT_NE(qHash(BlockQuoteType::text(QStringLiteral("a"))),
              qHash(BlockQuoteType::nested({BlockQuoteType::text(QStringLiteral("a"))})));

    RenderableDocument doc{{R::Paragraph{QStringLiteral("0"), AttributedText(QStringLiteral("a"), {})},
                            R::ThematicBreak{QStringLiteral("1")},
                            R::CodeBlock{QStringLiteral("2"), std::nullopt, QStringLiteral("b")},
                            R::Image{QStringLiteral("3"), ImageData{std::nullopt, QString()}}}};
    // Blocks are joined by a blank line. The break and the image give no text and leave no extra
    // blank lines behind either.
    EXPECT_EQ(doc.plainText(), QStringLiteral("a\n\nb"));
    RenderableDocument table{{R::Table{QStringLiteral("0"),
                                       {AttributedText(QStringLiteral("x"), {}), AttributedText(QStringLiteral("y"), {})},
                                       {{AttributedText(QStringLiteral("1"), {}), AttributedText(QStringLiteral("2"), {})}},
                                       QString()}}};
    // Cells are separated by tabs and rows by line breaks, with the header as the first row.
    EXPECT_EQ(table.plainText(), QStringLiteral("x\ty\n1\t2"));
    EXPECT_EQ(RenderableDocument::empty().plainText(), QString());

    const auto unparsed = RenderableDocument::fromUnparsedText(
        QStringLiteral("**raw**"), MarkdownRenderConfig::defaultValue().withParagraphStyle(
                                       {TextFonts{FontDescription::systemFont(12)}, Color::theme(ThemeColor::accent600)}));
    // Unparsed text becomes a paragraph; as() gives a pointer, checked before use.
    const auto *paragraph = unparsed.renderables.at(0).as<R::Paragraph>();
    ASSERT_TRUE(paragraph);
    EXPECT_EQ(paragraph->content.string(), QStringLiteral("**raw**"));
    // The fonts given here have no letter spacing, so the text must carry no kerning at all.
    EXPECT_FALSE(paragraph->content.attributesAt(0).kern);
    EXPECT_EQ(paragraph->content.attributesAt(0).font, FontDescription::systemFont(12));
}

} // namespace
} // namespace nemba
