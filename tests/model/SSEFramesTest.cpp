/*
 * Feeds event-stream text to a line parser and raw bytes to a stream reader, and compares the
 * frames that come out. In both, feeding returns the frames completed so far, and a closing call
 * delivers an event that no blank line ended. The reader tests cut the same bytes at many places,
 * since the result must not depend on how the input arrives. The last test covers the size limit,
 * which ends in an exception.
 */
#include "services/SSEFrames.h"
#include "services/SSEStreamReader.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {

using Frame = SSEFrames::Frame;

// Texts go through UTF-8 decoding, so an expected value can be spelled as bytes. An ID or retry
// left out means the frame must have none.
Frame frame(const char *name, const char *data, std::optional<QString> id = std::nullopt,
            std::optional<qint64> retry = std::nullopt)
{
    return {QString::fromUtf8(name), QString::fromUtf8(data), std::move(id), retry};
}

// Feeds the lines, then ends the stream as the readers do.
QList<Frame> parseLines(const QStringList &lines)
{
    SSEFrames parser;
    QList<Frame> frames;
    for (const QString &line : lines)
        frames.append(parser.feed(line));
    // Without this, an event still pending when the lines run out would be lost.
    if (auto last = parser.dispatch())
        frames.append(*last);
    return frames;
}

QList<Frame> readInChunks(const QByteArray &bytes, qsizetype chunkSize)
{
    SSEStreamReader reader;
    QList<Frame> frames;
    // The last chunk is cut to what is left, as slicing past the end is not allowed: 10 bytes in
    // chunks of 4 go in as 4, 4 and 2.
    for (qsizetype at = 0; at < bytes.size(); at += chunkSize)
        frames.append(reader.feed(QByteArrayView(bytes).sliced(at, std::min(chunkSize, bytes.size() - at))));
    frames.append(reader.finish());
    return frames;
}

} // namespace

namespace nemba {
// Readable failures for frames and lists of them.
void PrintTo(const SSEFrames::Frame &f, std::ostream *out)
{
    *out << f.name.toStdString() << ':' << f.data.toStdString() << " id=" << f.id.value_or("-").toStdString()
         << " retry=" << (f.retry ? std::to_string(*f.retry) : "-");
}
} // namespace nemba

TEST(SSEFrames, ParsesLinesAsTheAgentsSendThem)
{
    const QString bom(QChar(0xFEFF));
    struct Case
    {
        const char *what;
        QStringList lines;
        QList<Frame> expected;
    };
    // Some results follow from how a line is split into field and value. A mark before a later
    // "data" becomes part of the field name, so that line is an unknown field and only "1"
    // remains. Names are case-sensitive, so "Data" is ignored, while a bare "data" is a data line
    // with an empty value and still makes a frame.
    const Case cases[] = {
        {"two data lines", {"data: a", "data: b", ""}, {frame("message", "a\nb")}},
        {"one leading space is dropped", {"data:x", "", "data: x", "", "data:  x", ""},
         {frame("message", "x"), frame("message", "x"), frame("message", " x")}},
        {"a byte-order mark on the first line", {bom + "event: e", "data: 1", ""}, {frame("e", "1")}},
        {"a byte-order mark on a later line stays", {"data: 1", bom + "data: 2", ""}, {frame("message", "1")}},
        {"a named event delivers the one pending",
         {"event: a", "data: 1", "event: b", "data: 2", ""},
         {frame("a", "1"), frame("b", "2")}},
        {"a name without data is forgotten", {"event: a", "", "data: 1", ""}, {frame("message", "1")}},
        {"a name of spaces", {"event:    ", "data: 1", ""}, {frame("message", "1")}},
        {"a name is trimmed of spaces and tabs", {"event: \t a \t", "data: 1", ""}, {frame("a", "1")}},
        {"comments and unknown fields", {": hi", "foo: bar", "Data: no", "data", ""}, {frame("message", "")}},
        {"id and retry", {"id: 7", "retry: 3000", "data: 1", ""}, {frame("message", "1", QStringLiteral("7"), 3000)}},
        {"the id does not carry over", {"id: 7", "data: 1", "", "data: 2", ""},
         {frame("message", "1", QStringLiteral("7")), frame("message", "2")}},
        {"a retry that is not a number clears it", {"retry: 3000", "retry: soon", "data: 1", ""}, {frame("message", "1")}},
        {"an empty retry clears it", {"retry: 5", "retry:", "data: 1", ""}, {frame("message", "1")}},
        {"an id holding NUL is ignored", {"id: 1", QStringLiteral("id: 2") + QChar(0) + u'x', "data: d", ""},
         {frame("message", "d", QStringLiteral("1"))}},
        {"no final blank line", {"event: last", "data: 9"}, {frame("last", "9")}},
        {"blank lines alone", {"", "", ""}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseLines(c.lines), c.expected) << c.what;
}

TEST(SSEFrames, AnEventLineReturnsThePendingFrame)
{
    SSEFrames parser;
    EXPECT_TRUE(parser.feed(QStringLiteral("event: a")).isEmpty());
    EXPECT_TRUE(parser.feed(QStringLiteral("data: 1")).isEmpty());
    // The new name closes the event before it, so the frame carries the old name and the parser
    // already holds the new one.
    EXPECT_EQ(parser.feed(QStringLiteral("event: b")), QList<Frame>{frame("a", "1")});
    EXPECT_EQ(parser.name, QStringLiteral("b"));
    EXPECT_FALSE(parser.isStart);
    // No data followed the second name, so there is nothing to deliver, yet the call still clears
    // the name.
    EXPECT_EQ(parser.dispatch(), std::nullopt);
    EXPECT_EQ(parser.name, std::nullopt) << "a name without data is dropped";
}

TEST(SSEStreamReader, SplitsOnlyAtLineFeeds)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        QList<Frame> expected;
    };
    // Some literals are split in two because a hex escape takes in all hex digits after it:
    // written in one piece, the "da" of "data" would be read as part of the byte before it. A CR
    // is dropped only directly before the line feed or at the very end of the stream, so "1\r\r\n"
    // keeps one.
    const Case cases[] = {
        {"CRLF line ends", "event: a\r\ndata: 1\r\n\r\ndata: 2\r\n\r\n", {frame("a", "1"), frame("message", "2")}},
        {"a lone CR is no line end", "data: 1\rdata: 2\n\n", {frame("message", "1\rdata: 2")}},
        {"only one CR is dropped", "data: 1\r\r\n\n", {frame("message", "1\r")}},
        {"a byte-order mark", "\xEF\xBB\xBF" "data: 1\n\n", {frame("message", "1")}},
        {"a later byte-order mark stays in its line", "data: 1\n\xEF\xBB\xBF" "data: 2\n\n", {frame("message", "1")}},
        {"a name-only event", "event: ping\n\ndata: 1\n\n", {frame("message", "1")}},
        {"no final blank line", "data: 1\n\ndata: 2", {frame("message", "1"), frame("message", "2")}},
        {"a last line ending in CR", "data: 2\r", {frame("message", "2")}},
        {"invalid UTF-8 is replaced", "data: a\xFF" "b\n\n", {frame("message", "a\xEF\xBF\xBD" "b")}},
        {"multi-byte text", "data: caf\xC3\xA9 \xF0\x9F\x99\x82\n\n", {frame("message", "caf\xC3\xA9 \xF0\x9F\x99\x82")}},
    };
    for (const Case &c : cases) {
        // Every chunk size, so lines, CR LF pairs and UTF-8 sequences are split everywhere.
        for (qsizetype size = 1; size <= c.bytes.size(); ++size)
            EXPECT_EQ(readInChunks(c.bytes, size), c.expected) << c.what << ", chunks of " << size;
    }
}

TEST(SSEStreamReader, CanKeepTheCarriageReturnOfAnUnterminatedLastLine)
{
    SSEStreamReader reader;
    EXPECT_TRUE(reader.feed("data: 1\r\ndata: 2\r").isEmpty());
    // The first line loses its CR as part of a CR LF pair. The second has no line feed, and this
    // mode keeps its CR where the default would drop it.
    EXPECT_EQ(reader.finish(SSEStreamReader::LastLine::keepCarriageReturn), QList<Frame>{frame("message", "1\n2\r")});
}

TEST(SSEStreamReader, FailsLoudlyPastItsLimit)
{
    {
        // The limit counts a line without its line feed: "id: 1234" is exactly 8 bytes. "data" and
        // ": 123" arrive apart but form one line of 4 + 5 = 9.
        SSEStreamReader reader(8);
        EXPECT_NO_THROW((void)reader.feed("id: 1234\n\n")) << "a line of 8 bytes fits";
        EXPECT_NO_THROW((void)reader.feed("data"));
        EXPECT_THROW((void)reader.feed(": 123"), SSEStreamOverflowError) << "an unterminated line of 9 bytes";
    }
    {
        // The limit holds for a finished line too, even when it arrives whole in one call.
        SSEStreamReader reader(8);
        EXPECT_THROW((void)reader.feed("data: 123\n"), SSEStreamOverflowError);
    }
    {
        // Data lines add up within one event, each costing its text and its
        // keeping (3 UTF-16 units and the overhead: 70 bytes), and start over after it.
        SSEStreamReader reader(200);
        // Two lines cost 140 of the 200 bytes, and the blank line resets the sum. The third line
        // starts again at 70, so the next call reaches 140 and then 210, which is too much.
        EXPECT_NO_THROW((void)reader.feed("data:abc\ndata:def\n\ndata:abc\n"));
        EXPECT_THROW((void)reader.feed("data:def\ndata:ghi\n"), SSEStreamOverflowError);
    }
    {
        // A flood of empty data lines trips the cap once what it keeps reaches it.
        constexpr qsizetype limit = 64 * 1024;
        SSEStreamReader reader(limit);
        // Declared outside the statement under test so that the count is still there after the
        // throw. The call that throws is not counted.
        qsizetype lines = 0;
        EXPECT_THROW(
            {
                for (; lines < limit; ++lines)
                    (void)reader.feed("data\n");
            },
            SSEStreamOverflowError);
        // Empty lines have no text to charge for, so the fixed cost per line alone must bound how
        // many are kept.
        EXPECT_LE(lines, limit / SSEStreamReader::storedLineOverhead);
    }
    EXPECT_EQ(SSEStreamOverflowError(8).limit(), 8);
}
