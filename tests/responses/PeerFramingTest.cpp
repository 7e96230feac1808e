/*
 * Checks the records that describe Responses operations and the framing that carries them over a
 * byte stream. The tests write to one end of an in-memory duplex stream and read from the other
 * through a StreamReader, which buffers what a read does not use. JSONFraming puts a four-byte
 * length before a record's JSON and reads replies back through that same reader, so bytes left
 * over from one frame serve the next.
 */
#include "peer/JSONFraming.h"
#include "peer/ResponsesOperation.h"
#include "peer/StreamReader.h"

#include "InMemoryDuplexStream.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Turns a DecodingError into an empty optional so that a table can compare plain booleans; an
// exception of another type still escapes and fails the test.
template<typename Record>
std::optional<Record> decodedOrNone(const QByteArray &json)
{
    try {
        return decodeJson<Record>(json);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

TEST(ResponsesOperationRecords, ReadOnlyTheirOwnNames)
{
    ResponsesOperationHeader capabilities;
    EXPECT_EQ(serializeJson(capabilities.toJson()), QByteArray(R"({"operation":"capabilities"})"));
    EXPECT_EQ(serializeJson(ResponsesOperationReply::acknowledgement().toJson()), QByteArray(R"({"body":true,"kind":"result"})"));

    const struct
    {
        const char *json;
        // Operation names match by case, and the operation itself is required. An unknown
        // representation or a byte count that is fractional or a string fails the whole header,
        // while null origins and unknown keys are let through.
        bool reads;
    } headers[] = {
        {R"({"operation":"listSessions","origin":null})", true},
        {R"({"operation":"listsessions"})", false},
        {R"({"origin":"routine"})", false},
        {R"({"operation":"downloadFile","representation":"thumbnail"})", false},
        {R"({"operation":"uploadFile","byte_count":1.5})", false},
        {R"({"operation":"uploadFile","byte_count":"3"})", false},
        {R"({"operation":"uploadFile","byte_count":3,"extra":1})", true},
    };
    for (const auto &c : headers)
        EXPECT_EQ(decodedOrNone<ResponsesOperationHeader>(c.json).has_value(), c.reads) << c.json;
    EXPECT_FALSE(decodedOrNone<ResponsesOperationHeader>(R"({"operation":"listSessions","origin":null})")->origin);
    EXPECT_FALSE(decodedOrNone<ResponsesOperationHeader>(R"({"operation":"downloadFile"})")->representation);

    EXPECT_EQ(decodedOrNone<ResponsesOperationReply>(R"({"kind":"result","body":true})"), ResponsesOperationReply::acknowledgement());
    EXPECT_FALSE(decodedOrNone<ResponsesOperationReply>(R"({"kind":"Result"})"));
}

TEST(StreamReader, ReadsExactCountsAndKeepsTheRest)
{
    InMemoryDuplexStream duplex = InMemoryDuplexStream::make();
    StreamReader reader(duplex.client);
    runSync(duplex.gateway->write("0123456789"));
    EXPECT_EQ(runSync(reader.read(4)), QByteArray("0123"));
    EXPECT_EQ(reader.buffered(), 6);
    // Asking for nothing returns at once and must leave the six buffered bytes alone.
    EXPECT_EQ(runSync(reader.read(0)), QByteArray());

    runSync(duplex.gateway->finish());
    // Only 6 bytes are left once the stream has ended, so asking for 7 fails. The failed read must
    // not consume them: take(6) still finds them.
    EXPECT_THROW((void)runSync(reader.read(7)), StreamReader::Underflow);
    EXPECT_EQ(reader.take(6), QByteArray("456789"));
    EXPECT_LE(duplex.client->largestReadAsked, StreamReader::chunkSize);
}

TEST(JSONFraming, FramesAreBoundedAt4MiB)
{
    // The two quotes of a JSON string count towards the limit, so limit - 2 characters fill the
    // frame exactly and one more overflows it.
    const QByteArray atLimit(JSONFraming::operationLimit - 2, 'x');
    const QByteArray frame = JSONFraming::encodeFrame(QJsonValue(QString::fromLatin1(atLimit)), JSONFraming::operationLimit);
    // The prefix is big-endian: 0x00400000 is 4194304 bytes. The explicit length 4 is needed
    // because the literal contains zero bytes.
    EXPECT_EQ(frame.left(4), QByteArray("\x00\x40\x00\x00", 4));
    EXPECT_THROW((void)JSONFraming::encodeFrame(QJsonValue(QString::fromLatin1(atLimit + 'x')), JSONFraming::operationLimit),
                 JSONFraming::FramingError);

    // Two frames back to back read as two records.
    InMemoryDuplexStream duplex = InMemoryDuplexStream::make();
    StreamReader reader(duplex.client);
    runSync(duplex.gateway->write(JSONFraming::encodeReply(ResponsesOperationReply::acknowledgement())
                                  + JSONFraming::prefixLength("{\"kind\":\"file\",\"byte_count\":2}")));
    EXPECT_EQ(runSync(JSONFraming::readReply(reader)), ResponsesOperationReply::acknowledgement());
    EXPECT_EQ(runSync(JSONFraming::readReply(reader)).byteCount, std::optional<qint64>(2));
    // An empty frame is no JSON.
    runSync(duplex.gateway->write(QByteArray(4, '\0')));
    EXPECT_THROW((void)runSync(JSONFraming::readReply(reader)), DecodingError);
}

} // namespace
