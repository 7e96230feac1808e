/*
 * Sends requests to a configured endpoint and turns the replies into bytes or thrown errors.
 * makeRequest() builds the address and headers, start() adds method and body and hands the request
 * to the HTTP client, and receive() awaits the status before it reads the body. A status outside
 * 200 to 299 becomes an HTTPError through statusError(), which also logs the cases a person could
 * not explain from the message alone. The API key is noted as a secret on construction, before any
 * reply can be turned into an error.
 */
#include "HTTPResponsesTransport.h"

#include "BackendError.h"
#include "LinkCharacterSet.h"
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"
#include "transport/HTTPError.h"
#include "http/HttpClient.h"

#include <QStringDecoder>

namespace nemba {

namespace {

NEMBA_LOGGING_CATEGORY(lcResponsesHTTPTransport, "responses")

QUrl checkedEndpoint(QUrl endpoint)
{
    // Runs while the constructor initialises its members, so an endpoint without a host or with
    // another scheme never yields a transport.
    const QString scheme = endpoint.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || endpoint.host().isEmpty())
        throw BackendError::invalidEndpoint();
    return endpoint;
}

// One query item's name or value: everything but the unreserved characters
// encoded, so a value can never add items of its own.
QString encodedQueryText(const QString &text)
{
    // For example, "a&b=c" becomes "a%26b%3Dc". The encoded text is plain ASCII, so reading it as
    // Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

HTTPResponsesTransport::HTTPResponsesTransport(QUrl endpoint, QString apiKey, const BackendKind &kind)
    : HTTPResponsesTransport(std::move(endpoint), std::move(apiKey), kind, Options())
{
}

HTTPResponsesTransport::HTTPResponsesTransport(QUrl endpoint, QString apiKey, const BackendKind &kind,
                                               Options options)
    : m_endpoint(checkedEndpoint(std::move(endpoint)))
    , m_apiKey(std::move(apiKey))
    , m_fallbackModel(std::nullopt)
    , m_requiresNembaSessions(kind.rawValue == QLatin1String("hermes"))
    , m_options(std::move(options))
    , m_http(std::make_unique<HttpClient>())
{
    // A server may echo the key in an error; what leaves this transport is redacted.
    LogScrubber::noteSecret(m_apiKey);
}

// Defined here, where HttpClient is a complete type, as deleting it through the unique_ptr
// requires.
HTTPResponsesTransport::~HTTPResponsesTransport() = default;

// Gives the same fixed text for a body that was not read and for one that is not valid UTF-8;
// other bodies go on to httpErrorSummary().
QString HTTPResponsesTransport::errorSummary(const std::optional<QByteArray> &body)
{
    if (!body)
        return QStringLiteral("Request failed.");
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding has to run before hasError() is asked, since the flag reports on the bytes
    // decoded so far.
    const QString text = decode(*body);
    return httpErrorSummary(decode.hasError() ? QStringLiteral("Request failed.") : text);
}

// Returns the error instead of throwing it, so the caller decides when to throw. User info and
// query are dropped from the logged address.
HTTPError HTTPResponsesTransport::statusError(const HTTPReplyReader &reader, int status, const QString &summary)
{
    // The facade scrubs what is left of secrets in the addresses.
    const QString address = reader.reply()->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    HTTPError error(status, summary);
    if (status >= 300 && status <= 399) {
        // Address and location are filled in by one call on purpose: an address may hold an escape
        // such as "%2F", which a separate later arg() could take for the placeholder %2.
        logWarning(QStringLiteral("HTTP %1 for %2 pointed to %3; the redirect was not followed")
                       .arg(status)
                       .arg(address, QString::fromLatin1(reader.reply()->rawHeader("Location"))),
                   lcResponsesHTTPTransport());
    } else if (error.summarySaysNothing()) {
        logWarning(QStringLiteral("HTTP %1 for %2 came without an explanation").arg(status).arg(address),
                   lcResponsesHTTPTransport());
    }
    return error;
}

QString HTTPResponsesTransport::pathSegment(const QString &id)
{
    return percentEncodedWithLinkCharacterSet(id);
}

HTTPResponsesTransport::Body HTTPResponsesTransport::jsonBody(const QJsonValue &value)
{
    return {"application/json", serializeJson(value)};
}

HttpRequest HTTPResponsesTransport::makeRequest(const QString &path, const Query &query, const Headers &headers) const
{
    // Works on a copy, so the stored endpoint stays the same for the next request. The path comes
    // in already encoded, so ids in it have to pass through pathSegment() first. An endpoint path
    // "/api" and the path "/v1/items" give "/api/v1/items".
    QUrl url = m_endpoint;
    // Appended to the encoded path as it stands: a path prefix of the endpoint
    // stays in front, and no separator is added or removed.
    url.setPath(m_endpoint.path(QUrl::FullyEncoded) + path, QUrl::TolerantMode);
    // Without query items the endpoint's own query, if it has one, stays; with items it is
    // replaced.
    if (!query.isEmpty()) {
        QStringList items;
        // The separators are added after encoding, so the pair "after" and "a&b" gives
        // "after=a%26b" and remains one item.
        for (const auto &[name, value] : query)
            items.append(encodedQueryText(name) + QLatin1Char('=') + encodedQueryText(value));
        url.setQuery(items.join(QLatin1Char('&')), QUrl::TolerantMode);
    }
    if (!url.isValid())
        throw BackendError::invalidEndpoint();

    // The key never follows a redirect to another origin (the client's default).
    HttpRequest request;
    request.url = url;
    request.idleLimit = m_options.requestTimeout;
    request.limit = m_options.resourceTimeout;
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    // An empty key means no Authorization header at all, not an empty bearer token.
    if (!m_apiKey.isEmpty())
        request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + m_apiKey.toUtf8()});
    // Later headers of a name replace earlier ones.
    for (const auto &[name, value] : headers)
        request.headers.append({name, value});
    return request;
}

// Takes the request by value because it completes it here. The returned reader is the only handle
// on the reply: its status and body are awaited through it.
std::unique_ptr<HTTPReplyReader> HTTPResponsesTransport::start(HttpRequest request, const QByteArray &method,
                                                               const std::optional<Body> &body,
                                                               const CancellationToken &cancellation)
{
    request.method = method;
    if (body) {
        // Appended after the caller's headers, so the body's own content type wins over one given
        // there.
        request.headers.append({QByteArrayLiteral("Content-Type"), body->contentType});
        request.body = body->bytes;
    }
    return m_http->start(request, cancellation);
}

// The reader is held by reference and must outlive the task; send() keeps it in its own coroutine
// frame while it awaits. `tooLarge` is built by the caller so that the message can name the
// caller's limit.
QCoro::Task<QByteArray> HTTPResponsesTransport::receive(HTTPReplyReader &reader, qint64 limit, BackendError tooLarge)
{
    const std::optional<int> status = co_await reader.status();
    if (!status)
        throw BackendError::badResponse(QStringLiteral("The endpoint did not return HTTP."));
    // An error body is read under its own limit, not the caller's. If that read yields nothing,
    // errorSummary() supplies the fixed text and the status is still reported.
    if (!isSuccess(*status)) {
        // Awaited before the throw: GCC 12 destroys an exception built around a co_await.
        const std::optional<QByteArray> errorBody = co_await reader.readAll(errorBodyLimit);
        throw statusError(reader, *status, errorSummary(errorBody));
    }
    std::optional<QByteArray> body = co_await reader.readAll(limit);
    // On a successful status a body that could not be read whole is an error; no partial reply is
    // returned.
    if (!body)
        throw tooLarge;
    co_return std::move(*body);
}

// The parameters are taken by value because a coroutine goes on after the caller's expression has
// ended, when references to temporaries would dangle.
QCoro::Task<QByteArray> HTTPResponsesTransport::send(QByteArray method, QString path, Query query, Headers headers,
                                                     std::optional<Body> body, CancellationToken cancellation)
{
    const auto reader = start(makeRequest(path, query, headers), method, body, cancellation);
    co_return co_await receive(*reader, replyLimit,
                               BackendError::badResponse(QStringLiteral("The endpoint sent a reply larger than 100 MiB.")));
}

// For requests where only success matters: the body is never read, so an error carries the fixed
// summary, as in "HTTP 409: Request failed."
QCoro::Task<> HTTPResponsesTransport::sendIgnoringBody(QByteArray method, QString path, Headers headers,
                                                       CancellationToken cancellation)
{
    const auto reader = start(makeRequest(path, {}, headers), method, std::nullopt, cancellation);
    const std::optional<int> status = co_await reader->status();
    // Has to come before the status is used, since an empty result means there is no status to
    // judge.
    if (!status)
        throw BackendError::badResponse(QStringLiteral("The endpoint did not return HTTP."));
    if (!isSuccess(*status))
        throw statusError(*reader, *status, QStringLiteral("Request failed."));
}

} // namespace nemba
