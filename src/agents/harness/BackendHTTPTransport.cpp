#include "BackendHTTPTransport.h"

#include "BackendError.h"
#include "LinkCharacterSet.h"
#include "foundation/async/EventLoopSlice.h"
#include "foundation/data/Json.h"
#include "foundation/system/Log.h"
#include "services/SSEStreamReader.h"
#include "services/WireHelpers.h"
#include "http/HttpClient.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QUuid>

namespace nemba {

namespace {

// The stream's reply buffers at most this much while the handler works, so a
// slow handler slows the helper instead of filling memory.
constexpr qint64 streamReadBuffer = 64 * 1024;

BackendError unsupportedTarget(const QString &sourceName)
{
    return BackendError::unsupported(sourceName + QStringLiteral(" requires an HTTP or HTTPS target."));
}

QUrl checkedEndpoint(const BackendTarget &target, const QString &sourceName)
{
    const BackendTarget::Direct *direct = target.asDirect();
    if (!direct)
        throw unsupportedTarget(sourceName);
    const QString scheme = direct->endpoint.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw unsupportedTarget(sourceName);
    QString text = direct->endpoint.toString(QUrl::FullyEncoded);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw BackendError::invalidEndpoint();
    return url;
}

QByteArray freshKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8();
}

// Waits for the head: its status, or none when the peer answered something else.
QCoro::Task<std::optional<int>> headStatus(HTTPReplyReader &reader)
{
    try {
        co_return co_await reader.status();
    } catch (const BackendError &error) {
        // The reader's own sentence for an answer that is not HTTP; ours names the helper.
        if (error.kind() != BackendError::Kind::badResponse)
            throw;
    }
    co_return std::nullopt;
}

} // namespace

BackendHTTPTransport::BackendHTTPTransport(const BackendTarget &target, QString apiKey, QString sourceName)
    : m_endpoint(checkedEndpoint(target, sourceName))
    , m_apiKey(std::move(apiKey))
    , m_sourceName(std::move(sourceName))
    , m_http(std::make_shared<HttpClient>())
{
    // The helper may echo the key in an error text.
    LogScrubber::noteSecret(m_apiKey);
}

QString BackendHTTPTransport::pathSegment(const QString &id)
{
    return percentEncodedWithLinkCharacterSet(id);
}

HttpRequest BackendHTTPTransport::makeRequest(const QString &path, const Query &query, const QByteArray &accept,
                                              std::optional<QByteArray> body,
                                              const std::optional<QString> &idempotencyKey) const
{
    QUrl url = m_endpoint;
    // Appended to the encoded path, so an id encoded once by the caller is not encoded again.
    url.setPath(m_endpoint.path(QUrl::FullyEncoded) + path, QUrl::TolerantMode);
    if (query.isEmpty()) {
        url.setQuery(QString());
    } else {
        QStringList items;
        for (const auto &[name, value] : query)
            items.append(pathSegment(name) + QLatin1Char('=') + pathSegment(value));
        url.setQuery(items.join(QLatin1Char('&')), QUrl::TolerantMode);
    }
    if (!url.isValid())
        throw BackendError::invalidEndpoint();

    HttpRequest request;
    request.url = url;
    request.headers.append({QByteArrayLiteral("Accept"), accept});
    if (!m_apiKey.isEmpty())
        request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + m_apiKey.toUtf8()});
    if (body) {
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        request.headers.append(
            {QByteArrayLiteral("Idempotency-Key"), idempotencyKey ? idempotencyKey->toUtf8() : freshKey()});
    }
    request.body = std::move(body);
    return request;
}

QCoro::Task<BackendHTTPTransport::Response> BackendHTTPTransport::request(QString path, QByteArray method,
                                                                          Query query,
                                                                          std::optional<QJsonObject> body,
                                                                          std::optional<QString> idempotencyKey,
                                                                          CancellationToken cancellation) const
{
    cancellation.throwIfCancelled();
    std::optional<QByteArray> bytes;
    if (body)
        bytes = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    HttpRequest request = makeRequest(path, query, "application/json", std::move(bytes), idempotencyKey);
    request.method = std::move(method);
    request.idleLimit = requestIdleLimit;
    request.limit = requestLimit;
    const std::unique_ptr<HTTPReplyReader> started = m_http->start(request, cancellation);
    HTTPReplyReader &reader = *started;
    const std::optional<int> status = co_await headStatus(reader);
    if (!status)
        throw BackendError::badResponse(m_sourceName + QStringLiteral(" did not return an HTTP response."));
    std::optional<QByteArray> content = co_await reader.readAll(bodyLimit);
    if (!content)
        throw BackendError::badResponse(m_sourceName + QStringLiteral(" sent a reply larger than 100 MiB."));
    co_return Response{std::move(*content), *status};
}

void BackendHTTPTransport::validateStatus(int status, const std::optional<QByteArray> &body)
{
    if (status >= 200 && status <= 299)
        return;
    std::optional<QString> text;
    if (body) {
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString decoded = decode(*body);
        if (!decode.hasError())
            text = std::move(decoded);
    }
    const QString message = text ? *text : QStringLiteral("Request failed with status %1.").arg(status);
    throw BackendError::server(httpErrorSummary(message));
}

QJsonObject BackendHTTPTransport::decodeObject(const QByteArray &body) const
{
    const QJsonValue value = parseJson(body);
    if (!value.isObject())
        throw BackendError::badResponse(m_sourceName + QStringLiteral(" returned data this client could not read."));
    return value.toObject();
}

QCoro::Task<> BackendHTTPTransport::streamEvents(QString path, QJsonObject body,
                                                 std::optional<QString> idempotencyKey, EventHandler handler,
                                                 CancellationToken cancellation) const
{
    cancellation.throwIfCancelled();
    HttpRequest request = makeRequest(path, {}, "text/event-stream", QJsonDocument(body).toJson(QJsonDocument::Compact),
                                      idempotencyKey);
    request.method = QByteArrayLiteral("POST");
    request.idleLimit = streamIdleLimit;
    request.limit = streamLimit;
    request.readBufferSize = streamReadBuffer;
    const std::unique_ptr<HTTPReplyReader> started = m_http->start(request, cancellation);
    HTTPReplyReader &reader = *started;
    QNetworkReply *reply = reader.reply();

    const std::optional<int> status = co_await headStatus(reader);
    if (!status)
        throw BackendError::badResponse(m_sourceName + QStringLiteral(" did not return an HTTP response."));
    // An error body is never read.
    validateStatus(*status, std::nullopt);
    const QString contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
    if (!contentType.contains(QLatin1String("text/event-stream"), Qt::CaseInsensitive))
        throw BackendError::badResponse(m_sourceName + QStringLiteral(" did not open a streaming response."));

    SSEStreamReader stream(bodyLimit);
    const auto deliver = [&handler](const SSEFrames::Frame &frame) -> QCoro::Task<> {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(frame.data.toUtf8(), &error);
        // "[DONE]", arrays and bare values carry nothing for us.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            co_return;
        co_await handler(frame.name, document.object());
    };
    // However fast the bytes wait, the event loop runs every few milliseconds.
    EventLoopSlice slice;
    while (true) {
        const QByteArray bytes = co_await reader.next(streamReadBuffer);
        if (bytes.isEmpty())
            break;
        // Line by line, so each frame is handled before a later line is read.
        qsizetype start = 0;
        while (start < bytes.size()) {
            const qsizetype end = bytes.indexOf('\n', start);
            const qsizetype stop = end < 0 ? bytes.size() : end + 1;
            for (const SSEFrames::Frame &frame : stream.feed(QByteArrayView(bytes).sliced(start, stop - start)))
                co_await deliver(frame);
            start = stop;
            if (slice.due()) {
                co_await slice.yield();
                cancellation.throwIfCancelled();
            }
        }
    }
    for (const SSEFrames::Frame &frame : stream.finish(SSEStreamReader::LastLine::keepCarriageReturn))
        co_await deliver(frame);
}

} // namespace nemba
