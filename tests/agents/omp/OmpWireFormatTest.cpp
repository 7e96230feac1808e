/*
 * Pins the JSON lines exchanged with OMP: requests and answers going out, frames coming in, and
 * chunks joined back into frames. The encoder tests compare finished lines with expected objects
 * or exact bytes. The decoder test runs literal lines through `OmpRpcFrame::decode` and compares
 * whole frames, so a changed default shows up as a mismatch. The chunk tests feed
 * `OmpChunkAssembler` in index order, because it keeps state between calls: it returns nothing
 * while a frame is incomplete, the joined bytes at the end, and throws `OmpRpcFramingError` when a
 * rule is broken.
 */
#include "OmpChunkAssembler.h"
#include "OmpPayloads.h"
#include "OmpRpcErrors.h"
#include "OmpRpcFrame.h"
#include "OmpUIResponse.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>

using namespace nemba;

namespace {

// A line must hold exactly one newline, at its end, since the newline is what separates frames.
// Text that does not parse becomes an empty object, so it fails the caller's comparison instead of
// stopping here.
QJsonObject parsedLine(const QByteArray &line)
{
    EXPECT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    return QJsonDocument::fromJson(line).object();
}

// The byte length counts the decoded bytes, not the Base64 text: "abcdef" gives 6 although its
// data, "YWJjZGVm", has 8 characters. Calls that keep the default id describe pieces of the same
// frame.
OmpRpcChunk chunkOf(const QByteArray &bytes, qint64 index, qint64 count, QString id = QStringLiteral("c1"))
{
    return {std::move(id), index, count, bytes.size(), QString::fromLatin1(bytes.toBase64())};
}

// Turns the thrown error into a value that a table row can be compared with. An accepted chunk
// gives nullopt, so an expected failure that does not happen fails the comparison; other exception
// types pass through to the test runner.
std::optional<OmpRpcFramingError::Kind> framingFailure(OmpChunkAssembler &assembler, const OmpRpcChunk &chunk)
{
    try {
        (void)assembler.accept(chunk);
    } catch (const OmpRpcFramingError &error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace

TEST(OmpWireFormatTest, RequestLinesAreFlatWithTheEnvelopeWinning)
{
    struct Case
    {
        const char *name;
        QByteArray line;
        QJsonObject expected;
    };
    // Rows compare parsed objects, so member order does not matter here. The image row shows that
    // raw bytes are encoded on the way out: "png" becomes "cG5n". In the req_6 row the payload's
    // own type and id lose to the envelope, while its extra member survives.
    const Case cases[] = {
        {"no payload", encodeOmpRequest(QStringLiteral("req_1"), QStringLiteral("get_state"), OmpNoPayload{}),
         QJsonObject{{"id", "req_1"}, {"type", "get_state"}}},
        {"prompt without images",
         encodeOmpRequest(QStringLiteral("req_2"), QStringLiteral("prompt"), OmpPromptPayload{QStringLiteral("hi"), {}}),
         QJsonObject{{"id", "req_2"}, {"type", "prompt"}, {"message", "hi"}}},
        {"prompt with an image",
         encodeOmpRequest(QStringLiteral("req_3"), QStringLiteral("prompt"),
                          OmpPromptPayload{QStringLiteral("look"), {{QByteArray("png"), QStringLiteral("image/png")}}}),
         QJsonObject{{"id", "req_3"},
                     {"type", "prompt"},
                     {"message", "look"},
                     {"images", QJsonArray{QJsonObject{{"type", "image"}, {"data", "cG5n"}, {"mimeType", "image/png"}}}}}},
        {"model", encodeOmpRequest(QStringLiteral("req_4"), QStringLiteral("set_model"),
                                   OmpSetModelPayload{QStringLiteral("anthropic"), QStringLiteral("claude/x")}),
         QJsonObject{{"id", "req_4"}, {"type", "set_model"}, {"provider", "anthropic"}, {"modelId", "claude/x"}}},
        {"negotiation", encodeOmpRequest(QStringLiteral("req_5"), QStringLiteral("negotiate_protocol"),
                                         OmpNegotiateProtocolPayload{2}),
         QJsonObject{{"id", "req_5"}, {"type", "negotiate_protocol"}, {"protocolVersion", 2}}},
        {"payload members named like the envelope",
         encodeOmpRequest(QStringLiteral("req_6"), QStringLiteral("get_state"),
                          QJsonObject{{"type", "other"}, {"id", "x"}, {"extra", true}}),
         QJsonObject{{"id", "req_6"}, {"type", "get_state"}, {"extra", true}}},
        {"a payload that is no object adds nothing",
         encodeOmpRequest(QStringLiteral("req_7"), QStringLiteral("abort"), QJsonValue(3)),
         QJsonObject{{"id", "req_7"}, {"type", "abort"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsedLine(c.line), c.expected);
        // Works as a test for compact output because no string in the table contains a space; a
        // new row with one would need another check.
        EXPECT_FALSE(c.line.contains(' ')) << c.line.constData(); // compact
    }
}

TEST(OmpWireFormatTest, AnswerLinesCarryOnlyTheMembersPresentInOrder)
{
    // Compared as bytes, since a parsed QJsonObject would no longer show the order of the members.
    // An unset optional must leave its key out altogether rather than write null.
    EXPECT_EQ(encodeOmpUIResponse({QStringLiteral("q1"), std::nullopt, true, std::nullopt}),
              QByteArray(R"({"type":"extension_ui_response","id":"q1","confirmed":true})" "\n"));
    EXPECT_EQ(encodeOmpUIResponse({QStringLiteral("q2"), QStringLiteral("a \"b\""), std::nullopt, std::nullopt}),
              QByteArray(R"({"type":"extension_ui_response","id":"q2","value":"a \"b\""})" "\n"));
    EXPECT_EQ(encodeOmpUIResponse({QStringLiteral("q3"), std::nullopt, std::nullopt, true}),
              QByteArray(R"({"type":"extension_ui_response","id":"q3","cancelled":true})" "\n"));
}

TEST(OmpWireFormatTest, ClassifiesLinesWithTheirDefaults)
{
    // The sparse ready line and the one with wrongly typed values both decode to a default frame.
    // A single bad entry, as in [1,"2"], discards the whole version list, and 1.5 is not taken as
    // a byte limit.
    OmpReadyFrame listed;
    listed.protocolVersion = 2;
    listed.supportedProtocolVersions = {1, 2};
    listed.maxFrameBytes = 10;
    listed.maxReassembledFrameBytes = 20;

    // Everything but the command keeps its default. Two lines decode to this: one without further
    // members, and one whose null data and non-boolean success count as absent.
    OmpRpcResponse refused;
    refused.command = QStringLiteral("get_state");
    OmpRpcResponse answered;
    answered.id = QStringLiteral("req_1");
    answered.command = QStringLiteral("get_state");
    answered.success = true;
    // Response data is kept as JSON text, not as a parsed value. That is why the scalar below
    // keeps its quotes: "x" is three characters long.
    answered.data = R"({"a":[1]})";
    answered.error = QStringLiteral("e");
    answered.code = QStringLiteral("c");
    OmpRpcResponse scalar = refused;
    scalar.data = R"("x")";

    OmpUIRequest select;
    select.id = QStringLiteral("u1");
    select.method = QStringLiteral("select");
    select.title = QStringLiteral("Pick");
    select.options = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // Details line up with the options by position. The second entry has no description, so it
    // leaves an empty string in its place instead of shortening the list.
    select.optionDetails = QStringList{QStringLiteral("A"), QString()};
    // Here the options are ["a",1] and the details [{},2]. One entry of the wrong type drops the
    // whole list, so neither field is set, yet the request itself is still delivered.
    OmpUIRequest bare;
    bare.id = QStringLiteral("u2");
    bare.method = QStringLiteral("confirm");

    // These two lines serve as input and as expected content, because the decoded frame carries
    // the original line along.
    const QByteArray turnStart = R"({"type":"turn_start","n":1})";
    const QByteArray commands = R"({"type":"available_commands_update","commands":[]})";

    struct Case
    {
        QByteArray line;
        std::optional<OmpRpcFrame> frame;
    };
    // Three outcomes must stay apart. Nullopt means the line is no object with a string type;
    // ignored means a typed line that is unknown or unusable, such as a UI request without a
    // method; malformedChunk is separate so that a broken chunk is not passed over in silence. A
    // prompt result without agentInvoked counts as invoked.
    const Case cases[] = {
        {R"({"type":"ready"})", OmpRpcFrame::ready({})},
        {R"({"type":"ready","protocolVersion":2,"supportedProtocolVersions":[1,2],"maxFrameBytes":10,)"
         R"("maxReassembledFrameBytes":20})",
         OmpRpcFrame::ready(listed)},
        {R"({"type":"ready","protocolVersion":"2","supportedProtocolVersions":[1,"2"],"maxFrameBytes":1.5})",
         OmpRpcFrame::ready({})},
        {R"({"type":"response","command":"get_state"})", OmpRpcFrame::response(refused)},
        {R"({"type":"response","command":"get_state","data":null,"success":"yes"})", OmpRpcFrame::response(refused)},
        {R"({"type":"response","command":"get_state","data":"x"})", OmpRpcFrame::response(scalar)},
        {R"({"type":"response","id":"req_1","command":"get_state","success":true,"data":{"a":[1]},"error":"e","code":"c"})",
         OmpRpcFrame::response(answered)},
        {R"({"type":"extension_ui_request","id":"u1","method":"select","title":"Pick","options":["a","b"],)"
         R"("optionDetails":[{"description":"A"},{}]})",
         OmpRpcFrame::uiRequest(select)},
        {R"({"type":"extension_ui_request","id":"u2","method":"confirm","options":["a",1],"optionDetails":[{},2]})",
         OmpRpcFrame::uiRequest(bare)},
        {R"({"type":"extension_ui_request","id":"u3"})", OmpRpcFrame::ignored()},
        {R"({"type":"extension_ui_request","id":4,"method":"confirm"})", OmpRpcFrame::ignored()},
        {R"({"type":"prompt_result","id":"req_3"})", OmpRpcFrame::promptResult(QStringLiteral("req_3"), true)},
        {R"({"type":"prompt_result","agentInvoked":false})", OmpRpcFrame::promptResult(std::nullopt, false)},
        {commands, OmpRpcFrame::availableCommands(commands)},
        {R"({"type":"rpc_chunk","chunkId":"c","index":0,"count":2,"byteLength":3,"data":"YWJj"})",
         OmpRpcFrame::chunk({QStringLiteral("c"), 0, 2, 3, QStringLiteral("YWJj")})},
        {R"({"type":"rpc_chunk","chunkId":"c","index":0,"count":2,"data":"YWJj"})", OmpRpcFrame::malformedChunk()},
        {R"({"type":"rpc_chunk","chunkId":"c","index":"0","count":2,"byteLength":3,"data":"YWJj"})",
         OmpRpcFrame::malformedChunk()},
        {turnStart, OmpRpcFrame::event({QStringLiteral("turn_start"), turnStart})},
        {R"({"type":"advisor_cost_changed"})", OmpRpcFrame::ignored()},
        {R"([{"type":"ready"}])", std::nullopt},
        {"42", std::nullopt},
        {R"({"kind":"ready"})", std::nullopt},
        {R"({"type":7})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.constData());
        EXPECT_EQ(OmpRpcFrame::decode(c.line), c.frame);
    }
}

TEST(OmpWireFormatTest, ReassemblesChunkedFrames)
{
    // The cuts are made by bytes, not characters. Stored as UTF-8 the text has 38 bytes, giving
    // pieces of 10, 10 and 18.
    const QByteArray frame = R"({"type":"turn_end","text":"ünïcode"})";
    OmpChunkAssembler assembler(OmpReadyFrame::defaultMaxReassembledFrameBytes);
    EXPECT_EQ(assembler.accept(chunkOf(frame.left(10), 0, 3)), std::nullopt);
    EXPECT_TRUE(assembler.isCollecting());
    EXPECT_EQ(assembler.accept(chunkOf(frame.mid(10, 10), 1, 3)), std::nullopt);
    EXPECT_EQ(assembler.accept(chunkOf(frame.mid(20), 2, 3)), frame);
    EXPECT_FALSE(assembler.isCollecting());

    // With a count of 1 the first chunk is also the last, so the frame comes back at once. The new
    // id is accepted because nothing is being collected any more.
    EXPECT_EQ(assembler.accept(chunkOf(frame, 0, 1, QStringLiteral("c2"))), frame);
}

TEST(OmpWireFormatTest, RejectsChunksThatBreakTheRules)
{
    using Kind = OmpRpcFramingError::Kind;
    const QByteArray part = "abcdef";
    // This and the next two chunks carry index 1 of 3, so they fit a started frame and can fail
    // for their content alone. The break lands in the middle: "YWJj", newline, "ZGVm".
    OmpRpcChunk lineBreak = chunkOf(part, 1, 3);
    lineBreak.data.insert(4, QLatin1Char('\n'));
    // "ab" encodes to "YWI=", and chopping takes the padding off. QByteArray's default Base64
    // decoding would tolerate both this and the line break, so the assembler has to be stricter.
    OmpRpcChunk unpadded = chunkOf("ab", 1, 3);
    unpadded.data.chop(1);
    OmpRpcChunk wrongLength = chunkOf(part, 1, 3);
    wrongLength.byteLength = 5;

    struct Case
    {
        const char *name;
        std::optional<OmpRpcChunk> first; // the start of a frame, when one is being collected
        OmpRpcChunk chunk;
        Kind failure;
    };
    // Rows without a first chunk test the start of a frame. The UTF-8 row uses a count of 2, so
    // its bad bytes arrive with the final chunk.
    const Case cases[] = {
        {"first chunk with index 1", std::nullopt, chunkOf(part, 1, 3), Kind::chunkCorrupt},
        {"first chunk with count 0", std::nullopt, chunkOf(part, 0, 0), Kind::chunkCorrupt},
        {"repeated index", chunkOf(part, 0, 3), chunkOf(part, 0, 3), Kind::chunkCorrupt},
        {"changed count", chunkOf(part, 0, 3), chunkOf(part, 1, 4), Kind::chunkCorrupt},
        {"another chunk id", chunkOf(part, 0, 3), chunkOf(part, 1, 3, QStringLiteral("c9")), Kind::chunkInterleaved},
        {"Base64 with a line break", chunkOf(part, 0, 3), lineBreak, Kind::chunkCorrupt},
        {"Base64 without padding", chunkOf(part, 0, 3), unpadded, Kind::chunkCorrupt},
        {"byte length off", chunkOf(part, 0, 3), wrongLength, Kind::chunkCorrupt},
        {"not UTF-8", chunkOf(part, 0, 2), chunkOf("\xff\xfe", 1, 2), Kind::chunkNotUTF8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new assembler for each row keeps failures independent, and 1024 bytes is far above any
        // row's total, so chunkTooLarge cannot hide the expected kind.
        OmpChunkAssembler assembler(1024);
        if (c.first) {
            ASSERT_EQ(assembler.accept(*c.first), std::nullopt);
        }
        EXPECT_EQ(framingFailure(assembler, c.chunk), c.failure);
        // Whatever was collected is forgotten; a new frame starts cleanly.
        EXPECT_FALSE(assembler.isCollecting());
        EXPECT_EQ(assembler.accept(chunkOf("{}", 0, 1, QStringLiteral("next"))), QByteArray("{}"));
    }
}

TEST(OmpWireFormatTest, HoldsReassembledFramesToTheLimit)
{
    // The limit is inclusive and applies to the joined size: 4 + 4 = 8 passes, 4 + 5 = 9 fails.
    // Starting again after the full frame also shows that the running total is reset, as 8 + 4
    // would already be too much.
    OmpChunkAssembler assembler(8);
    EXPECT_EQ(assembler.accept(chunkOf("1234", 0, 2)), std::nullopt);
    EXPECT_EQ(assembler.accept(chunkOf("5678", 1, 2)), QByteArray("12345678"));

    EXPECT_EQ(assembler.accept(chunkOf("1234", 0, 2)), std::nullopt);
    EXPECT_EQ(framingFailure(assembler, chunkOf("56789", 1, 2)), OmpRpcFramingError::Kind::chunkTooLarge);
    EXPECT_EQ(assembler.limit(), 8);
    // A lone chunk of 9 bytes is held to the same limit, even though nothing has to be joined.
    EXPECT_EQ(framingFailure(assembler, chunkOf("123456789", 0, 1)), OmpRpcFramingError::Kind::chunkTooLarge);
}
