/*
 * Carries each Responses operation to a gateway on another computer over a stream opened for it: a
 * header frame goes out, the sending side ends, and reply frames are read back. Most operations go
 * through exchange, which expects one result frame; file transfers add raw bytes behind a frame,
 * and followOnce reads event frames until the result. Error frames become ResponsesTransportError.
 * A computer out of reach shows as ComputerUnreachableError, which createResponse, cancelResponse
 * and resolveInteraction wait out within the limits of m_recovery, while the other operations pass
 * it on.
 */
#include "ManagedResponsesTransport.h"

#include "peer/JSONFraming.h"
#include "peer/StreamReader.h"

#include "ComputerLostTurnError.h"
#include "ComputerUnreachableError.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"

#include <algorithm>

namespace nemba {

namespace {

NEMBA_LOGGING_CATEGORY(lcManaged, "responses")

// What a computer that has no response under a key answers a resume with.
const QString kResponseLost = QStringLiteral("nemba:response_lost");
// What a gateway that does not know the resume operation answers with.
const QString kGatewayError = QStringLiteral("nemba:gateway_error");

using Kind = ResponsesOperationReply::Kind;

// For a reply that is no error and yet no usable result: a frame of another kind, or one without
// the body the operation needs.
ResponsesTransportError missingResult()
{
    return {QStringLiteral("nemba:missing_result"), QStringLiteral("The gateway returned no result.")};
}

// The gateway's own code and message, each defaulted on its own.
ResponsesTransportError gatewayError(const ResponsesOperationReply &reply)
{
    // The default code equals kGatewayError, so an error frame without a code is treated by
    // createResponse like the answer of a gateway that does not know the resume operation.
    return {reply.code.value_or(QStringLiteral("nemba:gateway_error")),
            reply.message.value_or(QStringLiteral("The gateway could not complete the operation."))};
}

ResponsesOperationHeader headerFor(ResponsesOperation operation)
{
    ResponsesOperationHeader header;
    header.operation = operation;
    return header;
}

QCoro::Task<> finishQuietly(RemoteStream &stream)
{
    try {
        co_await stream.finish();
    } catch (...) {
        // The reply may still come; a failed finish changes nothing here.
        setAside(lcManaged(), "Finishing the request stream");
    }
}

// Writes the header frame and ends the sending side.
QCoro::Task<> sendHeader(RemoteStream &stream, const ResponsesOperationHeader &header, CancellationToken token)
{
    QByteArray frame = JSONFraming::encodeHeader(header);
    co_await stream.write(std::move(frame), token);
    co_await finishQuietly(stream);
}

// The code of a gateway's refusal; none for any other failure.
std::optional<QString> refusalCode(std::exception_ptr error)
{
    // An exception_ptr can only be looked into by rethrowing it, and it must not be null.
    // createResponse calls this only while it has no response, which means that followOnce threw.
    try {
        std::rethrow_exception(error);
    } catch (const ResponsesTransportError &refusal) {
        return refusal.code();
    } catch (...) {
        return std::nullopt;
    }
}

// A failure to try a lost operation again for: a link given up here while the
// operation waited for it (reset after a network change, which abandons the
// dial in flight) is, to an operation whose caller did not cancel it, the
// computer out of reach like any other.
std::exception_ptr asLinkLoss(std::exception_ptr failure, const CancellationToken &token)
{
    if (!token.isCancelled() && isCancellation(failure))
        return std::make_exception_ptr(ComputerUnreachableError());
    // Anything else passes unchanged, the caller's own cancellation included, so that the retry
    // loops end on it.
    return failure;
}

} // namespace

// Streams are opened for the agent given here; the agent id passed to a method such as
// listSessions is not read.
ManagedResponsesTransport::ManagedResponsesTransport(std::shared_ptr<ResponsesStreamOpening> connection,
                                                     QString agentID, Recovery recovery)
    : m_connection(std::move(connection))
    , m_agentID(std::move(agentID))
    , m_recovery(recovery)
{
}

// The deadlines and waits of this class use this one clock, so its instants can be compared with
// each other. A null clock in Recovery means the system's.
Clock &ManagedResponsesTransport::clock() const
{
    return m_recovery.clock ? *m_recovery.clock : Clock::system();
}

// Returns false, without waiting, once the deadline has passed; the caller then gives up with the
// failure it holds.
QCoro::Task<bool> ManagedResponsesTransport::waitToRetry(int attempt, Instant attemptBegan, Instant giveUpAt,
                                                       CancellationToken token)
{
    Clock &clock = this->clock();
    if (clock.now() >= giveUpAt)
        co_return false;
    // Counted from the attempt's start: one that waited for a link tries again at once.
    const Duration gap = std::min(m_recovery.firstRetryGap * (attempt + 1), m_recovery.maxRetryGap);
    // With a first gap of 1 s and a cap of 5 s, attempts 0, 1 and 2 are followed by a retry 1, 2
    // and 3 s after they began, and from attempt 4 on it stays at 5 s. The wake-up is cut to
    // giveUpAt, so one last attempt is still made at the deadline and only the call after it
    // returns false.
    co_await sleepUntil(clock, std::min(attemptBegan + gap, giveUpAt), token);
    co_return true;
}

// Repeats the whole exchange while the computer is out of reach. The link may go after the request
// has arrived, so the same header can be delivered twice: use this only for operations that bear
// it.
QCoro::Task<std::optional<JSONValue>> ManagedResponsesTransport::persistentExchange(ResponsesOperationHeader header,
                                                                                    bool needsBody,
                                                                                    CancellationToken token)
{
    // Set once for all the attempts; unlike in createResponse, reaching the computer in between
    // does not extend it.
    const Instant giveUpAt = clock().now() + m_recovery.patience;
    for (int attempt = 0;; ++attempt) {
        const Instant began = clock().now();
        std::exception_ptr failure;
        try {
            // The header is passed as a copy, since a later attempt needs it again. From the
            // second attempt on, the last argument limits how long openStream waits for the link.
            co_return co_await exchange(header, needsBody, token, attempt > 0);
        } catch (...) {
            failure = asLinkLoss(std::current_exception(), token);
        }
        // A refusal by the gateway is an answer, so it is thrown at once; only a computer out of
        // reach is worth another attempt, and none is made for a caller who has cancelled.
        if (token.isCancelled() || !ComputerUnreachableError::isOne(failure))
            std::rethrow_exception(failure);
        if (attempt == 0)
            logInfo(QStringLiteral("%1 waits for the computer to answer again").arg(rawValue(header.operation)),
                    lcManaged());
        // The wait stands outside the catch block because C++ does not allow co_await in a
        // handler; that is why the failure is kept in a variable.
        if (!co_await waitToRetry(attempt, began, giveUpAt, token))
            std::rethrow_exception(failure);
    }
}

// The first attempt waits as long as the connection itself does. A repeated one is limited to
// m_recovery.linkWait, so that the retry loops get back to their deadline instead of hanging in a
// single dial.
QCoro::Task<std::shared_ptr<RemoteStream>> ManagedResponsesTransport::openStream(CancellationToken token, bool again)
{
    if (!again)
        co_return co_await m_connection->openResponsesStream(m_agentID, token);
    // Only this wait ends: the dial goes on for whoever else waits on it.
    const CancellationToken bounded = token.child();
    Clock &clock = this->clock();
    // The timer cancels the child token only, so the caller's token still tells below whether the
    // caller or the time limit ended the wait.
    const TimerId limit = clock.schedule(clock.now() + m_recovery.linkWait, [bounded] { bounded.cancel(); });
    std::shared_ptr<RemoteStream> stream;
    std::exception_ptr failure;
    try {
        stream = co_await m_connection->openResponsesStream(m_agentID, bounded);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success and on failure alike, as the exception is held back until here; otherwise
    // the timer would outlive the wait it limits.
    clock.cancel(limit);
    // Looked at before the tokens: a stream that came just as the limit struck is still used.
    if (stream)
        co_return stream;
    // The limit ran out and the caller did not cancel: reported as the computer out of reach,
    // which the retry loops count as one more failed attempt. A cancel by the caller goes on below
    // as it came.
    if (!token.isCancelled() && bounded.isCancelled())
        throw ComputerUnreachableError();
    std::rethrow_exception(failure);
}

// One request and one reply on one stream, with no second try. Callers that want to wait for the
// computer go through persistentExchange.
QCoro::Task<std::optional<JSONValue>> ManagedResponsesTransport::exchange(ResponsesOperationHeader header,
                                                                          bool needsBody, CancellationToken token,
                                                                          bool again)
{
    const std::shared_ptr<RemoteStream> stream = co_await openStream(token, again);
    std::optional<JSONValue> body;
    std::exception_ptr failure;
    try {
        co_await sendHeader(*stream, header, token);
        StreamReader reader(stream);
        const ResponsesOperationReply reply = co_await JSONFraming::readReply(reader, token);
        // Looked at first, so that the gateway's own code and message reach the caller instead of
        // the general missing result.
        if (reply.kind == Kind::error)
            throw gatewayError(reply);
        if (reply.kind != Kind::result || (needsBody && !reply.body))
            throw missingResult();
        // A body that comes with an operation that needs none is dropped: deleteSession gets an
        // empty optional even then.
        if (needsBody)
            body = reply.body;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The stream is given up before the error goes on, whether the write, the read or the
        // reply failed. It happens here because co_await cannot stand in the catch block.
        co_await stream->cancel();
        std::rethrow_exception(failure);
    }
    co_return std::optional<JSONValue>(body);
}

// One attempt. The optional can be read unchecked because exchange, asked for a body, throws
// missingResult when there is none.
QCoro::Task<JSONValue> ManagedResponsesTransport::resultBody(ResponsesOperationHeader header, CancellationToken token)
{
    const std::optional<JSONValue> body = co_await exchange(std::move(header), true, std::move(token));
    co_return JSONValue(*body);
}

QCoro::Task<NembaCapabilities> ManagedResponsesTransport::capabilities(QString, CancellationToken cancellation)
{
    const JSONValue body = co_await resultBody(headerFor(ResponsesOperation::capabilities), std::move(cancellation));
    co_return decoded<NembaCapabilities>(body);
}

QCoro::Task<QList<NembaSession>> ManagedResponsesTransport::listSessions(QString, std::optional<QString> origin,
                                                                         CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::listSessions);
    // Sent on as it is, set or not. The choice by origin and the order of the list are left to the
    // other side; nothing is filtered or sorted here.
    header.origin = std::move(origin);
    const JSONValue body = co_await resultBody(std::move(header), std::move(cancellation));
    co_return decoded<QList<NembaSession>>(body);
}

QCoro::Task<NembaSession> ManagedResponsesTransport::createSession(NembaSessionCreate request, QString idempotencyKey,
                                                                   CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::createSession);
    // The key travels in the header, beside the body. Only one attempt is made, so after a lost
    // link it is for the caller to ask again, with the same key.
    header.idempotencyKey = std::move(idempotencyKey);
    header.body = jsonValue(request);
    const JSONValue body = co_await resultBody(std::move(header), std::move(cancellation));
    co_return decoded<NembaSession>(body);
}

QCoro::Task<NembaSession> ManagedResponsesTransport::updateSession(QString sessionID, QString title,
                                                                   CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::updateSession);
    header.resourceID = std::move(sessionID);
    // Only the title is in the body; the session it belongs to is named by the resource id in the
    // header.
    header.body = JSONValue::object({{QStringLiteral("title"), JSONValue::string(title)}});
    const JSONValue body = co_await resultBody(std::move(header), std::move(cancellation));
    co_return decoded<NembaSession>(body);
}

QCoro::Task<> ManagedResponsesTransport::deleteSession(QString sessionID, CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::deleteSession);
    header.resourceID = std::move(sessionID);
    (void)co_await exchange(std::move(header), false, std::move(cancellation));
}

QCoro::Task<QList<ResponseItem>> ManagedResponsesTransport::sessionItems(QString sessionID,
                                                                         CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::sessionItems);
    header.resourceID = std::move(sessionID);
    const JSONValue body = co_await resultBody(std::move(header), std::move(cancellation));
    co_return decoded<QList<ResponseItem>>(body);
}

QCoro::Task<QList<NembaRoutine>> ManagedResponsesTransport::routines(QString, CancellationToken cancellation)
{
    const JSONValue body = co_await resultBody(headerFor(ResponsesOperation::routines), std::move(cancellation));
    co_return decoded<QList<NembaRoutine>>(body);
}

QCoro::Task<NembaRoutine> ManagedResponsesTransport::createRoutine(QString, NembaRoutineDraft draft,
                                                                   CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::createRoutine);
    header.body = jsonValue(draft);
    const JSONValue body = co_await resultBody(std::move(header), std::move(cancellation));
    co_return decoded<NembaRoutine>(body);
}

QCoro::Task<NembaRoutine> ManagedResponsesTransport::updateRoutine(QString, QString routineID, NembaRoutineDraft draft,
                                                                   CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::updateRoutine);
    header.resourceID = std::move(routineID);
    // The whole draft is sent, while setRoutineEnabled sends a single member.
    header.body = jsonValue(draft);
    const JSONValue body = co_await resultBody(std::move(header), std::move(cancellation));
    co_return decoded<NembaRoutine>(body);
}

QCoro::Task<NembaRoutine> ManagedResponsesTransport::setRoutineEnabled(QString, QString routineID, bool enabled,
                                                                       CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::setRoutineEnabled);
    header.resourceID = std::move(routineID);
    // Sent alone, so a routine can be switched on or off without its draft at hand.
    header.body = JSONValue::object({{QStringLiteral("enabled"), JSONValue::boolean(enabled)}});
    const JSONValue body = co_await resultBody(std::move(header), std::move(cancellation));
    co_return decoded<NembaRoutine>(body);
}

QCoro::Task<NembaRoutineRun> ManagedResponsesTransport::runRoutine(QString, QString routineID,
                                                                   CancellationToken cancellation)
{
    // Sent once and without an idempotency key: a lost link is passed to the caller, as a repeat
    // from here could start a second run.
    ResponsesOperationHeader header = headerFor(ResponsesOperation::runRoutine);
    header.resourceID = std::move(routineID);
    const JSONValue body = co_await resultBody(std::move(header), std::move(cancellation));
    co_return decoded<NembaRoutineRun>(body);
}

QCoro::Task<> ManagedResponsesTransport::deleteRoutine(QString, QString routineID, CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::deleteRoutine);
    header.resourceID = std::move(routineID);
    (void)co_await exchange(std::move(header), false, std::move(cancellation));
}

QCoro::Task<QList<NembaRoutineRun>> ManagedResponsesTransport::routineRuns(QString, QString routineID, qint64 limit,
                                                                           CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::routineRuns);
    header.resourceID = std::move(routineID);
    // The number goes out as a double, which is exact for whole numbers up to 2^53. The limit is
    // not checked here: zero or a negative value is sent as given.
    header.body = JSONValue::object({{QStringLiteral("limit"), JSONValue::number(double(limit))}});
    const JSONValue body = co_await resultBody(std::move(header), std::move(cancellation));
    co_return decoded<QList<NembaRoutineRun>>(body);
}

QCoro::Task<NembaFile> ManagedResponsesTransport::uploadFile(QByteArray data, QString fileName, QString mimeType,
                                                             QString, CancellationToken cancellation)
{
    // Checked before a stream is opened, so a file that is too large costs no traffic. Exactly
    // fileLimit bytes still pass, as they do in downloadFile.
    if (data.size() > fileLimit)
        throw ResponsesTransportError(QStringLiteral("nemba:file_too_large"),
                                      QStringLiteral("This file is larger than 100 MiB."));
    ResponsesOperationHeader header = headerFor(ResponsesOperation::uploadFile);
    header.name = std::move(fileName);
    header.mimeType = std::move(mimeType);
    // The file follows the header as bare bytes without frames of their own, so its length is
    // announced here.
    header.byteCount = data.size();

    // Opened directly, not through openStream: the upload is tried once, with no limit of its own
    // on the wait for the link.
    const std::shared_ptr<RemoteStream> stream = co_await m_connection->openResponsesStream(m_agentID, cancellation);
    std::optional<NembaFile> file;
    std::exception_ptr failure;
    try {
        QByteArray frame = JSONFraming::encodeHeader(header);
        co_await stream->write(std::move(frame), cancellation);
        // The last piece is whatever remains: with pieces of 4 bytes, a file of 10 goes out as 4,
        // 4 and 2. An empty file writes no piece at all. Each write is awaited before the next
        // piece is cut, which keeps the pieces in order.
        for (qint64 offset = 0; offset < data.size(); offset += uploadPiece) {
            QByteArray piece = data.mid(offset, uploadPiece);
            co_await stream->write(std::move(piece), cancellation);
        }
        // Only now may the sending side end. sendHeader would have ended it right after the
        // header, before the first piece, so it is not used here.
        co_await finishQuietly(*stream);
        StreamReader reader(stream);
        const ResponsesOperationReply reply = co_await JSONFraming::readReply(reader, cancellation);
        if (reply.kind == Kind::error)
            throw gatewayError(reply);
        if (reply.kind != Kind::result || !reply.body)
            throw missingResult();
        // Decoded inside the try block, so a body that cannot be read as a NembaFile also cancels
        // the stream.
        file = decoded<NembaFile>(*reply.body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await stream->cancel();
        std::rethrow_exception(failure);
    }
    co_return NembaFile(*file);
}

QCoro::Task<QByteArray> ManagedResponsesTransport::downloadFile(QString fileID, FileRepresentation representation,
                                                                CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::downloadFile);
    header.resourceID = std::move(fileID);
    header.representation = representation;

    const std::shared_ptr<RemoteStream> stream = co_await m_connection->openResponsesStream(m_agentID, cancellation);
    QByteArray bytes;
    std::exception_ptr failure;
    try {
        co_await sendHeader(*stream, header, cancellation);
        // One reader serves both the reply frame and the file, because the bytes come straight
        // behind the frame on the same stream.
        StreamReader reader(stream);
        const ResponsesOperationReply reply = co_await JSONFraming::readReply(reader, cancellation);
        if (reply.kind == Kind::error)
            throw gatewayError(reply);
        // The announced length is checked before the read below takes that much into memory.
        // Missing, negative or above fileLimit is refused; 0 is allowed and stands for an empty
        // file.
        if (reply.kind != Kind::file || !reply.byteCount || *reply.byteCount < 0 || *reply.byteCount > fileLimit)
            throw ResponsesTransportError(QStringLiteral("nemba:bad_file_reply"),
                                          QStringLiteral("The gateway returned an invalid file."));
        bytes = co_await reader.read(*reply.byteCount, cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await stream->cancel();
        std::rethrow_exception(failure);
    }
    co_return bytes;
}

// One try at following a response, started by a create or a resume header alike. What it has seen
// is written to the shared Following, which outlives a failure, so that the next try can go on
// from there.
QCoro::Task<OpenResponse> ManagedResponsesTransport::followOnce(ResponsesOperationHeader header,
                                                                std::shared_ptr<Following> following,
                                                                ResponseEventHandler onEvent,
                                                                CancellationToken cancellation, bool again)
{
    const std::shared_ptr<RemoteStream> stream = co_await openStream(cancellation, again);
    // Set as soon as the stream is open, before the request is written: a link lost right after
    // still counts as contact with the computer.
    following->reached = true;
    const QString sessionID = header.sessionID.value_or(QString());
    std::optional<OpenResponse> response;
    std::exception_ptr failure;
    try {
        co_await sendHeader(*stream, header, cancellation);
        StreamReader reader(stream);
        while (!response) {
            const ResponsesOperationReply reply = co_await JSONFraming::readReply(reader, cancellation);
            if (reply.kind == Kind::error)
                throw gatewayError(reply);
            // Checked after the error case, so that a refusal is reported under its own code
            // whatever session it names.
            if (reply.sessionID != sessionID)
                throw ResponsesTransportError(QStringLiteral("nemba:response_session_mismatch"),
                                              QStringLiteral("The gateway returned a Response for another session."));
            if (!reply.body)
                throw ResponsesTransportError(QStringLiteral("nemba:missing_body"),
                                              QStringLiteral("The gateway response was incomplete."));
            switch (reply.kind) {
            case Kind::event: {
                ResponseStreamEvent event = decoded<ResponseStreamEvent>(*reply.body);
                // Followed again after a lost link, a response starts over from what it still keeps.
                if (event.sequenceNumber) {
                    // Drops what the handler already had: with 7 as the last number, events 5 to 7
                    // are skipped and 8 is handed on. The break leaves only the switch, and the
                    // loop reads the next frame. Events without a number are never taken for
                    // repeats.
                    if (following->lastSequence && *event.sequenceNumber <= *following->lastSequence)
                        break;
                    // Noted before the handler runs, so an event whose handler throws is not
                    // handed over a second time.
                    following->lastSequence = event.sequenceNumber;
                }
                // Tells createResponse that the reply has begun, after which the request must not
                // be sent anew.
                following->started = true;
                // Awaited before the next frame is read: events reach the handler one at a time
                // and in order, and a slow handler holds back the reading.
                co_await onEvent(std::move(event));
                break;
            }
            case Kind::result:
                response = decoded<OpenResponse>(*reply.body);
                break;
            // Neither belongs here: a file has no place in a response, and an error has already
            // been thrown above the switch.
            case Kind::file:
            case Kind::error:
                throw ResponsesTransportError(QStringLiteral("nemba:bad_response_reply"),
                                              QStringLiteral("The gateway response was invalid."));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await stream->cancel();
        std::rethrow_exception(failure);
    }
    co_return OpenResponse(*response);
}

// Sends the create once, then loops until there is a result or a failure that no retry can mend.
// Each round first decides from the last failure whether to wait, to resume or to send the create
// again, and then follows once more.
QCoro::Task<OpenResponse> ManagedResponsesTransport::createResponse(ResponseCreate request, QString sessionID,
                                                                    QString idempotencyKey,
                                                                    ResponseEventHandler onEvent,
                                                                    CancellationToken cancellation)
{
    ResponsesOperationHeader create = headerFor(ResponsesOperation::createResponse);
    create.sessionID = sessionID;
    create.idempotencyKey = idempotencyKey;
    create.body = jsonValue(request);
    // The same session and key as the create but no body: the key alone names the response to
    // follow.
    ResponsesOperationHeader resume = headerFor(ResponsesOperation::resumeResponse);
    resume.sessionID = sessionID;
    resume.idempotencyKey = idempotencyKey;

    // Shared by all the attempts, so the last event number and the started mark carry over from
    // one stream to the next.
    const auto following = std::make_shared<Following>();
    std::optional<OpenResponse> response;
    std::exception_ptr failure;
    // Only the gap before the first retry is counted from here. The patience starts when this
    // attempt has ended, so a reply that streamed for ten minutes before the link went still has
    // all of it.
    Instant began = clock().now();
    try {
        response = co_await followOnce(create, following, onEvent, cancellation);
    } catch (...) {
        failure = asLinkLoss(std::current_exception(), cancellation);
    }
    // The response runs on the computer: a lost link is waited out and the
    // response followed again from the last event this side had.
    Instant giveUpAt = clock().now() + m_recovery.patience;
    int attempt = 0;
    // True from the start, so a create refused with one of the two codes before any event is sent
    // once more. The second refusal finds this false and is thrown.
    bool resuming = true;
    while (!response) {
        // Comes before every branch below, so nothing is logged, waited for or sent again once the
        // caller has cancelled.
        if (cancellation.isCancelled())
            std::rethrow_exception(failure);
        const std::optional<QString> refused = refusalCode(failure);
        if (ComputerUnreachableError::isOne(failure)) {
            if (attempt == 0)
                logInfo(QStringLiteral("the link to the computer went away during a reply; waiting for it"), lcManaged());
            const bool waited = co_await waitToRetry(attempt, began, giveUpAt, cancellation);
            ++attempt;
            if (!waited) {
                logInfo(QStringLiteral("the computer did not answer again in time; the reply is given up"), lcManaged());
                std::rethrow_exception(failure);
            }
            // After a lost link the next request is a resume, even if the last one was a create,
            // which may have arrived. If that resume brings kResponseLost before any event, the
            // branch below sends the create again under the same key.
            resuming = true;
        } else if (resuming && !following->started && (refused == kResponseLost || refused == kGatewayError)) {
            // Nothing came back before the link went: the computer may never
            // have had the request, or cannot follow a reply again. Sent as it
            // was: the key keeps it from running twice.
            resuming = false;
        } else if (resuming && refused == kGatewayError) {
            // A computer from before replies could be followed again: lost, as they were.
            logInfo(QStringLiteral("the computer cannot follow a reply again: ") + describeError(failure), lcManaged());
            throw ComputerUnreachableError();
        } else if (resuming && refused == kResponseLost) {
            logInfo(QStringLiteral("the computer lost the reply: ") + describeError(failure), lcManaged());
            // Only reached when events have already come, as the case without any is taken above.
            // Sending the request anew would start a second reply behind the part the handler
            // already has.
            throw ComputerLostTurnError();
        } else {
            // Final: any other failure, and also the two codes when they answer a create that was
            // sent again.
            std::rethrow_exception(failure);
        }
        // 0 stands for no numbered event so far. Should the other side start earlier than asked,
        // followOnce skips the repeats.
        resume.afterSequence = following->lastSequence.value_or(0);
        // Cleared so that the check below speaks of this attempt alone and not of an earlier one.
        following->reached = false;
        failure = nullptr;
        began = clock().now();
        try {
            response = co_await followOnce(resuming ? resume : create, following, onEvent, cancellation, true);
        } catch (...) {
            failure = asLinkLoss(std::current_exception(), cancellation);
        }
        if (following->reached) {
            // The computer was there again: a later loss is waited out afresh.
            giveUpAt = clock().now() + m_recovery.patience;
            // The gaps start small again as well. Patience thus limits one stretch out of reach,
            // not the whole reply: with 60 s of it, two losses of 50 s each are both waited out if
            // the computer was reached in between.
            attempt = 0;
        }
    }
    co_return OpenResponse(*response);
}

// A single try, without the waiting of createResponse: a lost link or a refusal such as
// kResponseLost reaches the caller as it is.
QCoro::Task<OpenResponse> ManagedResponsesTransport::resumeResponse(QString sessionID, QString idempotencyKey,
                                                                    qint64 afterSequence, ResponseEventHandler onEvent,
                                                                    CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::resumeResponse);
    header.sessionID = std::move(sessionID);
    header.idempotencyKey = std::move(idempotencyKey);
    header.afterSequence = afterSequence;
    const auto following = std::make_shared<Following>();
    // Seeds the check for repeats: called with 12, events up to 12 are skipped even if they are
    // sent, and 13 is the first to reach the handler.
    following->lastSequence = afterSequence;
    co_return co_await followOnce(std::move(header), following, std::move(onEvent), std::move(cancellation));
}

// Waits for the computer to come back, because the response goes on running there while the link
// is down. Without that wait a cancel given in the meantime would be lost.
QCoro::Task<> ManagedResponsesTransport::cancelResponse(QString responseID, QString sessionID,
                                                        CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::cancelResponse);
    header.sessionID = std::move(sessionID);
    header.resourceID = std::move(responseID);
    (void)co_await persistentExchange(std::move(header), false, std::move(cancellation));
}

QCoro::Task<BackendInteraction> ManagedResponsesTransport::resolveInteraction(QString sessionID,
                                                                              QString interactionID,
                                                                              BackendInteractionResolution resolution,
                                                                              CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::resolveInteraction);
    header.sessionID = std::move(sessionID);
    header.resourceID = std::move(interactionID);
    header.body = jsonValue(resolution);
    // An answer given while the computer is out of reach is delivered once it is back.
    const std::optional<JSONValue> body = co_await persistentExchange(std::move(header), true, std::move(cancellation));
    // Read unchecked: persistentExchange was asked for a body, so it has either returned one or
    // thrown.
    co_return decoded<BackendInteraction>(*body);
}

// Asked once: unlike an answer given through resolveInteraction, a question that meets a lost link
// is not kept for later.
QCoro::Task<QList<BackendInteraction>> ManagedResponsesTransport::pendingInteractions(QString sessionID,
                                                                                      CancellationToken cancellation)
{
    ResponsesOperationHeader header = headerFor(ResponsesOperation::pendingInteractions);
    header.sessionID = std::move(sessionID);
    const JSONValue body = co_await resultBody(std::move(header), std::move(cancellation));
    co_return decoded<QList<BackendInteraction>>(body);
}

} // namespace nemba
