/*
 * Checks how the stored turns of a routine's run become chat messages. Each turn yields up to two,
 * a request from the user and a reply from the manager, with ids built from the session and turn
 * ids. One test sends turns with blank text, absent dates and a deferred file through
 * transcriptMessages() and compares the result with a table. The other gives it real image bytes
 * and looks at the attachment that comes out.
 */
#include "RunTranscript.h"

#include "RoutineTestSupport.h"

#include <QBuffer>
#include <QImage>

#include <gmock/gmock.h>

namespace nemba::test {
namespace {

ConversationTurn<BackendFile> turn(const QString &id, const QString &request, const QString &text,
                                   QList<BackendFile> media = {})
{
    ConversationTurn<BackendFile> made;
    made.id = id;
    made.request = request;
    made.text = text;
    made.media = std::move(media);
    return made;
}

// Encodes a real image in memory, so its size can be read back from the bytes. The buffer writes
// into `bytes`, which is declared first and so outlives it.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(RunTranscript, TurnsBecomeRequestsAndRepliesWithBlankOnesLeftOut)
{
    const QDateTime loadedAt = wall(12);
    BackendFile deferred;
    deferred.id = QStringLiteral("f1");
    deferred.kind = BackendFile::Kind::image;
    deferred.mimeType = QStringLiteral("image/png");
    // Only a handle and no bytes, so the attachment has to carry what is needed to fetch the file
    // later.
    deferred.content = BackendFileContent::deferred(BackendFileHandle{QStringLiteral("h1")});

    ConversationTurn<BackendFile> dated = turn("t1", "  Check the **news**\n", "\n# Headlines\n");
    dated.startedAt = wall(9);
    dated.finishedAt = wall(9, 5);
    // The blank request gives no message. With a start but no finish time, the reply is dated by
    // the start.
    ConversationTurn<BackendFile> started = turn("t2", " ", "Only files follow", {});
    started.startedAt = wall(10);
    // The reply of "t3" is only whitespace and has no files, so it is left out. "t4" has no text
    // either, but its file keeps the reply, with empty content. Neither turn has a date, so
    // loadedAt is used.
    const QList<ConversationTurn<BackendFile>> history = {dated, started, turn("t3", "Anything?", " \n "),
                                                         turn("t4", "", "", {deferred})};

    const QList<ChatMessage> messages
        = runSync(transcriptMessages(history, BackendID{QStringLiteral("bot")}, QStringLiteral("s1"), loadedAt));

    struct Expected
    {
        QString id;
        MessageOrigin::Kind origin;
        QString content;
        QDateTime createdAt;
    };
    // Four turns give five messages. The ids follow from session and turn, as in
    // "run-s1-t1-reply", so loading the same run again gives the same ids. Outer whitespace is
    // trimmed and the Markdown stays.
    const QList<Expected> expected = {
        {"run-s1-t1-request", MessageOrigin::Kind::user, "Check the **news**", wall(9)},
        {"run-s1-t1-reply", MessageOrigin::Kind::manager, "# Headlines", wall(9, 5)},
        {"run-s1-t2-reply", MessageOrigin::Kind::manager, "Only files follow", wall(10)},
        {"run-s1-t3-request", MessageOrigin::Kind::user, "Anything?", loadedAt},
        {"run-s1-t4-reply", MessageOrigin::Kind::manager, "", loadedAt},
    };
    // Stops the test on a mismatch, since the loop indexes `messages` by the expected length.
    ASSERT_EQ(messages.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].id.toStdString());
        EXPECT_EQ(messages[i].id, expected[i].id);
        EXPECT_EQ(messages[i].origin.kind(), expected[i].origin);
        EXPECT_EQ(messages[i].content, expected[i].content);
        EXPECT_EQ(messages[i].createdAt, expected[i].createdAt);
        // A transcript is history, so none of its messages may look as if it were still under way.
        EXPECT_FALSE(messages[i].isStreaming || messages[i].isSending || messages[i].wasInterrupted);
    }
    ASSERT_EQ(messages.last().attachments.size(), 1);
    // The locator joins bot, session and handle, as the handle alone does not say which bot or
    // session it belongs to.
    EXPECT_EQ(messages.last().attachments.first().backendLocator(),
              (DeferredFileLocator{BackendID{QStringLiteral("bot")}, QStringLiteral("s1"), BackendFileHandle{QStringLiteral("h1")}}));
}

TEST(RunTranscript, InlineImagesAreWrittenWithTheirPixelSize)
{
    const BackendFile image = BackendFile::fromBytesOrURL(QStringLiteral("img"), BackendFile::Kind::image,
                                                          QStringLiteral("image/png"), std::nullopt, png(30, 20));
    const QList<ChatMessage> messages = runSync(transcriptMessages({turn("t", "Draw", "Here", {image})},
                                                                   BackendID{QStringLiteral("bot")}, QStringLiteral("s"),
                                                                   wall(12)));
    ASSERT_EQ(messages.size(), 2);
    // The file belongs to the reply, which comes second, after the request.
    ASSERT_EQ(messages[1].attachments.size(), 1);
    const FileReference &written = messages[1].attachments.first();
    EXPECT_TRUE(written.fileName().has_value());
    // No size was passed in, so it has to come from the image data itself.
    EXPECT_EQ(written.pixelSize, QSizeF(30, 20));
}

} // namespace
} // namespace nemba::test
