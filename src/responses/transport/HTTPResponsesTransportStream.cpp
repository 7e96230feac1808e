// Streamed responses and their cancellation.

#include "HTTPResponsesTransport.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/async/EventLoopSlice.h"
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"
#include "services/SSEStreamReader.h"
#include "transport/HTTPError.h"
#include "http/HttpClient.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace nemba {

namespace {

// The message of an "error" event: at its top level as the Responses format
// has it, or in an "error" object.
std::optional<QString> streamErrorMessage(const ResponseStreamEvent &event)
{
    if (event.error && !isBlank(event.error->message))
        return event.error->message;
    const auto message = event.fields.constFind(QStringLiteral("message"));
    if (message != event.fields.constEnd()) {
        if (const std::optional<QString> text = message->stringValue(); text && !isBlank(*text))
            return text;
    }
    return std::nullopt;
}

// Events of this many characters or more are decoded on the worker pool.
constexpr qsizetype kLargeEventCharacters = 256 * 1024;

bool isTerminal(const QString &type)
{
    return type == QLatin1String("response.completed") || type == QLatin1String("response.failed")
        || type == QLatin1String("response.cancelled") || type == QLatin1String("response.incomplete");
}

} // namespace

// Not a coroutine: GCC 12 mishandles closures made inside one.
QCoro::Task<HTTPResponsesTransport::Body> HTTPResponsesTransport::responseBodyOffThread(ResponseCreate request,
                                                                                      std::optional<bool> hasNemba)
{
    return runDetached<Body>([request = std::move(request), hasNemba] { return responseBody(request, hasNemba); });
}

HTTPResponsesTransport::Body HTTPResponsesTransport::responseBody(const ResponseCreate &request, std::optional<bool> hasNemba)
{
    if (hasNemba != false)
        return jsonBody(request);
    QJsonObject body = toJsonValue(request).toObject();
    if (!request.background)
        body.remove(QStringLiteral("background"));
    if (request.store)
        body.remove(QStringLiteral("store"));
    if (request.metadata.isEmpty())
        body.remove(QStringLiteral("metadata"));
    return jsonBody(QJsonValue(body));
}

QCoro::Task<OpenResponse> HTTPResponsesTransport::createResponse(ResponseCreate request, QString sessionID,
                                                                 QString idempotencyKey, ResponseEventHandler onEvent,
                                                                 CancellationToken cancellation)
{
    // The endpoint keeps the chain of a session it knows; for any other the
    // transport chains the responses itself.
    const bool serverSession = !isLocalSession(sessionID) && m_hasNemba == true;
    if (serverSession) {
        request.previousResponseID.reset();
    } else {
        const auto head = m_responseHeads.constFind(sessionID);
        request.previousResponseID = head == m_responseHeads.constEnd() ? std::nullopt : std::optional(*head);
        request.background = false;
        request.store = true;
    }
    Headers headers{{"Accept", "text/event-stream"}, {"Idempotency-Key", idempotencyKey.toUtf8()}};
    if (serverSession)
        headers.append({"Nemba-Session-Id", sessionID.toUtf8()});

    // A message carrying files inline is megabytes of JSON: it is written off
    // the window's thread. Named first: GCC 12 may destroy a temporary in a
    // co_await expression twice.
    QCoro::Task<Body> writing = responseBodyOffThread(std::move(request), m_hasNemba);
    const std::optional<Body> body = co_await std::move(writing);
    cancellation.throwIfCancelled();
    HttpRequest http = makeRequest(QStringLiteral("/v1/responses"), {}, headers);
    // Nothing more is taken off the socket while the handler works.
    http.readBufferSize = streamReadBuffer;
    const auto reader = start(std::move(http), "POST", body, cancellation);

    const std::optional<int> status = co_await reader->status();
    if (!status)
        throw BackendError::badResponse(QStringLiteral("The endpoint did not return HTTP."));
    if ((*status < 200 || *status > 299) && m_hasNemba != false)
        throw statusError(*reader, *status, QStringLiteral("Request failed."));
    if (*status < 200 || *status > 299) {
        // A plain server says in its body what it refused (an unknown member, a model).
        const std::optional<QByteArray> errorBody = co_await reader->readAll(errorBodyLimit);
        throw statusError(*reader, *status, errorSummary(errorBody));
    }
    const QString contentType = QString::fromLatin1(reader->reply()->rawHeader("Content-Type"));
    if (!contentType.contains(QLatin1String("text/event-stream"), Qt::CaseInsensitive))
        throw BackendError::badResponse(QStringLiteral("The endpoint did not open a Response stream."));

    SSEStreamReader stream;
    std::optional<OpenResponse> final;
    // What an "error" event said: the stream's outcome when no result follows.
    std::optional<QString> reportedError;
    const auto handle = [&](const SSEFrames::Frame &frame) -> QCoro::Task<> {
        if (frame.data == QLatin1String("[DONE]"))
            co_return;
        // A large event is read off this thread: a finished response repeats
        // the whole reply, whose JSON would hold the window for tens of ms.
        std::optional<ResponseStreamEvent> decoded;
        if (frame.data.size() < kLargeEventCharacters) {
            decoded = decodeBody<ResponseStreamEvent>(frame.data.toUtf8());
        } else {
            auto decoding = runDetached<ResponseStreamEvent>(
                [data = frame.data] { return decodeBody<ResponseStreamEvent>(data.toUtf8()); });
            decoded = co_await std::move(decoding);
        }
        ResponseStreamEvent event = std::move(*decoded);
        if (frame.name != QLatin1String("message") && frame.name != event.type)
            throw BackendError::badResponse(QStringLiteral("The SSE event name did not match its Response type."));
        if (event.type == QLatin1String("error")) {
            if (std::optional<QString> message = streamErrorMessage(event))
                reportedError = LogScrubber::redactKnownSecrets(*message);
        }
        const std::optional<OpenResponse> response = isTerminal(event.type) ? event.response : std::nullopt;
        co_await onEvent(std::move(event));
        cancellation.throwIfCancelled();
        if (response)
            final = response;
    };

    // Bytes may wait faster than they are parsed; the loop still lets the
    // window run (and a Stop take effect) every few milliseconds.
    EventLoopSlice slice;
    while (true) {
        QByteArray bytes;
        std::optional<NetworkError> silence;
        try {
            bytes = co_await reader->next(streamReadBuffer);
        } catch (const NetworkError &error) {
            // Nothing came for the transfer's time-out: the server took the
            // turn and then stopped (a gateway retrying a provider that keeps failing).
            if (error.code() != QNetworkReply::TimeoutError || reader->outlastedItsTime() || cancellation.isCancelled())
                throw;
            silence = error;
        }
        if (silence) {
            if (reportedError)
                throw BackendError::server(*reportedError);
            const qint64 seconds = std::max<qint64>(1, (m_options.requestTimeout.count() + 500) / 1000);
            throw BackendError::server(
                QStringLiteral("The bot's server stopped answering: nothing came for %1 s.").arg(seconds));
        }
        if (bytes.isEmpty())
            break;
        // Line by line, so every event is handed on before a later line is read.
        qsizetype start = 0;
        while (start < bytes.size()) {
            const qsizetype end = bytes.indexOf('\n', start);
            const qsizetype stop = end < 0 ? bytes.size() : end + 1;
            for (const SSEFrames::Frame &frame : stream.feed(QByteArrayView(bytes).sliced(start, stop - start)))
                co_await handle(frame);
            start = stop;
            if (slice.due()) {
                co_await slice.yield();
                cancellation.throwIfCancelled();
            }
        }
    }
    for (const SSEFrames::Frame &frame : stream.finish(SSEStreamReader::LastLine::keepCarriageReturn))
        co_await handle(frame);
    if (!final && reportedError)
        throw BackendError::server(*reportedError);
    if (!final)
        throw BackendError::badResponse(QStringLiteral("The Response stream ended without a result."));

    if (!serverSession)
        m_responseHeads.insert(sessionID, final->id);
    const auto local = m_localSessions.find(sessionID);
    if (local != m_localSessions.end()) {
        local->updatedAt = m_options.now();
        local->status = final->status;
        local->lastModel = final->model;
        const QString preview = final->output.isEmpty() ? QString() : final->output.constFirst().outputText();
        local->preview = preview.trimmed().isEmpty() ? std::nullopt : std::optional(preview);
    }
    co_return std::move(*final);
}

QCoro::Task<QList<BackendInteraction>> HTTPResponsesTransport::pendingInteractions(QString sessionID,
                                                                                  CancellationToken cancellation)
{
    if (m_hasNemba != true || isLocalSession(sessionID)) {
        cancellation.throwIfCancelled();
        co_return QList<BackendInteraction>();
    }
    co_return co_await ResponsesTransport::pendingInteractions(std::move(sessionID), std::move(cancellation));
}

QCoro::Task<> HTTPResponsesTransport::cancelResponse(QString responseID, QString sessionID,
                                                     CancellationToken cancellation)
{
    Headers headers;
    if (m_hasNemba == true)
        headers.append({"Nemba-Session-Id", sessionID.toUtf8()});
    (void)co_await send("POST", QStringLiteral("/v1/responses/") + pathSegment(responseID) + QStringLiteral("/cancel"),
                        {}, headers, std::nullopt, std::move(cancellation));
}

} // namespace nemba
