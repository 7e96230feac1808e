/*
 * Tests the rules an attachment has to meet: whether it may be sent at all, how its delivery
 * changes once it is staged at a path, and whether received bytes are what they claim to be. Each
 * rule is a free function run over a table of cases. The rules share one distinction, between
 * raster images and everything else; SVG is counted with the rest, except in the content check,
 * which looks for its opening tag. An empty refusal in a table means that the attachment passes.
 */
#include "AttachmentIntake.h"
#include "BackendError.h"
#include "FileTestImages.h"
#include "RemoteAttachment.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

const QString tooBig = QStringLiteral("That file is too big to send. The limit is 100 MB.");
const QString directOnly = QStringLiteral(
    "Nemba can only send images to a bot it reaches directly. Send this to a bot on a paired computer instead.");

// The sentence of the BackendError that `check` throws, or "" when it passes.
template<typename F>
QString refusalOf(F check)
{
    // Only BackendError is turned into text; another exception leaves here and fails the test.
    try {
        check();
    } catch (const BackendError &error) {
        return error.description();
    }
    return {};
}

} // namespace

TEST(AttachmentIntake, RefusalFollowsRouteTypeAndSize)
{
    // 100 x 1,048,576 bytes: the limit counts in binary megabytes, and a file of exactly this size
    // still passes.
    constexpr qint64 limit = 104'857'600;
    constexpr qint64 mebibytes150 = 150 * 1'048'576;
    const struct
    {
        const char *mimeType;
        bool canStage;
        // nullopt stands for a size not known, which is no ground for refusal.
        std::optional<qint64> bytes;
        QString refusal;
    } cases[] = {
        {"application/pdf", true, mebibytes150, tooBig},
        {"image/jpeg", true, mebibytes150, {}},
        {"image/svg+xml", true, limit + 1, tooBig},
        {"application/pdf", true, limit, {}},
        {"application/pdf", true, std::nullopt, {}},
        {"IMAGE/PNG", true, mebibytes150, {}},
        {"image/png", false, mebibytes150, {}},
        {"image/heic", false, 10, {}},
        {"IMAGE/PNG", false, 10, {}},
        {"application/pdf", false, 10, directOnly},
        {"text/plain", false, std::nullopt, directOnly},
        {"image/svg+xml", false, 10, directOnly},
        {"IMAGE/SVG+XML", false, 10, directOnly},
    };
    // With staging, size decides and raster images are exempt: a JPEG of 150 MiB passes, an SVG
    // one byte over the limit does not. Without staging, type decides: raster images pass at 10
    // bytes and at 150 MiB, while PDF, text and SVG are turned down even when small or of unknown
    // size.
    for (const auto &c : cases) {
        const auto refusal = attachmentRefusal(QString::fromLatin1(c.mimeType), c.canStage, c.bytes);
        EXPECT_EQ(refusal.value_or(QString()), c.refusal) << c.mimeType << " " << c.canStage;
    }
}

TEST(AttachmentIntake, StagingKeepsBytesOnlyForRasterImages)
{
    const QByteArray bytes("abc");
    const struct
    {
        const char *mimeType;
        BackendAttachment::Delivery delivery;
        BackendAttachment::Delivery expected;
    } cases[] = {
        {"image/png", BackendAttachment::Delivery::inline_(bytes),
         BackendAttachment::Delivery::stagedInline("/new", bytes)},
        {"image/PNG", BackendAttachment::Delivery::stagedInline("/old", bytes),
         BackendAttachment::Delivery::stagedInline("/new", bytes)},
        {"image/png", BackendAttachment::Delivery::staged("/old"), BackendAttachment::Delivery::staged("/new")},
        {"image/svg+xml", BackendAttachment::Delivery::inline_(bytes), BackendAttachment::Delivery::staged("/new")},
        {"application/pdf", BackendAttachment::Delivery::inline_(bytes), BackendAttachment::Delivery::staged("/new")},
    };
    // Staging sets the path to /new in every row, replacing /old where there was one. Bytes in
    // hand survive beside the path only for raster types, matched without regard to case; the PNG
    // that came as a bare path has none to keep, and SVG and PDF lose theirs.
    for (const auto &c : cases) {
        const BackendAttachment attachment{QStringLiteral("a1"), QString::fromLatin1(c.mimeType),
                                           QStringLiteral("x"), c.delivery};
        const BackendAttachment staged = stagedAttachment(attachment, QStringLiteral("/new"));
        EXPECT_EQ(staged.delivery, c.expected) << c.mimeType;
        EXPECT_EQ(staged.id, attachment.id);
        EXPECT_EQ(staged.mimeType, attachment.mimeType);
        EXPECT_EQ(staged.name, attachment.name);
    }
}

TEST(AttachmentIntake, ContentCheckDecodesRasterImagesAndSniffsSVG)
{
    const QByteArray html("<!doctype html><html><body>not found</body></html>");
    const struct
    {
        const char *name;
        QByteArray bytes;
        const char *mimeType;
        bool valid;
    } cases[] = {
        {"png", transparentPNG(40, 30), "image/png", true},
        {"rotated jpeg", rotatedJPEG(64, 32), "image/jpeg", true},
        {"big jpeg decodes scaled", encodedImage(twoColourImage(6000, 6000), "jpeg"), "image/jpeg", true},
        // Decided by content, not by the declared type.
        {"png declared as jpeg", transparentPNG(10, 10), "image/jpeg", true},
        {"webp", encodedImage(twoColourImage(20, 20), "webp"), "image/webp", true},
        {"html as png", html, "image/png", false},
        {"empty", QByteArray(), "image/png", false},
        {"truncated png", transparentPNG(40, 30).left(60), "image/png", false},
        {"bomb", decompressionBombPNG(), "image/png", false},
        {"svg as png", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/png", false},
        {"svg", "<svg xmlns='http://www.w3.org/2000/svg'></svg>", "image/svg+xml", true},
        {"svg type in capitals", "<svg></svg>", "IMAGE/SVG+XML", true},
        {"svg after space, declaration and comment",
         " \n\t<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<svg width=\"1\"/>", "image/svg+xml", true},
        {"svg after two comments", "<!-- a --><!-- b --><svg/>", "image/svg+xml", false},
        {"svg after doctype", "<!DOCTYPE svg><svg></svg>", "image/svg+xml", false},
        {"svg in capitals", "<SVG></SVG>", "image/svg+xml", false},
        {"svg-like name", "<svgx></svgx>", "image/svg+xml", false},
        {"svg start inside the window", QByteArray(8000, ' ') + "<svg>" + QByteArray(1000, 'x'), "image/svg+xml", true},
        {"svg start past the window", QByteArray(8200, ' ') + "<svg></svg>", "image/svg+xml", false},
        {"html as svg", html, "image/svg+xml", false},
    };
    // The PNG cut to 60 bytes keeps its signature and header chunk, 33 bytes together, so reading
    // the size alone would not expose it; the pixels have to be decoded. For SVG just the opening
    // counts: white space, a declaration and one comment may precede a lower-case <svg, whose
    // start is found at offset 8000 but not at 8200.
    for (const auto &c : cases)
        EXPECT_EQ(isValidImageContent(c.bytes, QString::fromLatin1(c.mimeType)), c.valid) << c.name;
}

TEST(AttachmentIntake, ValidationRefusesBadImagesAndUnexpectedPages)
{
    const QByteArray html("<html></html>");
    const QString notImage = QStringLiteral("The remote attachment is not a valid image.");
    const QString webPage = QStringLiteral("The remote attachment returned a web page.");
    const struct
    {
        QByteArray bytes;
        const char *declared;
        std::optional<QString> response;
        QString refusal;
    } cases[] = {
        {html, "image/png", std::nullopt, notImage},
        {html, "image/png", QStringLiteral("text/html"), notImage},
        {transparentPNG(4, 4), "image/png", QStringLiteral("text/html"), {}},
        {html, "application/pdf", QStringLiteral("text/html"), webPage},
        {html, "application/pdf", QStringLiteral("TEXT/HTML"), webPage},
        {html, "text/html", QStringLiteral("text/html"), {}},
        {html, "Text/HTML", QStringLiteral("text/html"), {}},
        {html, "application/pdf", std::nullopt, {}},
        {html, "application/pdf", QStringLiteral("application/pdf"), {}},
        // A capital letter keeps the type out of the image check.
        {html, "Image/png", std::nullopt, {}},
        {html, "Image/png", QStringLiteral("text/html"), webPage},
    };
    // For image types the bytes decide: a real PNG passes even when the response called it
    // text/html. For other types a text/html response is refused unless HTML was declared, both
    // compared without regard to case; with no response type, nothing is held against the bytes.
    for (const auto &c : cases) {
        const QString declared = QString::fromLatin1(c.declared);
        EXPECT_EQ(refusalOf([&] { validateRemoteAttachment(c.bytes, declared, c.response); }), c.refusal)
            << c.declared;
    }
}
