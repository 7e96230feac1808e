#include "HttpClient.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace nemba {

namespace {

QString requestName(const HttpRequest &request)
{
    return QString::fromLatin1(request.method) + u' ' + HttpClient::loggedAddress(request.url);
}

} // namespace

QByteArray HttpAnswer::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpClient::HttpClient(const QLoggingCategory *log)
    : m_own(std::make_unique<QNetworkAccessManager>())
    , m_network(m_own.get())
    , m_log(log)
{
}

HttpClient::HttpClient(QNetworkAccessManager &network, const QLoggingCategory *log)
    : m_network(&network)
    , m_log(log)
{
}

HttpClient::~HttpClient() = default;

QString HttpClient::loggedAddress(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QNetworkReply *HttpClient::send(const HttpRequest &request) const
{
    QNetworkRequest http(request.url);
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, request.redirects);
    if (!request.cookies) {
        http.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        http.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    if (request.idleLimit)
        http.setTransferTimeout(int(request.idleLimit->count()));
    for (const auto &[name, value] : request.headers)
        http.setRawHeader(name, value);
    if (request.ssl)
        http.setSslConfiguration(*request.ssl);
    if (request.method == "GET" && !request.body)
        return m_network->get(http);
    if (request.method == "HEAD")
        return m_network->head(http);
    // Not post(): it would give a POST without a body a form content type.
    return m_network->sendCustomRequest(http, request.method, request.body.value_or(QByteArray()));
}

std::unique_ptr<HTTPReplyReader> HttpClient::start(const HttpRequest &request, CancellationToken token) const
{
    token.throwIfCancelled();
    QNetworkReply *reply = send(request);
    // Set before the first byte can come; the reader sets it again once the request is on its way.
    if (const qint64 bound = request.readBufferSize; bound > 0) {
        reply->setReadBufferSize(bound);
        // Qt starts a request with a body from its event queue, and a bound set
        // before then never reaches its HTTP thread, which then reads a fast
        // answer without pause: set again from that queue, right behind the start.
        QMetaObject::invokeMethod(
            reply, [reply, bound] { reply->setReadBufferSize(bound); }, Qt::QueuedConnection);
    }
    return std::make_unique<HTTPReplyReader>(reply, std::move(token), request.limit);
}

void HttpClient::logFailure(const HttpRequest &request, const std::exception_ptr &failure) const
{
    if (!m_log || !failure || isCancellation(failure))
        return;
    logInfo(QStringLiteral("%1 failed: %2").arg(requestName(request), describeError(failure)), *m_log);
}

QCoro::Task<HttpAnswer> HttpClient::fetch(HttpRequest request, CancellationToken token) const
{
    HttpAnswer answer;
    std::exception_ptr failure;
    try {
        const std::unique_ptr<HTTPReplyReader> reader = start(request, token);
        std::optional<int> status;
        try {
            status = co_await reader->status();
        } catch (const BackendError &) {
            // The reader's answer that was not HTTP: Qt's own failure says more.
            throw NetworkError(reader->reply()->error(), reader->reply()->errorString());
        }
        if (!status)
            throw BackendError::badResponse(QStringLiteral("The endpoint did not return HTTP."));
        answer.status = *status;
        answer.url = reader->reply()->url();
        for (const QNetworkReply::RawHeaderPair &header : reader->reply()->rawHeaderPairs())
            answer.headers.append({header.first, header.second});
        const qint64 limit = answer.succeeded() ? request.bodyLimit : request.failureBodyLimit;
        if (limit > 0) {
            answer.body = co_await reader->readAll(limit);
            if (!answer.body && m_log)
                logInfo(QStringLiteral("%1: the answer (HTTP %2) was longer than %3 bytes and was not read on")
                            .arg(requestName(request))
                            .arg(answer.status)
                            .arg(limit),
                        *m_log);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure(request, failure);
        std::rethrow_exception(failure);
    }
    co_return answer;
}

} // namespace nemba
