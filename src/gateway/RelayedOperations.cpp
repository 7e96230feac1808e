/*
 * Answers one operation that a device sends over a relayed stream. serveResponsesStream reads a
 * length byte, the agent id and a framed JSON header, obtains a transport for that agent, and
 * hands both to executeResponsesOperation, which calls the transport and writes the reply frames.
 * Uploaded file bytes follow the header on the same stream, so the one StreamReader is passed
 * along instead of a second being made. Failures travel as exceptions up to serveResponsesStream,
 * where errorReplyFields turns them into a code and message for a single error frame. The stream
 * is finished last, after success and failure alike.
 */
#include "RelayedOperations.h"

#include "peer/JSONFraming.h"
#include "peer/StreamReader.h"

#include "GatewayLog.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"

namespace nemba::RelayedOperations {

namespace {

using Operation = ResponsesOperation;
using Kind = ResponsesOperationReply::Kind;

// The session id sits in different header fields: updateSession, deleteSession and sessionItems
// take it from resourceID, while the response and interaction operations take it from sessionID.
// This label serves both.
const QString sessionLabel = QStringLiteral("session id");
const QString routineLabel = QStringLiteral("routine id");

// Used for a zero length byte and for an id that decodes to an empty string, so the device gets
// the same code either way.
ResponsesTransportError agentMissing()
{
    return {QStringLiteral("nemba:agent_not_found"), QStringLiteral("The operation did not name an agent.")};
}

// A body that is not the JSON the operation takes.
class BodyShapeError final : public NembaError
{
public:
    [[nodiscard]] QString description() const override
    {
        return QStringLiteral("The operation body is not a JSON object.");
    }
};

// The result refers into the header, so it is valid only while that header lives and its body is
// left alone.
const JSONValue &requireBody(const ResponsesOperationHeader &header)
{
    if (!header.body)
        throw ResponsesTransportError(QStringLiteral("nemba:missing_body"), QStringLiteral("The operation body is missing."));
    return *header.body;
}

// A missing body and a body of the wrong shape fail differently: the first throws
// nemba:missing_body from requireBody, the second BodyShapeError.
QMap<QString, JSONValue> requireObjectBody(const ResponsesOperationHeader &header)
{
    const std::optional<QMap<QString, JSONValue>> object = requireBody(header).objectValue();
    // An array, a string or a number ends here. BodyShapeError has no code of its own, so
    // errorReplyFields reports it as nemba:gateway_error.
    if (!object)
        throw BodyShapeError();
    return *object;
}

// For operations whose whole body is one record. An absent body is refused before any decoding is
// tried.
template<typename T>
T requireDecodedBody(const ResponsesOperationHeader &header)
{
    return decoded<T>(requireBody(header));
}

// An entry of the wrong JSON type counts as absent.
std::optional<QString> stringEntry(const QMap<QString, JSONValue> &body, const QString &key)
{
    // QMap::value gives a default-constructed JSONValue for an unknown key, so contains is asked
    // first to keep absence explicit.
    return body.contains(key) ? body.value(key).stringValue() : std::nullopt;
}

// Passed through requireField by setRoutineEnabled, so an "enabled" that is not a JSON boolean is
// treated like a missing one and not read as false.
std::optional<bool> boolEntry(const QMap<QString, JSONValue> &body, const QString &key)
{
    return body.contains(key) ? body.value(key).boolValue() : std::nullopt;
}

// The frame is encoded in full before the write starts, so a reply that cannot be encoded throws
// with none of its bytes sent.
QCoro::Task<> writeFrame(RemoteStream &stream, const ResponsesOperationReply &reply)
{
    QByteArray frame = JSONFraming::encodeReply(reply);
    co_await stream.write(std::move(frame));
}

// The session id is filled in only for the final result of a created or resumed response; other
// results leave it out.
QCoro::Task<> writeResultReply(RemoteStream &stream, JSONValue body, std::optional<QString> sessionID = std::nullopt)
{
    ResponsesOperationReply reply;
    reply.kind = Kind::result;
    reply.body = std::move(body);
    reply.sessionID = std::move(sessionID);
    co_await writeFrame(stream, reply);
}

// The record is taken by reference, and callers keep it in a named local until this task is done.
template<typename T>
QCoro::Task<> writeRecord(RemoteStream &stream, const T &record)
{
    JSONValue body = jsonValue(record);
    co_await writeResultReply(stream, std::move(body));
}

// The reply for operations that return nothing from the transport: the deletions and
// cancelResponse.
QCoro::Task<> writeAcknowledgement(RemoteStream &stream)
{
    const ResponsesOperationReply reply = ResponsesOperationReply::acknowledgement();
    co_await writeFrame(stream, reply);
}

// Never fails: an event that cannot be encoded goes without a body, one that
// cannot be framed or written is dropped and the response goes on.
QCoro::Task<> writeEventReply(std::shared_ptr<RemoteStream> stream, ResponseStreamEvent event,
                              std::optional<QString> sessionID)
{
    ResponsesOperationReply reply;
    reply.kind = Kind::event;
    reply.sessionID = std::move(sessionID);
    try {
        reply.body = jsonValue(event);
    } catch (const std::exception &) {
        // The kind and session id stay set, so the device still learns that an event occurred in
        // this session.
        reply.body.reset();
    }
    try {
        co_await writeFrame(*stream, reply);
    } catch (const std::exception &) {
        setAside(lcGateway(), "Writing a relayed operation's reply");
    }
}

// A failed write is logged and goes no further, because the stream itself may be what broke and
// there is no other way to tell the device.
QCoro::Task<> writeErrorQuietly(RemoteStream &stream, const ErrorFields &fields)
{
    ResponsesOperationReply reply;
    reply.kind = Kind::error;
    reply.code = fields.code;
    reply.message = fields.message;
    try {
        co_await writeFrame(stream, reply);
    } catch (const std::exception &) {
        setAside(lcGateway(), "Writing a relayed operation's error");
    }
}

// A stream that cannot be finished is only logged, since the operation has already been answered
// or has failed by now.
QCoro::Task<> finishRelayQuietly(RemoteStream &stream)
{
    try {
        co_await stream.finish();
    } catch (const std::exception &) {
        setAside(lcGateway(), "Finishing a relayed stream");
    }
}

// The announced size is checked before any file byte is read, so an oversized upload is refused
// without being buffered. The name and media type are checked only once the bytes are in.
QCoro::Task<> uploadFile(const ResponsesOperationHeader &header, ResponsesTransport &transport,
                         const QString &agentID, RemoteStream &stream, StreamReader &reader)
{
    const qint64 byteCount = requireField(header.byteCount, QStringLiteral("file size"));
    // Sizes from 0 to fileLimit inclusive pass. A negative size gets the same answer as one that
    // is too large and never reaches the reader.
    if (byteCount < 0 || byteCount > fileLimit)
        throw ResponsesTransportError(QStringLiteral("nemba:file_too_large"),
                                      QStringLiteral("This file is larger than 100 MiB."));
    // Drained before the other checks, so a refused upload leaves nothing behind.
    QByteArray bytes = co_await reader.read(byteCount);
    const QString name = requireField(header.name, QStringLiteral("file name"));
    const QString mimeType = requireField(header.mimeType, QStringLiteral("media type"));
    const NembaFile file = co_await transport.uploadFile(std::move(bytes), name, mimeType, agentID);
    co_await writeRecord(stream, file);
}

// Sends one file frame with the byte count, then the raw bytes without further framing, so the
// device needs that count to know where the file ends.
QCoro::Task<> downloadFile(const ResponsesOperationHeader &header, ResponsesTransport &transport, RemoteStream &stream)
{
    const QString fileID = requireField(header.resourceID, QStringLiteral("file id"));
    // A header that names no representation gets the original file.
    const FileRepresentation representation = header.representation.value_or(FileRepresentation::original);
    const QByteArray bytes = co_await transport.downloadFile(fileID, representation);
    // Checked before the file frame goes out, so the device receives an error reply in place of a
    // file.
    if (bytes.size() > fileLimit)
        throw ResponsesTransportError(QStringLiteral("nemba:file_too_large"),
                                      QStringLiteral("The gateway file is too large."));
    ResponsesOperationReply reply;
    reply.kind = Kind::file;
    reply.byteCount = bytes.size();
    co_await writeFrame(stream, reply);
    // For a file two and a half times downloadPiece long, the offsets are 0, one piece and two
    // pieces, and mid shortens the last piece to the half that remains. An empty file sends its
    // frame and no pieces.
    for (qint64 offset = 0; offset < bytes.size(); offset += downloadPiece) {
        QByteArray piece = bytes.mid(offset, downloadPiece);
        co_await stream.write(std::move(piece));
    }
}

// Event frames go out while the transport works, and one result frame with the complete response
// ends the exchange. The body, session id and idempotency key are all checked before the transport
// is called.
QCoro::Task<> createResponse(const ResponsesOperationHeader &header, ResponsesTransport &transport,
                             std::shared_ptr<RemoteStream> stream)
{
    ResponseCreate request = requireDecodedBody<ResponseCreate>(header);
    const QString sessionID = requireField(header.sessionID, sessionLabel);
    const QString key = requireField(header.idempotencyKey, QStringLiteral("idempotency key"));
    // Each write is awaited before the service reports the next event, so
    // they reach the device in order.
    ResponseEventHandler onEvent = [stream, session = header.sessionID](ResponseStreamEvent event) -> QCoro::Task<> {
        co_await writeEventReply(stream, std::move(event), session);
    };
    const OpenResponse response = co_await transport.createResponse(std::move(request), sessionID, key,
                                                                    std::move(onEvent));
    JSONValue body = jsonValue(response);
    co_await writeResultReply(*stream, std::move(body), header.sessionID);
}

// A device whose link to a relayed response went away follows it again.
QCoro::Task<> resumeResponse(const ResponsesOperationHeader &header, ResponsesTransport &transport,
                             std::shared_ptr<RemoteStream> stream)
{
    // The session id and idempotency key identify the response to follow; unlike createResponse,
    // no request body is read.
    const QString sessionID = requireField(header.sessionID, sessionLabel);
    const QString key = requireField(header.idempotencyKey, QStringLiteral("idempotency key"));
    ResponseEventHandler onEvent = [stream, session = header.sessionID](ResponseStreamEvent event) -> QCoro::Task<> {
        co_await writeEventReply(stream, std::move(event), session);
    };
    // Without afterSequence the transport is asked to resume from 0.
    const OpenResponse response
        = co_await transport.resumeResponse(sessionID, key, header.afterSequence.value_or(0), std::move(onEvent));
    JSONValue body = jsonValue(response);
    co_await writeResultReply(*stream, std::move(body), header.sessionID);
}

} // namespace

// Must be called with a non-null error, as std::rethrow_exception requires. The first matching
// handler wins, so the specific types have to stay above std::exception.
ErrorFields errorReplyFields(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ResponsesTransportError &failure) {
        return {failure.code(), failure.message()};
    } catch (const BackendError &failure) {
        // This kind passes on the payload itself, where the other kinds use the description.
        // serveResponsesStream also looks for this code to choose the log level.
        if (failure.kind() == BackendError::Kind::unsupported)
            return {QStringLiteral("nemba:unsupported"), failure.payload()};
        if (failure.kind() == BackendError::Kind::unreachable)
            return {QStringLiteral("nemba:agent_unreachable"), failure.description()};
        return {QStringLiteral("nemba:gateway_error"), failure.description()};
    } catch (const NetworkError &failure) {
        // A cancelled request says nothing about whether the agent can be reached, so it is not
        // reported as nemba:agent_unreachable.
        if (isCancellation(failure))
            return {QStringLiteral("nemba:gateway_error"), failure.description()};
        return {QStringLiteral("nemba:agent_unreachable"), failure.description()};
    } catch (const std::exception &failure) {
        return {QStringLiteral("nemba:gateway_error"), describeError(failure)};
    } catch (...) {
        return {QStringLiteral("nemba:gateway_error"), QStringLiteral("The gateway could not complete the operation.")};
    }
}

// The header is taken by value and so lives across the awaits, but transport and reader are
// references: the caller must keep both until the task completes.
QCoro::Task<> executeResponsesOperation(ResponsesOperationHeader header, ResponsesTransport &transport,
                                        QString agentID, std::shared_ptr<RemoteStream> stream, StreamReader &reader)
{
    // Every argument and result is named before its await: GCC 12 destroys
    // temporaries of a co_await expression twice.
    RemoteStream &out = *stream;
    // There is no default case, and an operation without one would end with no reply, so a new
    // enumerator needs its own case here.
    switch (header.operation) {
    case Operation::capabilities: {
        const NembaCapabilities result = co_await transport.capabilities(agentID);
        co_await writeRecord(out, result);
        co_return;
    }
    case Operation::listSessions: {
        const QList<NembaSession> result = co_await transport.listSessions(agentID, header.origin);
        co_await writeRecord(out, result);
        co_return;
    }
    case Operation::createSession: {
        NembaSessionCreate request = requireDecodedBody<NembaSessionCreate>(header);
        const QString key = requireField(header.idempotencyKey, QStringLiteral("idempotency key"));
        const NembaSession result = co_await transport.createSession(std::move(request), key);
        co_await writeRecord(out, result);
        co_return;
    }
    case Operation::updateSession: {
        // Only "title" is read from the body; other entries are ignored. The session id comes from
        // the header.
        const QMap<QString, JSONValue> body = requireObjectBody(header);
        const QString sessionID = requireField(header.resourceID, sessionLabel);
        const QString title = requireField(stringEntry(body, QStringLiteral("title")), QStringLiteral("title"));
        const NembaSession result = co_await transport.updateSession(sessionID, title);
        co_await writeRecord(out, result);
        co_return;
    }
    case Operation::deleteSession: {
        const QString sessionID = requireField(header.resourceID, sessionLabel);
        co_await transport.deleteSession(sessionID);
        co_await writeAcknowledgement(out);
        co_return;
    }
    case Operation::sessionItems: {
        const QString sessionID = requireField(header.resourceID, sessionLabel);
        const QList<ResponseItem> result = co_await transport.sessionItems(sessionID);
        co_await writeRecord(out, result);
        co_return;
    }
    case Operation::routines: {
        const QList<NembaRoutine> result = co_await transport.routines(agentID);
        co_await writeRecord(out, result);
        co_return;
    }
    case Operation::createRoutine: {
        NembaRoutineDraft draft = requireDecodedBody<NembaRoutineDraft>(header);
        const NembaRoutine result = co_await transport.createRoutine(agentID, std::move(draft));
        co_await writeRecord(out, result);
        co_return;
    }
    case Operation::updateRoutine: {
        // The routine id is checked before the body is decoded, so when both are bad the device
        // hears about the id.
        const QString routineID = requireField(header.resourceID, routineLabel);
        NembaRoutineDraft draft = requireDecodedBody<NembaRoutineDraft>(header);
        const NembaRoutine result = co_await transport.updateRoutine(agentID, routineID, std::move(draft));
        co_await writeRecord(out, result);
        co_return;
    }
    case Operation::setRoutineEnabled: {
        const QMap<QString, JSONValue> body = requireObjectBody(header);
        const QString routineID = requireField(header.resourceID, routineLabel);
        const bool enabled = requireField(boolEntry(body, QStringLiteral("enabled")), QStringLiteral("enabled"));
        const NembaRoutine result = co_await transport.setRoutineEnabled(agentID, routineID, enabled);
        co_await writeRecord(out, result);
        co_return;
    }
    case Operation::runRoutine: {
        const QString routineID = requireField(header.resourceID, routineLabel);
        const NembaRoutineRun result = co_await transport.runRoutine(agentID, routineID);
        co_await writeRecord(out, result);
        co_return;
    }
    case Operation::deleteRoutine: {
        const QString routineID = requireField(header.resourceID, routineLabel);
        co_await transport.deleteRoutine(agentID, routineID);
        co_await writeAcknowledgement(out);
        co_return;
    }
    case Operation::routineRuns: {
        // An object is required even when it names no limit: an empty one gets the default, while
        // a missing body is refused.
        const QMap<QString, JSONValue> body = requireObjectBody(header);
        const QString routineID = requireField(header.resourceID, routineLabel);
        // Integral and within 64 bits, else the default (2.5 and 1e300 alike).
        const qint64 limit = body.value(QStringLiteral("limit")).intValue().value_or(defaultRunLimit);
        const QList<NembaRoutineRun> result = co_await transport.routineRuns(agentID, routineID, limit);
        co_await writeRecord(out, result);
        co_return;
    }
    case Operation::uploadFile:
        co_await uploadFile(header, transport, agentID, out, reader);
        co_return;
    case Operation::downloadFile:
        co_await downloadFile(header, transport, out);
        co_return;
    case Operation::createResponse:
        co_await createResponse(header, transport, stream);
        co_return;
    case Operation::resumeResponse:
        co_await resumeResponse(header, transport, stream);
        co_return;
    case Operation::cancelResponse: {
        // Both ids are needed: the response comes from resourceID and its session from sessionID.
        const QString responseID = requireField(header.resourceID, QStringLiteral("response id"));
        const QString sessionID = requireField(header.sessionID, sessionLabel);
        co_await transport.cancelResponse(responseID, sessionID);
        co_await writeAcknowledgement(out);
        co_return;
    }
    case Operation::resolveInteraction: {
        const QString sessionID = requireField(header.sessionID, sessionLabel);
        const QString interactionID = requireField(header.resourceID, QStringLiteral("interaction id"));
        BackendInteractionResolution resolution = requireDecodedBody<BackendInteractionResolution>(header);
        const BackendInteraction result
            = co_await transport.resolveInteraction(sessionID, interactionID, std::move(resolution));
        co_await writeRecord(out, result);
        co_return;
    }
    case Operation::pendingInteractions: {
        const QString sessionID = requireField(header.sessionID, sessionLabel);
        const QList<BackendInteraction> result = co_await transport.pendingInteractions(sessionID);
        co_await writeRecord(out, result);
        co_return;
    }
    }
}

// Exceptions from reading, decoding and executing are caught here and answered on the stream, so
// one bad operation does not surface as an exception to the caller.
QCoro::Task<> serveResponsesStream(std::shared_ptr<RemoteStream> stream, TransportForAgent transportFor)
{
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // error reply is written after the try block.
    std::exception_ptr failure;
    // What the failure line names: known once the header is read.
    QString agentID;
    // Stays empty when the failure comes before the header is decoded; the log line then says
    // "operation" in place of a name.
    std::optional<ResponsesOperation> operation;
    try {
        StreamReader reader(stream);
        // The stream opens with one length byte, so an agent id takes 1 to 255 bytes. The quint8
        // conversion matters where char is signed: a byte of 200 would otherwise read as -56.
        const QByteArray length = co_await reader.read(1);
        if (quint8(length.at(0)) == 0)
            throw agentMissing();
        // Read lossily: invalid sequences become U+FFFD and travel on as they are.
        const QByteArray agentBytes = co_await reader.read(quint8(length.at(0)));
        agentID = QString::fromUtf8(agentBytes);
        if (agentID.isEmpty())
            throw agentMissing();
        // The limit bounds the operation's JSON only. The bytes of an upload come after this frame
        // and are held to fileLimit instead.
        const QByteArray body = co_await JSONFraming::readFrameBody(reader, JSONFraming::operationLimit);
        ResponsesOperationHeader header;
        {
            // The inner block ends the date coding right after the header is decoded, before the
            // next await. Bodies decoded later by requireDecodedBody run outside this scope.
            const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
            header = decodeJson<ResponsesOperationHeader>(body);
        }
        // Copied now because the header is moved into executeResponsesOperation below, while the
        // failure line still needs the name.
        operation = header.operation;
        logDebug(QStringLiteral("relayed %1 for agent \"%2\"").arg(rawValue(header.operation), agentID.left(64)),
                 lcGateway());
        // This local keeps the transport alive for the whole operation, which receives it only by
        // reference.
        const std::shared_ptr<ResponsesTransport> transport = transportFor(agentID);
        co_await executeResponsesOperation(std::move(header), *transport, agentID, stream, reader);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const ErrorFields fields = errorReplyFields(failure);
        // The code and message only: neither carries a body, a key or the pairing secret.
        const QString line = QStringLiteral("relayed %1 for agent \"%2\" failed: %3 %4")
                                 .arg(operation ? rawValue(*operation) : QStringLiteral("operation"), agentID.left(64),
                                      fields.code, fields.message);
        // A device asks for what a bot lacks (its history, say) on every refresh: not worth a line each time.
        if (fields.code == QLatin1String("nemba:unsupported"))
            logDebug(line, lcGateway());
        else
            logInfo(line, lcGateway());
        // Sent even if result or event frames have already gone out, so a device can receive an
        // error after part of a response.
        co_await writeErrorQuietly(*stream, fields);
    }
    // Reached even when the error reply could not be written, because writeErrorQuietly logs that
    // failure instead of throwing it.
    co_await finishRelayQuietly(*stream);
}

} // namespace nemba::RelayedOperations
