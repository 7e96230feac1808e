#include "LinkCharacterSet.h"
#include "NembaFileMarkdown.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace nemba;
namespace md = nemba::NembaFileMarkdown;

namespace {

QStringList sources(const QString &text)
{
    QStringList found;
    for (const md::Image &image : md::images(text))
        found.append(image.source);
    return found;
}

BackendFile remoteFile(const QString &id, const QString &url)
{
    return {id, BackendFile::Kind::image, QStringLiteral("image/png"), BackendFileContent::remote(QUrl(url)), {}};
}

BackendFile deferredFile(const QString &id)
{
    return {id, BackendFile::Kind::image, QStringLiteral("image/png"), BackendFileContent::deferred({id}), {}};
}

// "hi" in Base64, and the first half of its SHA-256 digest.
const QString kHiData = QStringLiteral("data:image/png;base64,aGk=");
const QString kHiID = QStringLiteral("file_8f434346648f6b96df89dda901c5176b");

} // namespace

TEST(NembaFileMarkdown, ImageLinkExpressionIsTheFixedPattern)
{
    EXPECT_EQ(md::imageLinkExpression().pattern().size(), 95);
    EXPECT_TRUE(md::imageLinkExpression().isValid());
}

TEST(NembaFileMarkdown, FindsLinksOutsideCode)
{
    const struct
    {
        QString text;
        QStringList sources;
    } cases[] = {
        {u"Look: ![a](b.png) and ![](c.png)"_qs, {u"b.png"_qs, u"c.png"_qs}},
        {u"```\n![a](x)\n```\n![b](y)"_qs, {u"y"_qs}},
        {u"````\n![a](x)\n```\n![b](y)"_qs, {}},                 // three do not close four
        {u"````\n![a](x)\n`````\n![b](y)"_qs, {u"y"_qs}},        // a longer run closes
        {u"```\n![a](x)\n``` not yet\n![b](y)\n```\n![c](z)"_qs, {u"z"_qs}},
        {u"~~~\n![a](x)\n```\n![b](y)"_qs, {}},                  // another character does not close
        {u"text\n```\n![a](x)\n\n![b](y)"_qs, {}},               // unclosed to the end
        {u"```\n    ![a](x)\n```\n![b](y)"_qs, {u"y"_qs}},       // indented lines stay inside
        {u"    ![a](x)\n\t![b](y)\n   ![c](z)"_qs, {u"z"_qs}},    // four spaces or a tab: code
        {u"    ```\n![a](x)"_qs, {u"x"_qs}},                     // an indented fence opens nothing
        {u"`![a](x)` ``a ` ![b](y)`` ![c](z)"_qs, {u"z"_qs}},
        {u"a ` b ![c](d)"_qs, {u"d"_qs}},                        // an unmatched backtick hides nothing
        {u"\\``![a](x)`"_qs, {}},                                // the span opens at the second backtick
        {u"\\![a](x) \\\\![b](y)"_qs, {u"y"_qs}},                // escaped once, then not
        {u"```\r![a](x)\r```\r![b](y)"_qs, {u"y"_qs}},
        {u"```\r\n![a](x)\r\n```\r\n![b](y)"_qs, {u"y"_qs}},
        {u"```\u2028![a](x)\u2028```\u2029![b](y)"_qs, {u"y"_qs}},
        {u"```\u0085![a](x)\u0085```\u0085![b](y)"_qs, {u"y"_qs}},
        {u"![a](<b c.png> \"title\") ![d](e.png 'it') ![f](g.png (it))"_qs, {u"b c.png"_qs, u"e.png"_qs, u"g.png"_qs}},
        {u"![a](\u00a0x.png\u2003)"_qs, {u"x.png"_qs}},           // Unicode white space around the source
        {u"![a](b c) ![d]()"_qs, {}},
        {u"Wow!!![a](x)! [b](y) [!](z) [c]!(w)!"_qs, {u"x"_qs}}, // only "![" opens, after any run of "!"
    };
    for (const auto &c : cases)
        EXPECT_EQ(sources(c.text), c.sources) << c.text.toStdString();
}

TEST(NembaFileMarkdown, ImageRecordsCountUtf16Units)
{
    const QList<md::Image> found = md::images(u"😀 ![alt](<a b.png> \"t\")"_qs);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0], (md::Image{{3, 21}, {11, 7}, u"alt"_qs, u"a b.png"_qs}));
}

TEST(NembaFileMarkdown, CodeRangesBlocksThenSpans)
{
    using R = md::Range;
    const struct
    {
        QString text;
        QList<R> ranges;
    } cases[] = {
        {u"```\ncode\n```\nafter"_qs, {R{0, 13}}},
        {u"a `x` b"_qs, {R{2, 3}}},
        {u"    x\ny"_qs, {R{0, 6}}},
        {u"```\nx"_qs, {R{0, 5}}},
        {u"`a`\n```\nb\n```"_qs, {R{4, 9}, R{0, 3}}},
        {u"``a`b``"_qs, {R{0, 7}}},
        {u"```a\nb\n```  \t\r\nc"_qs, {R{0, 15}}},
        {u"\n\n"_qs, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(md::codeRanges(c.text), c.ranges) << c.text.toStdString();
}

TEST(NembaFileMarkdown, FenceMarkers)
{
    const struct
    {
        QString line;
        std::optional<md::FenceMarker> marker;
    } cases[] = {
        {u"   ```  \t"_qs, md::FenceMarker{u'`', 3, true}},
        {u"~~~~js"_qs, md::FenceMarker{u'~', 4, false}},
        {u"`"_qs, md::FenceMarker{u'`', 1, true}},
        {u"    ```"_qs, std::nullopt},
        {u"   "_qs, std::nullopt},
        {u""_qs, std::nullopt},
        {u"\t```"_qs, std::nullopt},
        {u"-- "_qs, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(md::fenceMarker(c.line, 0, c.line.size()), c.marker) << c.line.toStdString();
}

TEST(NembaFileMarkdown, FileLinkIDs)
{
    const struct
    {
        QString source;
        std::optional<QString> id;
    } cases[] = {
        {u"nemba:file/abc"_qs, u"abc"_qs},
        {u"nemba:file/%20a"_qs, u" a"_qs},       // decoded, untrimmed
        {u"nemba:file/%C3%A9"_qs, u"é"_qs},
        {u"nemba:file/"_qs, std::nullopt},
        {u"nemba:file/a/b"_qs, std::nullopt},
        {u"Nemba:file/abc"_qs, std::nullopt},
        {u"nemba:file/%20%0A"_qs, std::nullopt}, // blank
        {u"nemba:file/%zz"_qs, std::nullopt},
        {u"nemba:file/%FF"_qs, std::nullopt},    // not UTF-8
    };
    for (const auto &c : cases)
        EXPECT_EQ(md::fileLinkID(c.source), c.id) << c.source.toStdString();
}

TEST(NembaFileMarkdown, LinkCharacterSetEncoding)
{
    EXPECT_EQ(percentEncodedWithLinkCharacterSet(u"aZ09-._~/ é:"_qs), u"aZ09-._~%2F%20%C3%A9%3A"_qs);
    EXPECT_EQ(md::fileLinkSource(u"a b"_qs), u"nemba:file/a%20b"_qs);
}

TEST(NembaFileMarkdown, InlineImageFiles)
{
    const auto hi = md::inlineImageFile({{}, {}, u"  chart "_qs, kHiData});
    ASSERT_TRUE(hi);
    EXPECT_EQ(*hi, (BackendFile{kHiID, BackendFile::Kind::image, u"image/png"_qs,
                                BackendFileContent::inline_("hi"), u"  chart "_qs}));

    const struct
    {
        QString source;
        QString alt;
        std::optional<QString> mimeType; // none: no file
        std::optional<QString> name;
    } cases[] = {
        {u"data:image/gif;charset=x;base64,aGk%3D"_qs, u" \n"_qs, u"image/gif"_qs, std::nullopt},
        {u"data:;image/webp;base64,aGk="_qs, u""_qs, u"image/webp"_qs, std::nullopt},
        {u"data:image/png,aGk="_qs, {}, std::nullopt, {}},             // not base64
        {u"data:image/png;BASE64,aGk="_qs, {}, std::nullopt, {}},
        {u"data:text/plain;base64,aGk="_qs, {}, std::nullopt, {}},
        {u"data:;base64,aGk="_qs, {}, std::nullopt, {}},               // no media type
        {u"data:Image/png;base64,aGk="_qs, {}, std::nullopt, {}},
        {u"data:image/png;base64,aGk"_qs, {}, std::nullopt, {}},       // unpadded
        {u"data:image/png;base64,aG%0Ak"_qs, {}, std::nullopt, {}},    // a line break
        {u"data:image/png;base64,a!k="_qs, {}, std::nullopt, {}},
        {u"data:image/png;base64,aGk%"_qs, {}, std::nullopt, {}},      // bad escape
        {u"data:image/png;base64"_qs, {}, std::nullopt, {}},           // no comma
        {u"https://example.com/a.png"_qs, {}, std::nullopt, {}},
    };
    for (const auto &c : cases) {
        const auto file = md::inlineImageFile({{}, {}, c.alt, c.source});
        ASSERT_EQ(file.has_value(), c.mimeType.has_value()) << c.source.toStdString();
        if (file) {
            EXPECT_EQ(file->id, kHiID);
            EXPECT_EQ(file->mimeType, *c.mimeType);
            EXPECT_EQ(file->name, c.name);
        }
    }
}

TEST(NembaFileMarkdown, RewriteResolvesRemoteKnownAndInlineFiles)
{
    const BackendFile chart = remoteFile(u"f1"_qs, u"https://example.com/chart.png"_qs);
    const BackendFile known = deferredFile(u"k 1"_qs);
    const auto result = md::rewriteImageLinks(
        u"![c](https://example.com/chart.png) ![k](local/k.png) ![d](%1) ![e](%1)"_qs.arg(kHiData), {chart},
        {{u"local/k.png"_qs, known}});
    EXPECT_EQ(result.text, u"![c](nemba:file/f1) ![k](nemba:file/k%201) ![d](nemba:file/%1) ![e](nemba:file/%1)"_qs
                               .arg(kHiID));
    ASSERT_EQ(result.files.size(), 3);
    EXPECT_EQ(result.files[0], chart);
    EXPECT_EQ(result.files[1], known);
    EXPECT_EQ(result.files[2].id, kHiID);
    EXPECT_EQ(result.files[2].name, u"e"_qs); // made at the last link
}

TEST(NembaFileMarkdown, RewriteOrdersAddedFilesByTheirLastLink)
{
    const BackendFile x = deferredFile(u"X"_qs);
    const BackendFile y = deferredFile(u"Y"_qs);
    const BackendFile reply = deferredFile(u"R"_qs);
    const auto result = md::rewriteImageLinks(u"![a](x) ![b](y) ![c](x) ![r](r)"_qs, {reply},
                                              {{u"x"_qs, x}, {u"y"_qs, y}, {u"r"_qs, reply}});
    EXPECT_EQ(result.text, u"![a](nemba:file/X) ![b](nemba:file/Y) ![c](nemba:file/X) ![r](nemba:file/R)"_qs);
    EXPECT_EQ(result.files, (QList<BackendFile>{reply, y, x}));
}

TEST(NembaFileMarkdown, RewriteRemovesWhatResolvesToNothing)
{
    const BackendFile odd = deferredFile(u"odd"_qs);
    const auto result = md::rewriteImageLinks(
        u"A ![web](https://example.com/x.png) B ![ok](nemba:file/kept) C ![bad](data:text/plain;base64,aGk=) "
        "D ![e](nemba:file/) E ![s](nemba:file/a/b) F ![code](`x`) `![in](code)`"_qs,
        {}, {{u"nemba:file/a/b"_qs, odd}});
    EXPECT_EQ(result.text, u"A  B ![ok](nemba:file/kept) C  D  E ![s](nemba:file/odd) F ![code](`x`) `![in](code)`"_qs);
    EXPECT_EQ(result.files, QList<BackendFile>{odd});
}

TEST(NembaFileMarkdown, ReplaceFileLinksRenamesDecodedIDs)
{
    const QHash<QString, QString> renames{{u"a b"_qs, u"c/d"_qs}, {u"a"_qs, u"z"_qs}, {u"same"_qs, u"same"_qs}};
    EXPECT_EQ(md::replaceFileLinks(u"![x](nemba:file/a%20b) ![y](<nemba:file/%61>) ![s](nemba:file/same%)"
                                   " ![t](nemba:file/same) ![u](nemba:file/a/x) ![v](a)"_qs,
                                   renames),
              u"![x](nemba:file/c%2Fd) ![y](<nemba:file/z>) ![s](nemba:file/same%) ![t](nemba:file/same)"
              " ![u](nemba:file/a/x) ![v](a)"_qs);
    const QString text = u"![x](nemba:file/a)"_qs;
    EXPECT_EQ(md::replaceFileLinks(text, {}), text);
}

TEST(NembaFileMarkdown, LongTextsStayLinear)
{
    // Many unmatched backtick runs of growing length and a long link source:
    // neither may rescan the text per run nor overflow the stack.
    QString text;
    for (int i = 1; i < 400; ++i)
        text += QString(i, u'`') + u" x "_qs;
    text += u"![a](https://example.com/"_qs + QString(200000, u'a') + u")"_qs;
    const QList<md::Image> found = md::images(text);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].sourceRange.length, 200020);
}
