/*
 * Checks that JSONLineBuffer cuts a byte stream into lines the same way however the bytes arrive,
 * and that it enforces its maximum line length. Each append returns the lines completed by that
 * call and keeps the unterminated rest for the next one. A line over the ceiling throws a
 * HermesTUIFramingError and leaves the buffer empty and ready for new input.
 */
#include "services/HermesTUIFramingError.h"
#include "services/JSONLineBuffer.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <optional>

using namespace nemba;

namespace {

// Feeds the stream to one buffer in pieces and collects the lines of all calls in order. The cuts
// are offsets into the stream and must be ascending and within it: with 7 bytes, cuts of 2 and 5
// give pieces of 2, 3 and 2 bytes. The unterminated rest is not returned.
QList<QByteArray> splitInChunks(const QByteArray &stream, const QList<qsizetype> &cuts)
{
    JSONLineBuffer buffer;
    QList<QByteArray> lines;
    qsizetype at = 0;
    for (qsizetype cut : cuts) {
        lines.append(buffer.append(QByteArrayView(stream).sliced(at, cut - at)));
        at = cut;
    }
    lines.append(buffer.append(QByteArrayView(stream).sliced(at)));
    return lines;
}

} // namespace

TEST(JSONLineBufferTest, chunkingNeverChangesTheLines)
{
    const QByteArray stream = "{\"a\":1}\n\n\n{\"b\":2}\r\n\nx\ntail";
    // Empty lines vanish, the carriage return stays part of its line, and "tail" is missing
    // because no line feed follows it.
    const QList<QByteArray> expected{"{\"a\":1}", "{\"b\":2}\r", "x"};

    EXPECT_EQ(splitInChunks(stream, {}), expected);

    // A cut at every offset from 1 on, which feeds the stream one byte at a time.
    QList<qsizetype> everyByte;
    for (qsizetype i = 1; i < stream.size(); ++i)
        everyByte.append(i);
    EXPECT_EQ(splitInChunks(stream, everyByte), expected);

    // Cuts right before and after each line feed, and random ones.
    for (qsizetype i = 0; i < stream.size(); ++i) {
        if (stream[i] == '\n') {
            EXPECT_EQ(splitInChunks(stream, {i}), expected) << i;
            EXPECT_EQ(splitInChunks(stream, {i + 1}), expected) << i;
        }
    }
    // The fixed seed gives the same cuts on each run, so the round printed with a failure can be
    // reproduced.
    QRandomGenerator random(7);
    for (int round = 0; round < 200; ++round) {
        QList<qsizetype> cuts;
        for (qsizetype i = 1; i < stream.size(); ++i) {
            if (random.bounded(4) == 0)
                cuts.append(i);
        }
        EXPECT_EQ(splitInChunks(stream, cuts), expected) << round;
    }
}

TEST(JSONLineBufferTest, keepsTheUnterminatedRestAcrossCalls)
{
    JSONLineBuffer buffer;
    EXPECT_TRUE(buffer.append("\n\nab").isEmpty());
    EXPECT_EQ(buffer.pending(), "ab");
    EXPECT_TRUE(buffer.append("cd").isEmpty());
    // The line is pieced together from three calls, "ab", "cd" and "e"; "f" begins the next one.
    EXPECT_EQ(buffer.append("e\nf"), QList<QByteArray>{"abcde"});
    EXPECT_EQ(buffer.pending(), "f");
    EXPECT_EQ(buffer.append("\n"), QList<QByteArray>{"f"});
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(JSONLineBufferTest, acceptsLinesUpToTheCeiling)
{
    const qsizetype ceiling = JSONLineBuffer::maximumLineLength;
    ASSERT_EQ(ceiling, 67'108'864);
    // Exactly as long as allowed. The line feed is not counted, so adding it must not push the
    // line over.
    const QByteArray longest(ceiling, 'x');

    // Whole, then in 64 KiB chunks with the line feed in a chunk of its own.
    JSONLineBuffer whole;
    QList<QByteArray> lines = whole.append(longest + "\n{}\n");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), ceiling);
    EXPECT_EQ(lines[1], "{}");

    JSONLineBuffer chunked;
    // The ceiling is 1024 times this size, so the slices end exactly at the end of the data.
    const qsizetype chunk = 64 * 1024;
    for (qsizetype at = 0; at < ceiling; at += chunk)
        ASSERT_TRUE(chunked.append(QByteArrayView(longest).sliced(at, chunk)).isEmpty());
    lines = chunked.append("\n");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].size(), ceiling);
    EXPECT_TRUE(chunked.isEmpty());
}

TEST(JSONLineBufferTest, failsOneByteOverTheCeilingAndEmpties)
{
    const QByteArray tooLong(JSONLineBuffer::maximumLineLength + 1, 'x');

    struct Case
    {
        const char *name;
        QList<QByteArray> chunks;
    };
    // In the last case the first chunk leaves a rest of exactly the ceiling, which is accepted,
    // and the single "x" then tips it over.
    const Case cases[] = {
        {"terminated line", {"{}\n" + tooLong + "\n"}},
        {"unterminated rest", {tooLong}},
        {"rest growing over the ceiling", {"{}\n" + tooLong.first(tooLong.size() - 1), "x"}},
    };
    for (const Case &c : cases) {
        JSONLineBuffer buffer;
        // The chunks before the last must be accepted; an exception here would end the test.
        for (qsizetype i = 0; i + 1 < c.chunks.size(); ++i)
            (void)buffer.append(c.chunks[i]);
        EXPECT_THROW((void)buffer.append(c.chunks.last()), HermesTUIFramingError) << c.name;
        EXPECT_TRUE(buffer.isEmpty()) << c.name;
        // The buffer starts over cleanly afterwards.
        EXPECT_EQ(buffer.append("{}\n"), QList<QByteArray>{"{}"}) << c.name;
    }

    std::optional<HermesTUIFramingError> caught;
    try {
        JSONLineBuffer buffer;
        (void)buffer.append(tooLong);
    } catch (const HermesTUIFramingError &error) {
        caught = error;
    }
    ASSERT_TRUE(caught);
    EXPECT_EQ(*caught, HermesTUIFramingError::lineTooLong());
    // Equal errors must have equal hashes to work as keys in a hash container.
    EXPECT_EQ(qHash(*caught), qHash(HermesTUIFramingError::lineTooLong()));
}
