/*
 * These tests check how picked files, missing files and pasted bytes become image or file
 * attachments, or a reason why not. The first test calls the reader directly with one list of
 * picks, once with staging off and once with it on. The second goes through ComposerState, which
 * reads asynchronously, so it has to wait for the edit signal before looking at attachments or
 * failure text.
 */
#include "ComposerAttachments.h"
#include "ComposerState.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nemba {
namespace {

// Encodes a solid blue image in memory, so the reader gets bytes that really decode and whose size
// is known in advance.
QByteArray composerAttachmentsPng(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ComposerAttachmentsTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;

    // Test mode redirects the standard paths, which keeps the suite out of the user's own data and
    // settings folders.
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    // Writes the bytes under the fixture's temporary folder. GoogleTest builds a new fixture for
    // each test, so the file lasts only until that test ends.
    QUrl file(const QString &name, const QByteArray &bytes)
    {
        QFile out(folder.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return QUrl::fromLocalFile(out.fileName());
    }
};

TEST_F(ComposerAttachmentsTest, OneResultPerPickInPickOrder)
{
    // The third pick names a path that is never written, and the fourth claims a PNG type for
    // bytes that don't decode. Results are matched to picks by index alone, so failed picks must
    // keep their place.
    const QList<ComposerAttachments::Pick> picks = {
        ComposerAttachments::Pick::fromURL(file(QStringLiteral("paper.pdf"), "%PDF-1.4")),
        ComposerAttachments::Pick::fromURL(file(QStringLiteral("dot.png"), composerAttachmentsPng(4, 4))),
        ComposerAttachments::Pick::fromURL(QUrl::fromLocalFile(folder.filePath(QStringLiteral("gone.png")))),
        ComposerAttachments::Pick::fromBytes("not a png", QStringLiteral("Pasted image"), QStringLiteral("image/png")),
        ComposerAttachments::Pick::fromURL(file(QStringLiteral("notes"), "plain")),
    };
    // With false, only images pass: the PDF is refused with advice, and the PNG becomes a local
    // reference.
    const QList<ComposerAttachments::Result> direct = QCoro::waitFor(ComposerAttachments::read(picks, false));
    ASSERT_EQ(direct.size(), 5);
    EXPECT_EQ(direct.at(0).reason, QStringLiteral("Nemba can only send images to a bot it reaches directly. "
                                                  "Send this to a bot on a paired computer instead."));
    ASSERT_TRUE(direct.at(1).reference);
    EXPECT_EQ(direct.at(1).reference->kind, FileReference::Kind::image);
    EXPECT_EQ(direct.at(1).reference->name, QStringLiteral("dot.png"));
    EXPECT_EQ(direct.at(1).reference->source.kind(), FileSource::Kind::local);
    EXPECT_EQ(direct.at(1).reference->pixelSize, QSizeF(4, 4));
    EXPECT_EQ(direct.at(2).reason, QStringLiteral("Nemba couldn't read that file."));
    EXPECT_EQ(direct.at(3).reason, QStringLiteral("That file isn't an image Nemba can read."));

    const QList<ComposerAttachments::Result> staged = QCoro::waitFor(ComposerAttachments::read(picks, true));
    ASSERT_TRUE(staged.at(0).reference);
    EXPECT_EQ(staged.at(0).reference->mimeType, QStringLiteral("application/pdf"));
    // The extensionless file is accepted here under the generic binary type, as a plain file
    // rather than an image.
    ASSERT_TRUE(staged.at(4).reference);
    EXPECT_EQ(staged.at(4).reference->mimeType, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(staged.at(4).reference->kind, FileReference::Kind::file);
    EXPECT_TRUE(QCoro::waitFor(ComposerAttachments::read({}, true)).isEmpty());
}

TEST_F(ComposerAttachmentsTest, TheComposerAttachesOnceAndShowsEachReasonOnce)
{
    ComposerState state;
    QSignalSpy edits(&state, &ComposerState::attachmentsEdited);
    const QUrl dot = file(QStringLiteral("dot.png"), composerAttachmentsPng(4, 4));
    const QUrl pdf = file(QStringLiteral("a.pdf"), "%PDF");
    const QUrl svg = file(QStringLiteral("b.svg"), "<svg/>");
    // The count of 4 below includes the repeated file, since duplicates are dropped only later.
    // The PDF and the SVG are refused for the same reason, which must appear once in the failure
    // text.
    state.adoptFiles({dot, pdf, svg, dot});
    EXPECT_EQ(state.isAdopting(), 4) << "the strip shows before anything is attached";
    ASSERT_TRUE(edits.wait(test::patienceMs()));
    EXPECT_EQ(state.isAdopting(), 0);
    EXPECT_EQ(state.attachments().size(), 1) << "the same file once";
    EXPECT_EQ(state.failure().count(QStringLiteral("reaches directly")), 1);
    EXPECT_EQ(state.primaryActionName(), QStringLiteral("send")) << "an attachment alone can be sent";
    state.removeAttachment(state.attachments().first().id);
    EXPECT_TRUE(state.attachments().isEmpty());
}

} // namespace
} // namespace nemba
