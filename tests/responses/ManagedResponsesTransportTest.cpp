/*
 * Checks ManagedResponsesTransport against a scripted in-memory gateway: the headers and bytes it
 * sends, the replies it accepts, how it reports failures and whether it closes the stream. A test
 * sets gateway->script before the call; when the transport opens a stream, the script reads the
 * header, records it in the fixture's headers and writes back replies or raw bytes. The tables
 * reduce a call to one string, so success and failure are compared the same way. The second
 * fixture adds a ManualClock and a list of plans, one per opened stream, to play a link that drops
 * and returns. Its tests must move the clock and pump the event loop in turn, because the
 * transport's waits run on that clock and not on real time.
 */
#include "transport/ManagedResponsesTransport.h"

#include "InMemoryDuplexStream.h"
#include "TestSupport.h"

#include "ComputerLostTurnError.h"
#include "ComputerUnreachableError.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/time/ManualClock.h"

#include <QJsonDocument>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using ::testing::ElementsAre;

namespace {

using ManagedResponsesTransportKind = ResponsesOperationReply::Kind;

JSONValue jsonOf(const QByteArray &json)
{
    return JSONValue::fromJson(JsonNode(parseJson(json)));
}

// An omitted body stays unset in the reply, which is not the same as an empty JSON body: the
// tables use a result with no body and one with "[]" to get different outcomes. The kind and
// session are not checked here, so a test can build replies the transport has to refuse.
ResponsesOperationReply reply(ManagedResponsesTransportKind kind, std::optional<QByteArray> body = {}, std::optional<QString> sessionID = {})
{
    ResponsesOperationReply reply;
    reply.kind = kind;
    reply.sessionID = std::move(sessionID);
    if (body)
        reply.body = jsonOf(*body);
    return reply;
}

// Code and message are passed on as optionals, so a test can leave out either one and see which
// default the transport puts in its place.
ResponsesOperationReply errorReply(std::optional<QString> code, std::optional<QString> message)
{
    ResponsesOperationReply reply;
    reply.kind = ManagedResponsesTransportKind::error;
    reply.code = std::move(code);
    reply.message = std::move(message);
    return reply;
}

// The count is taken as given, including -1 or none at all, so the download table can announce
// sizes that no real file has.
ResponsesOperationReply fileReply(std::optional<qint64> byteCount)
{
    ResponsesOperationReply reply;
    reply.kind = ManagedResponsesTransportKind::file;
    reply.byteCount = byteCount;
    return reply;
}

// QJsonObject keeps its keys sorted, so the compact text has one fixed key order. That is why the
// expected headers in the tables are written alphabetically, with "body" before "operation" and
// "resource_id" after it.
QString headerText(const ResponsesOperationHeader &header)
{
    // The date coding is set for the lifetime of this object, so it has to be in place before
    // toJson() runs.
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    return QString::fromUtf8(QJsonDocument(header.toJson()).toJson(QJsonDocument::Compact));
}

// How a failure reads in a table: the error's code and message, or a short name.
QString describeFailure(std::exception_ptr failure)
{
    // Handlers are tried from top to bottom. The std::exception clause has to stay last, or it
    // would take any of the named errors that derive from it and the tables would see a different
    // text.
    try {
        std::rethrow_exception(failure);
    } catch (const ResponsesTransportError &error) {
        // The separator " | " is part of what the tests compare: a code "x:c" with message "No."
        // reads "x:c | No.". The download test also looks for the bar to recognise a failure.
        return error.code() + QStringLiteral(" | ") + error.message();
    } catch (const StreamReader::Underflow &) {
        return QStringLiteral("underflow");
    } catch (const JSONFraming::FramingError &) {
        return QStringLiteral("too large");
    } catch (const CancellationError &) {
        return QStringLiteral("cancelled");
    } catch (const std::exception &error) {
        return describeError(error);
    }
}

// "ok", or how the operation failed.
template<typename T>
QString outcome(QCoro::Task<T> task)
{
    // The task's value is dropped, so "ok" says that the call completed and nothing about what it
    // returned. Tests that care about the value call runSync themselves.
    try {
        (void)runSync(std::move(task));
        return QStringLiteral("ok");
    } catch (...) {
        return describeFailure(std::current_exception());
    }
}

// The smallest response body the tests use for a successful createResponse. The 4 MiB test
// replaces its "metadata":{} text to add padding, so that part must stay spelled exactly like
// this.
const QByteArray openResponseJson = R"({"id":"r1","status":"completed","output":[],"metadata":{}})";

QByteArray eventJson(int sequence)
{
    return R"({"type":"response.output_text.delta","sequence_number":)" + QByteArray::number(sequence)
        + R"(,"delta":"d"})";
}

// The transport gets no recovery settings here, and these tests expect a failed stream to surface
// as an error at once. Resuming is covered by the fixture with the clock further down.
class ManagedTransportTest : public ::testing::Test
{
protected:
    // Declared before the transport because members are initialised in order and the transport's
    // initialiser uses this pointer. The test keeps its own share, so it can inspect streams after
    // a call ends.
    std::shared_ptr<ScriptedResponsesGateway> gateway = std::make_shared<ScriptedResponsesGateway>();
    ManagedResponsesTransport transport{gateway, QStringLiteral("agent-1")};
    QList<ResponsesOperationHeader> headers;

    // The gateway reads the header, then writes `replies` and finishes.
    void answer(QList<ResponsesOperationReply> replies, bool finish = true)
    {
        // Captures of a coroutine lambda live in the closure and not in the coroutine frame, so
        // the closure has to outlive the coroutine. The replies are captured by value because
        // answer() returns before the script runs.
        gateway->script = [this, replies, finish](std::shared_ptr<GatewayEnd> end) -> QCoro::Task<> {
            headers.append(co_await end->readHeader());
            for (const ResponsesOperationReply &each : replies)
                co_await end->reply(each);
            // With finish false the stream stays open and silent. The client then sees neither
            // more data nor an end, so a call that still completes did so for another reason, such
            // as a refused frame or a cancellation.
            if (finish)
                co_await end->finish();
        };
    }
    // The gateway reads the header, then writes these bytes as they are.
    void answerRaw(QByteArray bytes, bool finish = true)
    {
        gateway->script = [this, bytes, finish](std::shared_ptr<GatewayEnd> end) -> QCoro::Task<> {
            headers.append(co_await end->readHeader());
            co_await end->writeRaw(bytes);
            if (finish)
                co_await end->finish();
        };
    }
    // False when no stream was ever opened, so expecting true also proves that the call got as far
    // as opening one. Closed means given up after a failure: a successful exchange finishes its
    // sending side and leaves this false.
    [[nodiscard]] bool lastStreamClosed() const
    {
        return !gateway->clients.isEmpty() && gateway->clients.last()->wasClosed();
    }
};

TEST_F(ManagedTransportTest, HeaderFramesAreALengthThenCompactJson)
{
    answer({ResponsesOperationReply::acknowledgement()});
    EXPECT_EQ(outcome(transport.deleteSession(QStringLiteral("s1"))), QStringLiteral("ok"));
    ASSERT_EQ(gateway->gateways.size(), 1);
    EXPECT_THAT(gateway->agentIDs, ElementsAre(QStringLiteral("agent-1")));

    // The same header, byte for byte, as the client end wrote it.
    const QByteArray json = R"({"operation":"deleteSession","resource_id":"s1"})";
    // The JSON is 48 bytes, which is 0x30 in the big-endian prefix. The explicit length 4 is
    // needed because a QByteArray made from the bare literal would stop at the first zero byte.
    EXPECT_EQ(JSONFraming::encodeHeader(headers.value(0)), QByteArray("\x00\x00\x00\x30", 4) + json);
    // A single entry means that prefix and JSON leave in one write, here 4 + 48 = 52 bytes.
    EXPECT_EQ(gateway->clients[0]->writeSizes, QList<qint64>{4 + json.size()});
    EXPECT_TRUE(gateway->clients[0]->finishCalled);
    EXPECT_FALSE(gateway->clients[0]->wasClosed());
}

TEST_F(ManagedTransportTest, EachOperationSendsItsHeader)
{
    // A refusal ends every exchange once the header is read.
    answer({errorReply(QStringLiteral("x:refused"), QStringLiteral("No."))});
    BackendRoutineDraft draft;
    draft.name = QStringLiteral("daily");
    // The expected body is produced by the same encoding as the draft itself, so the routine rows
    // check where the body is placed in the header and not how a draft is encoded.
    const QString draftJson = QString::fromUtf8(encodeJson(jsonValue(NembaRoutineDraft::fromBackend(draft))));
    // Arguments named "ignored" are agent IDs that must not show up in the header; the agent comes
    // from the transport's constructor. Optional values that are not set are left out and not sent
    // as null, as the two listSessions rows show: no origin gives no "origin" key.
    const struct
    {
        std::function<QString()> call;
        QString header;
    } cases[] = {
        {[&] { return outcome(transport.capabilities(QStringLiteral("ignored"))); }, R"({"operation":"capabilities"})"},
        {[&] { return outcome(transport.listSessions(QStringLiteral("ignored"), std::nullopt)); },
         R"({"operation":"listSessions"})"},
        {[&] { return outcome(transport.listSessions(QStringLiteral("ignored"), QStringLiteral("routine"))); },
         R"({"operation":"listSessions","origin":"routine"})"},
        {[&] {
             return outcome(transport.createSession(NembaSessionCreate{QStringLiteral("a"), std::nullopt, QStringLiteral("interactive")},
                                                    QStringLiteral("key-1")));
         },
         R"({"body":{"agent_id":"a","origin":"interactive"},"idempotency_key":"key-1","operation":"createSession"})"},
        {[&] { return outcome(transport.updateSession(QStringLiteral("s1"), QStringLiteral("New"))); },
         R"({"body":{"title":"New"},"operation":"updateSession","resource_id":"s1"})"},
        {[&] { return outcome(transport.sessionItems(QStringLiteral("s1"))); },
         R"({"operation":"sessionItems","resource_id":"s1"})"},
        {[&] { return outcome(transport.routines(QStringLiteral("ignored"))); }, R"({"operation":"routines"})"},
        {[&] { return outcome(transport.createRoutine(QStringLiteral("ignored"), NembaRoutineDraft::fromBackend(draft))); },
         QStringLiteral(R"({"body":%1,"operation":"createRoutine"})").arg(draftJson)},
        {[&] { return outcome(transport.updateRoutine(QStringLiteral("ignored"), QStringLiteral("r1"), NembaRoutineDraft::fromBackend(draft))); },
         QStringLiteral(R"({"body":%1,"operation":"updateRoutine","resource_id":"r1"})").arg(draftJson)},
        {[&] { return outcome(transport.setRoutineEnabled(QStringLiteral("ignored"), QStringLiteral("r1"), false)); },
         R"({"body":{"enabled":false},"operation":"setRoutineEnabled","resource_id":"r1"})"},
        {[&] { return outcome(transport.runRoutine(QStringLiteral("ignored"), QStringLiteral("r1"))); },
         R"({"operation":"runRoutine","resource_id":"r1"})"},
        {[&] { return outcome(transport.deleteRoutine(QStringLiteral("ignored"), QStringLiteral("r1"))); },
         R"({"operation":"deleteRoutine","resource_id":"r1"})"},
        {[&] { return outcome(transport.routineRuns(QStringLiteral("ignored"), QStringLiteral("r1"), 20)); },
         R"({"body":{"limit":20},"operation":"routineRuns","resource_id":"r1"})"},
        {[&] { return outcome(transport.downloadFile(QStringLiteral("f1"), FileRepresentation::preview)); },
         R"({"operation":"downloadFile","representation":"preview","resource_id":"f1"})"},
        {[&] { return outcome(transport.cancelResponse(QStringLiteral("resp-1"), QStringLiteral("s1"))); },
         R"({"operation":"cancelResponse","resource_id":"resp-1","session_id":"s1"})"},
        {[&] { return outcome(transport.pendingInteractions(QStringLiteral("s1"))); },
         R"({"operation":"pendingInteractions","session_id":"s1"})"},
    };
    for (const auto &c : cases) {
        // Cleared for each row so that the size check below proves one header per call. A refusal
        // must not make the transport try again.
        headers.clear();
        EXPECT_EQ(c.call(), QStringLiteral("x:refused | No.")) << c.header.toStdString();
        ASSERT_EQ(headers.size(), 1) << c.header.toStdString();
        EXPECT_EQ(headerText(headers[0]), c.header);
        EXPECT_TRUE(lastStreamClosed()) << c.header.toStdString();
    }
    // One agent ID per row means one opened stream per operation, and the count that follows shows
    // they all belong to the agent given to the constructor.
    EXPECT_EQ(gateway->agentIDs.size(), qsizetype(std::size(cases)));
    EXPECT_EQ(gateway->agentIDs.count(QStringLiteral("agent-1")), gateway->agentIDs.size());
}

TEST_F(ManagedTransportTest, AnExchangeAcceptsOnlyAResult)
{
    const QString missing = QStringLiteral("nemba:missing_result | The gateway returned no result.");
    // Each reply is tried on two operations because they differ in what they need. sessionItems
    // decodes a record from the body, so a result without one is missing_result; deleteSession has
    // no use for a body and accepts the same reply. Code and message fall back to their defaults
    // separately: code "x:c" without a message keeps its code and gets the default sentence.
    const struct
    {
        const char *what;
        ResponsesOperationReply reply;
        QString withRecord; // sessionItems
        QString withoutRecord; // deleteSession
    } cases[] = {
        {"an error with code and message", errorReply(QStringLiteral("nemba:session_not_found"), QStringLiteral("Gone.")),
         "nemba:session_not_found | Gone.", "nemba:session_not_found | Gone."},
        {"an error with neither", errorReply(std::nullopt, std::nullopt),
         "nemba:gateway_error | The gateway could not complete the operation.",
         "nemba:gateway_error | The gateway could not complete the operation."},
        {"an error with a code only", errorReply(QStringLiteral("x:c"), std::nullopt),
         "x:c | The gateway could not complete the operation.", "x:c | The gateway could not complete the operation."},
        {"an error with a message only", errorReply(std::nullopt, QStringLiteral("Bad.")), "nemba:gateway_error | Bad.",
         "nemba:gateway_error | Bad."},
        {"an event", reply(ManagedResponsesTransportKind::event, eventJson(1), QStringLiteral("s1")), missing, missing},
        {"a file", fileReply(3), missing, missing},
        {"a result without a body", reply(ManagedResponsesTransportKind::result), missing, "ok"},
        {"a result", reply(ManagedResponsesTransportKind::result, "[]"), "ok", "ok"},
        {"a result that is no record", reply(ManagedResponsesTransportKind::result, "true"), "", "ok"},
    };
    for (const auto &c : cases) {
        // One script serves both calls below, since it runs again for the next stream that is
        // opened.
        answer({c.reply});
        // The call runs for every row, even where an empty withRecord leaves its outcome
        // unchecked.
        const QString withRecord = outcome(transport.sessionItems(QStringLiteral("s1")));
        // A result that is no record fails after the exchange, with the stream released.
        if (!c.withRecord.isEmpty()) {
            EXPECT_EQ(withRecord, c.withRecord) << c.what;
            EXPECT_EQ(lastStreamClosed(), withRecord != QLatin1String("ok")) << c.what;
        }
        EXPECT_EQ(outcome(transport.deleteSession(QStringLiteral("s1"))), c.withoutRecord) << c.what;
        EXPECT_EQ(lastStreamClosed(), c.withoutRecord != QLatin1String("ok")) << c.what;
    }
}

TEST_F(ManagedTransportTest, ReplyFramesAreReadByteForByte)
{
    const QByteArray ack = R"({"body":true,"kind":"result"})";
    // One byte more than 4 MiB: 0x00400001 is 4,194,304 + 1, the smallest length that has to be
    // refused.
    const QByteArray tooLarge("\x00\x40\x00\x01", 4); // 4,194,305
    // The acknowledgement is 29 bytes long, hence the prefix 0x1d. Keeping 10 of those 29 bytes
    // and then finishing the stream leaves the reader short, which is an underflow and not a
    // malformed reply. The 0xFF row guards the sign: read as a signed 32-bit number the length
    // would be -1 and pass a check against the upper limit, while unsigned it is 4,294,967,295 and
    // too large.
    const struct
    {
        const char *what;
        QByteArray bytes;
        bool finish;
        QString outcome;
    } cases[] = {
        {"an acknowledgement", QByteArray("\x00\x00\x00\x1d", 4) + ack, true, "ok"},
        {"a prefix cut short", QByteArray("\x00\x00", 2), true, "underflow"},
        {"a body cut short", QByteArray("\x00\x00\x00\x1d", 4) + ack.left(10), true, "underflow"},
        // Refused before the body is read: the stream stays open and nothing more comes.
        {"a frame above 4 MiB", tooLarge, false, "too large"},
        {"four 0xFF bytes are a large length", QByteArray("\xFF\xFF\xFF\xFF", 4), false, "too large"},
    };
    for (const auto &c : cases) {
        answerRaw(c.bytes, c.finish);
        EXPECT_EQ(outcome(transport.deleteSession(QStringLiteral("s1"))), c.outcome) << c.what;
        EXPECT_EQ(lastStreamClosed(), c.outcome != QLatin1String("ok")) << c.what;
    }
}

TEST_F(ManagedTransportTest, AFrameOfExactly4MiBIsRead)
{
    ResponsesOperationReply result = reply(ManagedResponsesTransportKind::result, openResponseJson, QStringLiteral("s1"));
    // The size of the encoded reply without padding and without its 4-byte prefix, since the limit
    // applies to the JSON alone.
    const qsizetype bare = JSONFraming::encodeReply(result).size() - 4;
    QByteArray padded = openResponseJson;
    // The padding member costs 9 bytes besides its content: the comma, the quoted key, the colon
    // and two quotes. Taking those and the bare size from the limit makes the padded JSON land
    // exactly on it.
    const QByteArray pad(JSONFraming::operationLimit - bare - QByteArray(R"(,"pad":"")").size(), 'x');
    padded.replace(R"("metadata":{})", R"("metadata":{},"pad":")" + pad + "\"");
    result = reply(ManagedResponsesTransportKind::result, padded, QStringLiteral("s1"));
    // Stops the test if the padding arithmetic is off, for instance after a change to the
    // envelope. Otherwise a slightly smaller frame would pass without touching the limit.
    ASSERT_EQ(JSONFraming::encodeReply(result).size(), 4 + JSONFraming::operationLimit);
    answer({result});

    const ResponseEventHandler ignore = [](ResponseStreamEvent) -> QCoro::Task<> { co_return; };
    EXPECT_EQ(runSync(transport.createResponse(ResponseCreate{}, QStringLiteral("s1"), QStringLiteral("k"), ignore)).id,
              QStringLiteral("r1"));
    // Even a frame of 4 MiB has to be read in pieces, so a length announced by the peer does not
    // turn into one read of that size.
    EXPECT_LE(gateway->clients[0]->largestReadAsked, StreamReader::chunkSize);
}

TEST_F(ManagedTransportTest, AResponseStreamsItsEventsThenItsResult)
{
    const QString session = QStringLiteral("s1");
    const auto event = [&](int sequence, std::optional<QString> sessionID) {
        return reply(ManagedResponsesTransportKind::event, eventJson(sequence), std::move(sessionID));
    };
    const auto result = [&](std::optional<QString> sessionID) {
        return reply(ManagedResponsesTransportKind::result, openResponseJson, std::move(sessionID));
    };
    const QString mismatch
        = QStringLiteral("nemba:response_session_mismatch | The gateway returned a Response for another session.");
    // The events column lists what reached the handler, including in rows that fail: events
    // delivered before the failure stay delivered. An event of another session is refused before
    // the handler sees it, and a result has to name the session too, so one without a session
    // counts as a mismatch. An end of stream without a result is an underflow, even after valid
    // events.
    const struct
    {
        const char *what;
        QList<ResponsesOperationReply> replies;
        QList<int> events;
        QString outcome;
    } cases[] = {
        {"three events and a result", {event(1, session), event(2, session), event(3, session), result(session)},
         {1, 2, 3}, "ok"},
        {"a result without a session", {event(1, session), result(std::nullopt)}, {1}, mismatch},
        {"an event of another session", {event(1, QStringLiteral("other"))}, {}, mismatch},
        {"an error", {event(1, session), errorReply(QStringLiteral("nemba:session_not_found"), QStringLiteral("Gone."))},
         {1}, "nemba:session_not_found | Gone."},
        {"an event without a body", {reply(ManagedResponsesTransportKind::event, std::nullopt, session)}, {},
         "nemba:missing_body | The gateway response was incomplete."},
        {"a file", {reply(ManagedResponsesTransportKind::file, "{}", session)}, {}, "nemba:bad_response_reply | The gateway response was invalid."},
        {"the stream ending before a result", {event(1, session), event(2, session)}, {1, 2}, "underflow"},
    };
    for (const auto &c : cases) {
        answer(c.replies);
        QList<int> events;
        const ResponseEventHandler handler = [&events](ResponseStreamEvent event) -> QCoro::Task<> {
            // An event without a sequence number is recorded as -1, so it shows up in the
            // comparison.
            events.append(int(event.sequenceNumber.value_or(-1)));
            co_return;
        };
        ResponseCreate request;
        request.model = QStringLiteral("m");
        EXPECT_EQ(outcome(transport.createResponse(request, session, QStringLiteral("key-1"), handler)), c.outcome)
            << c.what;
        EXPECT_EQ(events, c.events) << c.what;
        EXPECT_EQ(lastStreamClosed(), c.outcome != QLatin1String("ok")) << c.what;
        ASSERT_FALSE(headers.isEmpty());
        // Headers pile up over the rows, so the last one belongs to the call just made. It must
        // carry the session, the idempotency key and the request body, also when the exchange then
        // fails.
        EXPECT_EQ(headers.last().sessionID, session);
        EXPECT_EQ(headers.last().idempotencyKey, QStringLiteral("key-1"));
        EXPECT_EQ(headers.last().body->objectValue()->value(QStringLiteral("model")).stringValue(), QStringLiteral("m"));
    }
}

TEST_F(ManagedTransportTest, ACancelledResponseClosesItsStream)
{
    // The stream is left unfinished on purpose. If it ended after the first event, the call could
    // fail with an underflow and hide whether the cancellation was noticed.
    answer({reply(ManagedResponsesTransportKind::event, eventJson(1), QStringLiteral("s1"))}, false);
    const CancellationToken token = CancellationToken::create();
    // The lambda holds a copy of the token, and cancelling that copy has to reach the one passed
    // to createResponse. The cancel happens inside the handler, while the transport is in the
    // middle of its reading loop.
    const ResponseEventHandler cancelOnFirst = [token](ResponseStreamEvent) -> QCoro::Task<> {
        token.cancel();
        co_return;
    };
    EXPECT_EQ(outcome(transport.createResponse(ResponseCreate{}, QStringLiteral("s1"), QStringLiteral("k"),
                                               cancelOnFirst, token)),
              QStringLiteral("cancelled"));
    EXPECT_TRUE(lastStreamClosed());
}

TEST_F(ManagedTransportTest, FailuresOnTheStreamCloseItEvenWhenClosingFails)
{
    // The write fails first, and then both ways of closing the stream fail as well. The caller
    // must still get the write error, because a failure while closing would hide the real cause.
    gateway->prepareClient = [](InMemoryStreamEnd &client) {
        client.writeFailure = std::make_exception_ptr(StreamResetError());
        client.resetFails = true;
        client.stopFails = true;
    };
    answer({});
    EXPECT_EQ(outcome(transport.deleteSession(QStringLiteral("s1"))), QStringLiteral("The peer reset the stream."));
    EXPECT_TRUE(lastStreamClosed());

    // A failure to open passes unchanged, with nothing to close.
    gateway->prepareClient = {};
    gateway->openFailure = std::make_exception_ptr(ResponsesTransportError(QStringLiteral("x:dial"), QStringLiteral("No route.")));
    // Taken before the call: an unchanged count afterwards shows that a failed open left no stream
    // behind that would need closing.
    const qsizetype streams = gateway->clients.size();
    EXPECT_EQ(outcome(transport.capabilities(QString())), QStringLiteral("x:dial | No route."));
    EXPECT_EQ(gateway->clients.size(), streams);
}

TEST_F(ManagedTransportTest, UploadsGoInPiecesUpTo100MiB)
{
    const QByteArray fileJson = R"({"id":"file-1","name":"a.bin","mime_type":"application/octet-stream","size":3})";
    QByteArray received;
    // Keeps the content of the first write, the header, and merely counts the sizes of the rest,
    // so the test does not hold the 100 MiB a second time.
    gateway->prepareClient = [](InMemoryStreamEnd &client) { client.keptWrites = 1; };
    gateway->script = [&](std::shared_ptr<GatewayEnd> end) -> QCoro::Task<> {
        headers.append(co_await end->readHeader());
        // Returns once the client has finished its sending side. The transport therefore has to
        // finish before it waits for the reply, or both ends would wait for each other.
        received = co_await end->readToEnd();
        // The reply says size 3 whatever was uploaded. The transport does not compare it with the
        // bytes sent, so this script can answer the large and the empty upload alike.
        co_await end->reply(reply(ManagedResponsesTransportKind::result, fileJson));
    };

    const QByteArray largest(ManagedResponsesTransport::fileLimit, 'z');
    EXPECT_EQ(outcome(transport.uploadFile(largest, QStringLiteral("a.bin"), QStringLiteral("application/octet-stream"),
                                           QStringLiteral("ignored"))),
              QStringLiteral("ok"));
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headerText(headers[0]),
              R"({"byte_count":104857600,"mime_type":"application/octet-stream","name":"a.bin","operation":"uploadFile"})");
    const QList<qint64> sizes = gateway->clients[0]->writeSizes;
    // One write for the header and 104,857,600 / 65,536 = 1600 for the content, with no shorter
    // piece at the end.
    ASSERT_EQ(sizes.size(), 1 + 1600);
    EXPECT_EQ(sizes.count(65'536), 1600);
    EXPECT_TRUE(received.isEmpty()); // counted, not kept
    EXPECT_TRUE(gateway->clients[0]->finishCalled);
    EXPECT_FALSE(gateway->clients[0]->wasClosed());

    const QString tooLarge = QStringLiteral("nemba:file_too_large | This file is larger than 100 MiB.");
    // One byte over the limit is refused before a stream is opened, so the count of clients below
    // stays at 1 and no header is recorded.
    EXPECT_EQ(outcome(transport.uploadFile(largest + 'z', QStringLiteral("b"), QStringLiteral("x/y"), QString())), tooLarge);
    EXPECT_EQ(gateway->clients.size(), 1);

    gateway->prepareClient = {};
    EXPECT_EQ(outcome(transport.uploadFile(QByteArray(), QStringLiteral("e"), QStringLiteral("x/y"), QString())),
              QStringLiteral("ok"));
    // An empty file sends its header and no content write. The byte count is still present as 0,
    // which is different from leaving it out.
    EXPECT_EQ(gateway->clients[1]->writeSizes.size(), 1);
    // Index 1 is the empty upload, because the refused one in between never sent a header.
    EXPECT_EQ(headers[1].byteCount, std::optional<qint64>(0));

    answer({reply(ManagedResponsesTransportKind::event, eventJson(1), QStringLiteral("s"))});
    EXPECT_EQ(outcome(transport.uploadFile("abc", QStringLiteral("f"), QStringLiteral("x/y"), QString())),
              QStringLiteral("nemba:missing_result | The gateway returned no result."));
    EXPECT_TRUE(lastStreamClosed());
}

TEST_F(ManagedTransportTest, DownloadsReadTheAnnouncedBytes)
{
    const QString bad = QStringLiteral("nemba:bad_file_reply | The gateway returned an invalid file.");
    // The bytes in `after` follow the reply frame directly and have no frame of their own; the
    // announced count alone says how many belong to the file. With 5 announced and "hello and
    // more" sent, the result is "hello" and the rest is left unread. With 10 announced and "abc"
    // sent, it is an underflow. 104,857,601 is one byte above the limit and is refused like a
    // negative or absent count.
    const struct
    {
        const char *what;
        ResponsesOperationReply reply;
        QByteArray after;
        QString outcome;
    } cases[] = {
        {"five bytes", fileReply(5), "hello and more", "hello"},
        {"no bytes", fileReply(0), "", ""},
        {"fewer bytes than announced", fileReply(10), "abc", "underflow"},
        {"above 100 MiB", fileReply(104'857'601), "", bad},
        {"a negative count", fileReply(-1), "", bad},
        {"no count", fileReply(std::nullopt), "", bad},
        {"a result", reply(ManagedResponsesTransportKind::result, "true"), "", bad},
        {"an error", errorReply(std::nullopt, std::nullopt),
         "", "nemba:gateway_error | The gateway could not complete the operation."},
    };
    for (const auto &c : cases) {
        gateway->script = [&](std::shared_ptr<GatewayEnd> end) -> QCoro::Task<> {
            headers.append(co_await end->readHeader());
            co_await end->reply(c.reply);
            co_await end->writeRaw(c.after);
            co_await end->finish();
        };
        // Holds the content on success and the failure text otherwise, so one column covers both.
        QString got;
        try {
            got = QString::fromUtf8(runSync(transport.downloadFile(QStringLiteral("f1"), FileRepresentation::original)));
        } catch (...) {
            got = describeFailure(std::current_exception());
        }
        EXPECT_EQ(got, c.outcome) << c.what;
        // Failures are recognised by their text: those with a code contain the bar, and an
        // underflow is the one in this table without it. File contents used here must therefore
        // not contain a bar.
        EXPECT_EQ(lastStreamClosed(), c.outcome == bad || c.outcome.contains(QLatin1Char('|'))
                                          || c.outcome == QLatin1String("underflow"))
            << c.what;
    }
    EXPECT_TRUE(headers.first().representation == FileRepresentation::original);
}

} // namespace

namespace {

using namespace std::chrono_literals;

// The gateway of a computer whose link comes and goes: stream n plays plans[n].
// A plan replies with events (numbered), then an error or a result, or the
// link goes away under it.
struct StreamPlan
{
    // Sequence numbers to send, in order. A number already sent by an earlier plan makes a
    // repeated event, which the transport has to drop.
    QList<int> events;
    // Sent after the events. Left empty without a cut, the stream goes silent and stays open, as
    // it also does for a stream that has no plan.
    std::optional<ResponsesOperationReply> ending;
    // Takes precedence over the ending: the script returns after the cut, so an ending set beside
    // it is not sent.
    bool cut = false;
};

// The sequence number is part of the text, so 2 gives the delta "w2 ". Joined together, the deltas
// show a lost, repeated or misplaced event directly, as in "w1 w2 w2 w3 ".
QByteArray wordEvent(int sequence)
{
    return R"({"type":"response.output_text.delta","sequence_number":)" + QByteArray::number(sequence)
        + R"(,"delta":"w)" + QByteArray::number(sequence) + R"( "})";
}

class ManagedTransportOverALink : public ::testing::Test
{
protected:
    // Declared before the transport, which holds a pointer to it. Members are destroyed in reverse
    // order, so the clock outlives its user.
    ManualClock clock;
    std::shared_ptr<ScriptedResponsesGateway> gateway = std::make_shared<ScriptedResponsesGateway>();
    ManagedResponsesTransport transport{gateway, QStringLiteral("agent-1"), ManagedLinkRecovery{&clock}};
    QList<ResponsesOperationHeader> headers;
    QList<StreamPlan> plans;

    void SetUp() override
    {
        gateway->script = [this](std::shared_ptr<GatewayEnd> end) -> QCoro::Task<> {
            // The stream just opened is the last in the list, so its position picks the plan. This
            // has to be read before the first co_await, since another stream may be opened while
            // the script is suspended. Tests that clear the lists start again at plan 0.
            const qsizetype index = gateway->gateways.size() - 1;
            const std::shared_ptr<InMemoryStreamEnd> client = gateway->clients.value(index);
            headers.append(co_await end->readHeader());
            const StreamPlan plan = plans.value(index);
            for (const int sequence : plan.events)
                co_await end->reply(reply(ManagedResponsesTransportKind::event, wordEvent(sequence), QStringLiteral("s1")));
            if (plan.cut) {
                // Once what came before has been read, the client's next read finds the link gone.
                while (client->unread() > 0)
                    co_await nextEventLoopTurn();
                // The order matters. Set before the events were read, the failure could swallow
                // them; set after the extra byte, a read woken by that byte could take it as data.
                // The byte itself gives a waiting read something to wake up for.
                client->readFailure = std::make_exception_ptr(ComputerUnreachableError());
                co_await end->writeRaw("x");
                co_return;
            }
            if (plan.ending)
                co_await end->reply(*plan.ending);
        };
    }

    // Runs `task` while the clock moves on in steps, up to `limit` of it.
    template<typename T>
    QString outcomeWithin(QCoro::Task<T> task, Duration limit = 10s)
    {
        bool done = false;
        QString result;
        // Turns the task's result or failure into text and then raises the flag, so the loop below
        // can poll for the end without blocking on the task.
        auto run = [&](QCoro::Task<T> running) -> QCoro::Task<> {
            try {
                (void)co_await std::move(running);
                result = QStringLiteral("ok");
            } catch (...) {
                result = describeFailure(std::current_exception());
            }
            done = true;
        };
        // A QCoro task starts running when it is called, so it needs no await here and goes on
        // while the loop pumps events.
        run(std::move(task));
        // Events are pumped before the clock moves, so the task can reach its next wait and
        // register it. The other way round, a step could pass before the wait exists. With the
        // default limit this makes 41 steps of 250 ms.
        for (Duration passed{}; !done && passed <= limit; passed += 250ms) {
            pumpEvents();
            clock.advance(250ms);
        }
        // The last step may have woken the task, so it gets one more chance to finish before it is
        // reported as waiting.
        pumpEvents();
        return done ? result : QStringLiteral("still waiting");
    }

    [[nodiscard]] QStringList operations() const
    {
        QStringList names;
        for (const ResponsesOperationHeader &header : headers) {
            QString name = rawValue(header.operation);
            // Tests whether a sequence is present, not whether it is above zero, so a resume from
            // the very start reads "resumeResponse 0" and can be told apart from a header without
            // one.
            if (header.afterSequence)
                name += u' ' + QString::number(*header.afterSequence);
            names.append(name);
        }
        return names;
    }
};

ResponsesOperationReply finalResult()
{
    return reply(ManagedResponsesTransportKind::result, openResponseJson, QStringLiteral("s1"));
}

} // namespace

TEST_F(ManagedTransportOverALink, AReplyWhoseLinkGoesFollowsItsResponseAgainFromItsLastEvent)
{
    const QString notConnected = ComputerUnreachableError::sentence;
    // What follows a drop depends on whether an event had arrived. With none, a resume answered by
    // response_lost or gateway_error leads to a second createResponse. After an event, starting
    // over could repeat words already shown, so the same two replies end the call with different
    // sentences. Another error, such as agent_error, passes unchanged. In the first row the resume
    // asks for what follows 2, the gateway sends 2 and 3, and the handler gets 2 just once.
    const struct
    {
        const char *what;
        QList<StreamPlan> plans;
        QStringList operations;
        QString words;
        QString outcome;
    } cases[] = {
        {"once, with an event sent again",
         {{{1, 2}, {}, true}, {{2, 3}, finalResult()}},
         {"createResponse", "resumeResponse 2"}, "w1 w2 w3 ", "ok"},
        {"twice",
         {{{1}, {}, true}, {{2}, {}, true}, {{3}, finalResult()}},
         {"createResponse", "resumeResponse 1", "resumeResponse 2"}, "w1 w2 w3 ", "ok"},
        {"before anything came, to a computer that never had the request",
         {{{}, {}, true}, {{}, errorReply(QStringLiteral("nemba:response_lost"), QStringLiteral("Lost."))}, {{1}, finalResult()}},
         {"createResponse", "resumeResponse 0", "createResponse"}, "w1 ", "ok"},
        {"before anything came, to a computer from before resuming",
         {{{}, {}, true}, {{}, errorReply(QStringLiteral("nemba:gateway_error"), QStringLiteral("Unknown."))}, {{1}, finalResult()}},
         {"createResponse", "resumeResponse 0", "createResponse"}, "w1 ", "ok"},
        {"midway, to a computer from before resuming",
         {{{1}, {}, true}, {{}, errorReply(QStringLiteral("nemba:gateway_error"), QStringLiteral("Unknown."))}},
         {"createResponse", "resumeResponse 1"}, "w1 ", notConnected},
        {"midway, to a computer that lost the response",
         {{{1}, {}, true}, {{}, errorReply(QStringLiteral("nemba:response_lost"), QStringLiteral("Lost."))}},
         {"createResponse", "resumeResponse 1"}, "w1 ", ComputerLostTurnError::sentence},
        {"midway, to a response that failed there",
         {{{1}, {}, true}, {{2}, errorReply(QStringLiteral("nemba:agent_error"), QStringLiteral("Broke."))}},
         {"createResponse", "resumeResponse 1"}, "w1 w2 ", "nemba:agent_error | Broke."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        plans = c.plans;
        headers.clear();
        // The script derives the plan number from the length of this list, so without clearing it
        // the second row would start past its own plans.
        gateway->gateways.clear();
        gateway->clients.clear();
        QString words;
        const ResponseEventHandler handler = [&words](ResponseStreamEvent event) -> QCoro::Task<> {
            words += event.delta.value_or(QString());
            co_return;
        };
        EXPECT_EQ(outcomeWithin(transport.createResponse(ResponseCreate{}, QStringLiteral("s1"), QStringLiteral("key-1"),
                                                         handler)),
                  c.outcome);
        EXPECT_EQ(words.toStdString(), c.words.toStdString());
        EXPECT_EQ(operations().join(u',').toStdString(), c.operations.join(u',').toStdString());
        // The key has to be the same on a resume and on a repeated create, so the gateway can
        // recognise both as the same request.
        for (const ResponsesOperationHeader &header : std::as_const(headers))
            EXPECT_EQ(header.idempotencyKey, QStringLiteral("key-1"));
    }
}

TEST_F(ManagedTransportOverALink, AReplyGivesUpOnlyOnceTheComputerHasBeenAwayForItsPatience)
{
    // One event and then a cut puts the transport into its waiting state; no further plan is
    // needed because later opens fail.
    plans = {{{1}, {}, true}};
    bool done = false;
    QString result;
    auto run = [&]() -> QCoro::Task<> {
        const ResponseEventHandler ignore = [](ResponseStreamEvent) -> QCoro::Task<> { co_return; };
        try {
            (void)co_await transport.createResponse(ResponseCreate{}, QStringLiteral("s1"), QStringLiteral("key-1"), ignore);
        } catch (...) {
            result = describeFailure(std::current_exception());
        }
        done = true;
    };
    run();
    // Lets the first stream open, deliver its event and drop before opening is made to fail.
    // Setting openFailure earlier would test a request that never got through.
    pumpEvents();
    gateway->openFailure = std::make_exception_ptr(ComputerUnreachableError());
    // Small steps with pumping in between let a retry run and register its next wait before the
    // clock moves again. One large jump would skip over the retries this test counts.
    const auto advance = [&](Duration span) {
        for (Duration passed{}; passed < span; passed += 500ms) {
            clock.advance(500ms);
            pumpEvents(2);
        }
    };
    // The transport was given nothing but a clock, so its patience is the default read here. The
    // call must still wait 2 s before that limit and be over 2 s after it; the margin leaves room
    // for the retry interval.
    advance(ManagedLinkRecovery{}.patience - 2s);
    EXPECT_FALSE(done);
    advance(4s);
    ASSERT_TRUE(done);
    EXPECT_EQ(result, ComputerUnreachableError::sentence);
    // Tried every couple of seconds, not in a loop.
    EXPECT_LE(gateway->agentIDs.size(), 70);
}

TEST_F(ManagedTransportOverALink, AnAnswerGivenWhileTheComputerIsAwayIsDeliveredOnceItIsBack)
{
    // Both failures come from opening the stream, while no token of the caller was cancelled. A
    // CancellationError alone must therefore not be taken as the caller's wish to stop, or the
    // answer would be lost.
    const struct
    {
        const char *what;
        std::exception_ptr away;
    } cases[] = {
        {"the computer out of reach", std::make_exception_ptr(ComputerUnreachableError())},
        // A network change resets the link here, which ends the wait for it; the answer was not stopped.
        {"the link reset here", std::make_exception_ptr(CancellationError())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        headers.clear();
        gateway->gateways.clear();
        gateway->clients.clear();
        gateway->openFailure = c.away;
        const QByteArray answered = R"({"id":"q1","kind":{"type":"approval","title":"Run?","choices":[]},"status":"resolved"})";
        plans = {{{}, reply(ManagedResponsesTransportKind::result, answered)}};
        bool done = false;
        // There is no catch, so a call that failed would leave done false. The first check cannot
        // tell that from waiting, but the one after the link returns can.
        auto run = [&]() -> QCoro::Task<> {
            const BackendInteractionResolution allow = BackendInteractionResolution::approval(QStringLiteral("yes"));
            (void)co_await transport.resolveInteraction(QStringLiteral("s1"), QStringLiteral("q1"), allow);
            done = true;
        };
        run();
        // Forty steps of 250 ms keep the computer away for 10 s of clock time, during which no
        // header may reach the gateway.
        for (int step = 0; step < 40; ++step) {
            clock.advance(250ms);
            pumpEvents(2);
        }
        EXPECT_FALSE(done);
        EXPECT_TRUE(headers.isEmpty());
        // A null exception_ptr means that opening works again. The waiting call then has up to 20
        // steps, or 5 s, to notice it by itself.
        gateway->openFailure = nullptr;
        for (int step = 0; step < 20 && !done; ++step) {
            clock.advance(250ms);
            pumpEvents(2);
        }
        EXPECT_TRUE(done);
        // A single entry shows that the answer was sent once, however many attempts to open had
        // failed before.
        EXPECT_EQ(operations(), QStringList{QStringLiteral("resolveInteraction")});
    }
}
