// The gateway's side of relayed Responses operations: the agent prefix, the
// header checks in their order, the replies, file bytes outside the frames,
// and how failures reach the device.
#include "RelayedOperations.h"

#include "BackendError.h"
#include "InMemoryDuplexStream.h"
#include "TestSupport.h"

#include "foundation/async/Cancellation.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using namespace nemba::RelayedOperations;

namespace {

using Kind = ResponsesOperationReply::Kind;

// Records every call as "<operation> <arguments>" and answers with small records.
class RecordingTransport final : public ResponsesTransport
{
public:
    // Filled in call order. Tests compare the whole list, so an extra or repeated call fails them
    // just as a missing one does.
    QStringList calls;
    // Set by a test before serving; createResponse plays these to its handler in this order.
    QList<ResponseStreamEvent> events;
    // The bytes downloadFile answers with, whatever file id is asked for.
    QByteArray download;
    QByteArray uploaded;

    QCoro::Task<NembaCapabilities> capabilities(QString agentID, CancellationToken) override
    {
        calls.append(QStringLiteral("capabilities ") + agentID);
        NembaCapabilities capabilities;
        capabilities.object = QStringLiteral("nemba:capabilities");
        capabilities.agentID = agentID;
        co_return capabilities;
    }
    QCoro::Task<QList<NembaSession>> listSessions(QString agentID, std::optional<QString> origin,
                                                  CancellationToken) override
    {
        // An absent origin is recorded as "-", which keeps it apart from an origin that is present
        // but empty.
        calls.append(QStringLiteral("listSessions %1 %2").arg(agentID, origin.value_or(QStringLiteral("-"))));
        co_return QList<NembaSession>();
    }
    QCoro::Task<NembaSession> createSession(NembaSessionCreate request, QString key, CancellationToken) override
    {
        calls.append(QStringLiteral("createSession %1 %2").arg(request.agentID, key));
        co_return NembaSession{};
    }
    QCoro::Task<NembaSession> updateSession(QString sessionID, QString title, CancellationToken) override
    {
        // The quotes make an empty title visible in the record, as in updateSession s ''.
        calls.append(QStringLiteral("updateSession %1 '%2'").arg(sessionID, title));
        co_return NembaSession{};
    }
    QCoro::Task<> deleteSession(QString sessionID, CancellationToken) override
    {
        calls.append(QStringLiteral("deleteSession ") + sessionID);
        co_return;
    }
    QCoro::Task<QList<ResponseItem>> sessionItems(QString sessionID, CancellationToken) override
    {
        calls.append(QStringLiteral("sessionItems ") + sessionID);
        co_return QList<ResponseItem>();
    }
    QCoro::Task<> deleteRoutine(QString agentID, QString routineID, CancellationToken) override
    {
        calls.append(QStringLiteral("deleteRoutine %1 %2").arg(agentID, routineID));
        co_return;
    }
    QCoro::Task<QList<NembaRoutineRun>> routineRuns(QString agentID, QString routineID, qint64 limit,
                                                    CancellationToken) override
    {
        calls.append(QStringLiteral("routineRuns %1 %2 %3").arg(agentID, routineID).arg(limit));
        co_return QList<NembaRoutineRun>();
    }
    QCoro::Task<NembaFile> uploadFile(QByteArray data, QString name, QString mimeType, QString agentID,
                                      CancellationToken) override
    {
        // The size is recorded rather than the content, which keeps the entry short even for a 100
        // MiB upload; the bytes themselves go to `uploaded`.
        calls.append(QStringLiteral("uploadFile %1 %2 %3 %4").arg(data.size()).arg(name, mimeType, agentID));
        uploaded = data;
        co_return NembaFile{QStringLiteral("file-1"), name, mimeType, data.size()};
    }
    using ResponsesTransport::downloadFile;
    // An override hides any other overloads of the same name in the base class, so the using
    // declaration above keeps them callable on this type. The representation is recorded in its
    // JSON spelling, such as original or preview.
    QCoro::Task<QByteArray> downloadFile(QString fileID, FileRepresentation representation, CancellationToken) override
    {
        calls.append(QStringLiteral("downloadFile %1 %2").arg(fileID, toJsonValue(representation).toString()));
        co_return QByteArray(download);
    }
    QCoro::Task<OpenResponse> createResponse(ResponseCreate, QString sessionID, QString key,
                                             ResponseEventHandler onEvent, CancellationToken) override
    {
        calls.append(QStringLiteral("createResponse %1 %2").arg(sessionID, key));
        // Each event is awaited before the next is sent, so the handler sees them one at a time
        // and the final response follows the last one. The const view keeps the range loop from
        // detaching the shared list.
        for (const ResponseStreamEvent &event : std::as_const(events))
            co_await onEvent(event);
        OpenResponse response;
        response.id = QStringLiteral("resp-1");
        response.status = QStringLiteral("completed");
        co_return response;
    }
    QCoro::Task<> cancelResponse(QString responseID, QString sessionID, CancellationToken) override
    {
        calls.append(QStringLiteral("cancelResponse %1 %2").arg(responseID, sessionID));
        co_return;
    }
    bool isManaged() const override { return false; }
};

QByteArray prefixed(const QByteArray &agentID)
{
    // One length byte, then the id: "writer" becomes the byte 6 and six letters, and an empty id
    // is a single zero byte. The length is a single byte, so ids passed here must stay within 255
    // bytes.
    return QByteArray(1, char(agentID.size())) + agentID;
}

QByteArray headerFrame(const QByteArray &json)
{
    // The JSON is framed exactly as given and not built from a request type, so tests can send
    // headers with unknown operations, wrong types or absent fields.
    return JSONFraming::prefixLength(json);
}

// What one served stream produced, collected after the gateway was done with it.
struct Served
{
    QList<ResponsesOperationReply> replies;
    QByteArray trailing; // raw bytes after the last frame read
    // Set when reading the next frame's length runs into the end of the stream, which shows that
    // the gateway closed its side after its last reply.
    bool finished = false;
    // The agent ids the gateway asked a transport for, in order. Empty means the request was
    // refused before the lookup.
    QStringList agents;
    // Kept so that tests can look at the gateway's end afterwards, for example at the sizes of its
    // writes.
    std::shared_ptr<InMemoryStreamEnd> gateway;
};

class RelayedOperationsTest : public ::testing::Test
{
protected:
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();

    // Serves one stream that carries `bytes` (the client then finishes, unless
    // told not to) and reads every reply frame back.
    Served serve(const QByteArray &bytes, bool clientFinishes = true)
    {
        Served served;
        InMemoryDuplexStream duplex = InMemoryDuplexStream::make();
        served.gateway = duplex.gateway;
        // The whole request is in the stream before the gateway starts, so the outcome does not
        // depend on how writes and reads interleave.
        runSync(duplex.client->write(bytes));
        if (clientFinishes)
            runSync(duplex.client->finish());
        // The lookup function is moved into the gateway's coroutine, so the list is shared with it
        // and copied into the result once serving is over. Whatever id is asked for, the fixture's
        // one transport is returned.
        auto agents = std::make_shared<QStringList>();
        TransportForAgent transportFor = [this, agents](const QString &agentID) {
            agents->append(agentID);
            return std::shared_ptr<ResponsesTransport>(transport);
        };
        // Returns only when the gateway is done with the stream, so the loop below reads replies
        // that have already been written.
        runSync(serveResponsesStream(duplex.gateway, std::move(transportFor)));
        served.agents = *agents;
        StreamReader reader(duplex.client);
        // The loop ends only where a new frame would begin. An underflow inside a frame or inside
        // file bytes is not caught here and fails the test.
        while (true) {
            QByteArray prefix;
            try {
                prefix = runSync(reader.read(4));
            } catch (const StreamReader::Underflow &) {
                served.finished = true;
                break;
            }
            // The length is four bytes, most significant first: 00 00 01 2C is 1 * 256 + 44 = 300.
            // The casts to quint8 keep bytes of 0x80 and above from turning negative, and the
            // widening to qint64 keeps the top byte's shift from overflowing an int.
            const ResponsesOperationReply reply = decodeJson<ResponsesOperationReply>(runSync(
                reader.read(qint64(quint8(prefix[0])) << 24 | quint8(prefix[1]) << 16 | quint8(prefix[2]) << 8
                            | quint8(prefix[3]))));
            served.replies.append(reply);
            // File content follows its reply raw, without a frame of its own. It has to be
            // consumed here, or its first four bytes would be taken for the next frame's length. A
            // file reply must therefore carry a byte count.
            if (reply.kind == Kind::file)
                served.trailing = runSync(reader.read(*reply.byteCount));
        }
        return served;
    }

    static ResponsesOperationReply errorReply(const QString &code, const QString &message)
    {
        // Fields not set here keep their defaults, so comparing with this reply also checks that
        // the gateway put nothing else into an error.
        ResponsesOperationReply reply;
        reply.kind = Kind::error;
        reply.code = code;
        reply.message = message;
        return reply;
    }
};

// Each row must yield exactly one error reply and a finished stream. An unknown operation or a
// body of the wrong shape fails in decoding and gives nemba:gateway_error, while a field of the
// wrong type, such as a numeric title, counts as missing. Sessions to delete are named by
// resource_id, so a session_id alone is not enough. A negative file size gets the same refusal as
// one that is a byte over the limit.
TEST_F(RelayedOperationsTest, RefusedHeadersNeverReachTheAgent)
{
    const QString invalid = QStringLiteral("nemba:invalid_operation");
    const struct
    {
        const char *header;
        QString code;
        QString message; // empty: the decoder's own text
    } cases[] = {
        {R"({"operation":"openTheDoor"})", QStringLiteral("nemba:gateway_error"), {}},
        {R"({"operation":"updateSession","resource_id":"s","body":{"title":5}})", invalid, QStringLiteral("The title is missing.")},
        {R"({"operation":"updateSession","resource_id":"s","body":[1]})", QStringLiteral("nemba:gateway_error"), {}},
        {R"({"operation":"setRoutineEnabled","resource_id":"r","body":{"enabled":"true"}})", invalid, QStringLiteral("The enabled is missing.")},
        {R"({"operation":"routineRuns","resource_id":"r"})", QStringLiteral("nemba:missing_body"), QStringLiteral("The operation body is missing.")},
        // The routine id is checked before the body, and the body before the id.
        {R"({"operation":"updateRoutine"})", invalid, QStringLiteral("The routine id is missing.")},
        {R"({"operation":"routineRuns"})", QStringLiteral("nemba:missing_body"), QStringLiteral("The operation body is missing.")},
        {R"({"operation":"cancelResponse"})", invalid, QStringLiteral("The response id is missing.")},
        {R"({"operation":"resolveInteraction"})", invalid, QStringLiteral("The session id is missing.")},
        {R"({"operation":"createSession","body":{"agent_id":"a"}})", invalid, QStringLiteral("The idempotency key is missing.")},
        {R"({"operation":"createResponse","body":{"model":"m","input":[],"stream":true,"background":false,"store":true,"metadata":{}},"session_id":"s"})", invalid, QStringLiteral("The idempotency key is missing.")},
        {R"({"operation":"deleteSession","session_id":"s"})", invalid, QStringLiteral("The session id is missing.")},
        {R"({"operation":"uploadFile","name":"a","mime_type":"b"})", invalid, QStringLiteral("The file size is missing.")},
        {R"({"operation":"uploadFile","byte_count":104857601})", QStringLiteral("nemba:file_too_large"), QStringLiteral("This file is larger than 100 MiB.")},
        {R"({"operation":"uploadFile","byte_count":-1})", QStringLiteral("nemba:file_too_large"), QStringLiteral("This file is larger than 100 MiB.")},
        {R"({"operation":"downloadFile"})", invalid, QStringLiteral("The file id is missing.")},
    };
    for (const auto &c : cases) {
        const Served served = serve(prefixed("writer") + headerFrame(c.header));
        // Stops the test here on a wrong count, because constFirst below needs an element.
        ASSERT_EQ(served.replies.size(), 1) << c.header;
        const ResponsesOperationReply &reply = served.replies.constFirst();
        EXPECT_EQ(reply.kind, Kind::error) << c.header;
        EXPECT_EQ(reply.code, c.code) << c.header;
        if (!c.message.isEmpty()) {
            EXPECT_EQ(reply.message, c.message) << c.header;
        }
        EXPECT_TRUE(served.finished) << c.header;
    }
    // The transport is shared by all rows and never cleared in between, so one check after the
    // loop covers them all.
    EXPECT_EQ(transport->calls, QStringList());
}

TEST_F(RelayedOperationsTest, AgentPrefixIsReadLossilyAndMustNameAnAgent)
{
    // The header is valid, so the refusal can only come from the empty name. The empty agent list
    // below shows that it comes before a transport is looked up.
    const Served empty = serve(prefixed("") + headerFrame(R"({"operation":"capabilities"})"));
    ASSERT_EQ(empty.replies.size(), 1);
    EXPECT_EQ(empty.replies.constFirst(), errorReply(QStringLiteral("nemba:agent_not_found"),
                                                     QStringLiteral("The operation did not name an agent.")));
    EXPECT_TRUE(empty.agents.isEmpty());

    // The prefix promises nine bytes but the stream ends after three, so the id can't be completed
    // and the failure is reported as a gateway error.
    const Served truncated = serve(QByteArray(1, char(9)) + "abc");
    ASSERT_EQ(truncated.replies.size(), 1);
    EXPECT_EQ(truncated.replies.constFirst().code, QStringLiteral("nemba:gateway_error"));

    // 0xFF never occurs in valid UTF-8, so it decodes to the replacement character U+FFFD. The
    // request is not refused; the replaced name is used for the lookup and the call alike.
    const Served lossy = serve(prefixed("a\xff") + headerFrame(R"({"operation":"capabilities"})"));
    EXPECT_EQ(lossy.agents, QStringList{QStringLiteral("a\uFFFD")});
    // The same transport served the two streams before this one, so a single entry also shows that
    // neither of them reached it.
    EXPECT_EQ(transport->calls, QStringList{QStringLiteral("capabilities a\uFFFD")});
    ASSERT_EQ(lossy.replies.size(), 1);
    EXPECT_EQ(lossy.replies.constFirst().kind, Kind::result);
}

// An absent, fractional or out-of-range routine run limit falls back to 50, while 10 is passed on
// as it is. An empty title is a valid title, unlike a missing one. The agent normally comes from
// the stream's prefix, but createSession uses the one in its body: the stream is opened for writer
// and the session is created for other. A download without a representation asks for the original.
TEST_F(RelayedOperationsTest, ArgumentsAndAcknowledgements)
{
    const struct
    {
        const char *header;
        QString call;
        bool acknowledged;
    } cases[] = {
        {R"({"operation":"routineRuns","resource_id":"r","body":{}})", QStringLiteral("routineRuns writer r 50"), false},
        {R"({"operation":"routineRuns","resource_id":"r","body":{"limit":2.5}})", QStringLiteral("routineRuns writer r 50"), false},
        {R"({"operation":"routineRuns","resource_id":"r","body":{"limit":1e300}})", QStringLiteral("routineRuns writer r 50"), false},
        {R"({"operation":"routineRuns","resource_id":"r","body":{"limit":10}})", QStringLiteral("routineRuns writer r 10"), false},
        {R"({"operation":"updateSession","resource_id":"s","body":{"title":""}})", QStringLiteral("updateSession s ''"), false},
        {R"({"operation":"listSessions","origin":"routine"})", QStringLiteral("listSessions writer routine"), false},
        {R"({"operation":"createSession","idempotency_key":"k","body":{"agent_id":"other"}})", QStringLiteral("createSession other k"), false},
        {R"({"operation":"downloadFile","resource_id":"f"})", QStringLiteral("downloadFile f original"), false},
        {R"({"operation":"downloadFile","resource_id":"f","representation":"preview"})", QStringLiteral("downloadFile f preview"), false},
        {R"({"operation":"deleteSession","resource_id":"s"})", QStringLiteral("deleteSession s"), true},
        {R"({"operation":"deleteRoutine","resource_id":"r"})", QStringLiteral("deleteRoutine writer r"), true},
        {R"({"operation":"cancelResponse","resource_id":"resp","session_id":"s"})", QStringLiteral("cancelResponse resp s"), true},
    };
    for (const auto &c : cases) {
        // Rows share one transport, so without this the list would still hold the calls of earlier
        // rows.
        transport->calls.clear();
        const Served served = serve(prefixed("writer") + headerFrame(c.header));
        EXPECT_EQ(transport->calls, QStringList{c.call}) << c.header;
        ASSERT_FALSE(served.replies.isEmpty()) << c.header;
        // Deletions and cancellations have no value to return and must answer with exactly one
        // plain acknowledgement. For the other rows it is enough here that the first reply is not
        // an error, since its kind differs between operations.
        if (c.acknowledged) {
            EXPECT_EQ(served.replies, QList<ResponsesOperationReply>{ResponsesOperationReply::acknowledgement()}) << c.header;
        } else {
            EXPECT_NE(served.replies.constFirst().kind, Kind::error) << c.header;
        }
        EXPECT_TRUE(served.finished) << c.header;
    }
}

TEST_F(RelayedOperationsTest, StreamedResponseCarriesTheSessionAndSkipsUnwritableEvents)
{
    ResponseStreamEvent first;
    first.type = QStringLiteral("response.output_text.delta");
    first.delta = QStringLiteral("Hi");
    ResponseStreamEvent huge = first;
    // The text alone already fills the operation limit, so with the JSON around it the event
    // cannot fit into a frame.
    huge.delta = QString(int(JSONFraming::operationLimit), QLatin1Char('x'));
    ResponseStreamEvent last = first;
    last.delta = QStringLiteral("!");
    transport->events = {first, huge, last};

    const Served served = serve(prefixed("writer")
                                + headerFrame(R"({"operation":"createResponse","session_id":"s-9",)"
                                              R"("idempotency_key":"k","body":{"model":"m","input":[],"stream":true,"background":false,"store":true,"metadata":{}}})"));
    EXPECT_EQ(transport->calls, QStringList{QStringLiteral("createResponse s-9 k")});
    // Three events were played but only two arrive, followed by the result: the oversized one is
    // dropped without ending the stream or leaving an error reply.
    ASSERT_EQ(served.replies.size(), 3);
    EXPECT_EQ(served.replies.at(0).kind, Kind::event);
    // The second reply holds the third event, which shows that the order is kept across the gap.
    EXPECT_EQ(decoded<ResponseStreamEvent>(*served.replies.at(1).body).delta, QStringLiteral("!"));
    EXPECT_EQ(served.replies.at(2).kind, Kind::result);
    EXPECT_EQ(decoded<OpenResponse>(*served.replies.at(2).body).id, QStringLiteral("resp-1"));
    // The session id sits on the reply itself, next to the body, and is expected on the events as
    // well as on the final result.
    for (const ResponsesOperationReply &reply : served.replies)
        EXPECT_EQ(reply.sessionID, QStringLiteral("s-9"));
}

TEST_F(RelayedOperationsTest, UploadBytesFollowTheHeader)
{
    const QByteArray header = R"({"operation":"uploadFile","byte_count":5,"name":"a.txt","mime_type":"text/plain"})";
    // Header and bytes in one write: the reader's buffer is used first.
    const Served stored = serve(prefixed("writer") + headerFrame(header) + "hello");
    // The agent is not part of the header; it reaches the upload from the stream's prefix.
    EXPECT_EQ(transport->calls, QStringList{QStringLiteral("uploadFile 5 a.txt text/plain writer")});
    EXPECT_EQ(transport->uploaded, QByteArray("hello"));
    ASSERT_EQ(stored.replies.size(), 1);
    EXPECT_EQ(decoded<NembaFile>(*stored.replies.constFirst().body).size, 5);

    // Cleared once here and not again, so the empty list at the end of the test covers all three
    // failing uploads.
    transport->calls.clear();
    // Three of the five announced bytes arrive before the client finishes, so the upload fails and
    // nothing is handed to the transport.
    const Served early = serve(prefixed("writer") + headerFrame(header) + "hel");
    EXPECT_EQ(early.replies.constFirst().code, QStringLiteral("nemba:gateway_error"));

    // The name is checked only once the bytes are drained: without them the
    // stream's early end is what fails.
    const Served unnamed
        = serve(prefixed("writer") + headerFrame(R"({"operation":"uploadFile","byte_count":3,"mime_type":"a/b"})"));
    EXPECT_EQ(unnamed.replies.constFirst().code, QStringLiteral("nemba:gateway_error"));
    // The same header as before, now with its three bytes present, gets past the reading and fails
    // on the name instead.
    const Served drained = serve(
        prefixed("writer") + headerFrame(R"({"operation":"uploadFile","byte_count":3,"mime_type":"a/b"})") + "abc");
    EXPECT_EQ(drained.replies.constFirst().message, QStringLiteral("The file name is missing."));
    EXPECT_TRUE(transport->calls.isEmpty());
}

TEST_F(RelayedOperationsTest, UploadLimitIsInclusiveAndALargerOneIsNotWaitedFor)
{
    // 104857600 is 100 * 1024 * 1024. The number is written out in the header while the payload is
    // sized by fileLimit, so the two have to be changed together.
    const QByteArray header = R"({"operation":"uploadFile","byte_count":104857600,"name":"big","mime_type":"a/b"})";
    const Served accepted = serve(prefixed("writer") + headerFrame(header) + QByteArray(fileLimit, 'z'));
    EXPECT_EQ(transport->calls, QStringList{QStringLiteral("uploadFile 104857600 big a/b writer")});
    EXPECT_EQ(accepted.replies.constFirst().kind, Kind::result);
    // Lets go of the fixture's hold on the 100 MiB array, which the rest of the test does not look
    // at.
    transport->uploaded.clear();

    // The client never finishes: a gateway that waited for the bytes would hang here.
    const Served refused = serve(prefixed("writer")
                                     + headerFrame(R"({"operation":"uploadFile","byte_count":104857601,"name":"x","mime_type":"a/b"})")
                                     + "more",
                                 false);
    EXPECT_EQ(refused.replies.constFirst().message, QStringLiteral("This file is larger than 100 MiB."));
}

TEST_F(RelayedOperationsTest, DownloadBytesFollowTheFileReplyInPieces)
{
    // One byte more than a piece is the smallest size that needs a second write.
    transport->download = QByteArray(downloadPiece + 1, 'd');
    const Served served = serve(prefixed("writer") + headerFrame(R"({"operation":"downloadFile","resource_id":"f"})"));
    ASSERT_EQ(served.replies.size(), 1);
    ResponsesOperationReply file;
    file.kind = Kind::file;
    file.byteCount = downloadPiece + 1;
    // Whole replies are compared, so the file reply may carry its byte count and nothing else.
    EXPECT_EQ(served.replies.constFirst(), file);
    EXPECT_EQ(served.trailing, transport->download);
    // The first write is the reply frame and is skipped. The content follows as one full piece and
    // a last one of a single byte.
    EXPECT_EQ(served.gateway->writeSizes.mid(1), (QList<qint64>{downloadPiece, 1}));

    transport->download.clear();
    const Served empty = serve(prefixed("writer") + headerFrame(R"({"operation":"downloadFile","resource_id":"f"})"));
    // An empty file is announced with a count of 0 and its reply frame is the only write, with no
    // empty piece after it.
    EXPECT_EQ(empty.gateway->writeSizes.size(), 1);
    EXPECT_EQ(empty.replies.constFirst().byteCount, 0);

    // The size is known only once the transport has returned the data, but still before a reply is
    // written. The client therefore sees a lone error and no file reply whose bytes never come.
    transport->download = QByteArray(fileLimit + 1, 'd');
    const Served tooLarge = serve(prefixed("writer") + headerFrame(R"({"operation":"downloadFile","resource_id":"f"})"));
    EXPECT_EQ(tooLarge.replies, QList<ResponsesOperationReply>{errorReply(QStringLiteral("nemba:file_too_large"),
                                                 QStringLiteral("The gateway file is too large."))});
}

TEST_F(RelayedOperationsTest, AResultThatCannotBeWrittenEndsQuietly)
{
    // The stream is set up by hand instead of through serve, because the write failure has to be
    // in place before the gateway starts.
    InMemoryDuplexStream duplex = InMemoryDuplexStream::make();
    runSync(duplex.client->write(prefixed("writer") + headerFrame(R"({"operation":"capabilities"})")));
    runSync(duplex.client->finish());
    duplex.gateway->writeFailure = std::make_exception_ptr(StreamResetError());
    TransportForAgent transportFor = [this](const QString &) { return std::shared_ptr<ResponsesTransport>(transport); };
    // runSync rethrows what the coroutine throws, so returning normally is part of the test: a
    // reset by the device must not escape from serving.
    runSync(serveResponsesStream(duplex.gateway, std::move(transportFor)));
    // The result and the error reply both failed; the stream is still finished.
    EXPECT_EQ(transport->calls.size(), 1);
    EXPECT_TRUE(duplex.gateway->finishCalled);
}

// A transport error keeps its own code and text, and an unsupported operation keeps its text. The
// remaining failures are described by their description(). A cancelled network request has to be
// told apart from other network errors first: it gives nemba:gateway_error, whereas a refused
// connection gives nemba:agent_unreachable.
TEST(RelayedErrorReplies, MapFailuresInOrder)
{
    const struct
    {
        // An exception pointer keeps the concrete type of what it holds, so unrelated error types
        // can share one table and still be told apart by the mapping.
        std::exception_ptr error;
        ErrorFields fields;
    } cases[] = {
        {std::make_exception_ptr(ResponsesTransportError(QStringLiteral("nemba:session_not_found"), QStringLiteral("Gone."))),
         {QStringLiteral("nemba:session_not_found"), QStringLiteral("Gone.")}},
        {std::make_exception_ptr(BackendError::unsupported(QStringLiteral("No routines."))),
         {QStringLiteral("nemba:unsupported"), QStringLiteral("No routines.")}},
        {std::make_exception_ptr(CancellationError()), {QStringLiteral("nemba:gateway_error"), CancellationError().description()}},
        {std::make_exception_ptr(NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("stop"))),
         {QStringLiteral("nemba:gateway_error"), NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("stop")).description()}},
        {std::make_exception_ptr(NetworkError(QNetworkReply::ConnectionRefusedError, QStringLiteral("refused"))),
         {QStringLiteral("nemba:agent_unreachable"), NetworkError(QNetworkReply::ConnectionRefusedError, QStringLiteral("refused")).description()}},
        {std::make_exception_ptr(BackendError::unreachable(QStringLiteral("Down."))),
         {QStringLiteral("nemba:agent_unreachable"), BackendError::unreachable(QStringLiteral("Down.")).description()}},
        {std::make_exception_ptr(BackendError::server(QStringLiteral("Boom."))),
         {QStringLiteral("nemba:gateway_error"), BackendError::server(QStringLiteral("Boom.")).description()}},
        {std::make_exception_ptr(StreamReader::Underflow()), {QStringLiteral("nemba:gateway_error"), StreamReader::Underflow().description()}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorReplyFields(c.error), c.fields) << c.fields.code.toStdString();
}

} // namespace
