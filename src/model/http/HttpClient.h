#pragma once

#include "HTTPReplyReader.h"

#include "foundation/async/CancellationToken.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

class QLoggingCategory;
class QNetworkAccessManager;
class QNetworkReply;

namespace nemba {

// One HTTP request as the app sends it: where, how, and its bounds.
struct HttpRequest
{
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    // Sent as they stand, after the client's own.
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Sent when present; a request without one sends no body and no content type.
    std::optional<QByteArray> body;
    // Where an answer may lead: by default only within the origin, so that
    // credentials never follow a redirect to another server.
    QNetworkRequest::RedirectPolicy redirects = QNetworkRequest::SameOriginRedirectPolicy;
    // False: no cookie is sent or kept.
    bool cookies = true;
    // The longest the transfer may go without a byte (Qt's transfer time-out); none: no such bound.
    std::optional<std::chrono::milliseconds> idleLimit;
    // The whole transfer, head to last byte.
    std::chrono::milliseconds limit = std::chrono::hours(24);
    // What Qt takes off the socket ahead of the reader; 0: no bound.
    qint64 readBufferSize = 0;
    // The most of a 2xx answer's body fetch() reads...
    qint64 bodyLimit = 16 * 1024 * 1024;
    // ... and of another answer's (0: it is not read).
    qint64 failureBodyLimit = 0;
    std::optional<QSslConfiguration> ssl;
};

// An answer read whole by HttpClient::fetch().
struct HttpAnswer
{
    int status = 0;
    // None when it was longer than its limit (the transfer then stopped), or not read.
    std::optional<QByteArray> body;
    // The address that answered, after any redirect followed.
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;

    [[nodiscard]] bool succeeded() const { return status >= 200 && status <= 299; }
    // The first value of the header `name` (any case); empty when there is none.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
};

// The app's one way onto HTTP: builds each request the same way (redirects
// kept to the origin unless asked otherwise, cookies on request, Qt's idle
// bound and read buffer), reads the answer through an HTTPReplyReader (the
// whole-transfer limit, cancellation by token, bounded bodies) and logs each
// failure once, scrubbed, without its body. Use it on the thread whose
// network manager it holds.
class HttpClient
{
public:
    // Over a network manager of its own, made on the calling thread. Failures
    // go to `log` (none logs nothing: a road whose lines would come back to it).
    explicit HttpClient(const QLoggingCategory *log = nullptr);
    // Over `network`, which must outlive the client and its readers.
    explicit HttpClient(QNetworkAccessManager &network, const QLoggingCategory *log = nullptr);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Sends the request; the reply is the caller's to read and delete (for
    // a road that reads nothing of it).
    [[nodiscard]] QNetworkReply *send(const HttpRequest &request) const;
    // Sends the request and reads it through the reader, which owns the reply.
    // Throws CancellationError when `token` is already cancelled.
    [[nodiscard]] std::unique_ptr<HTTPReplyReader> start(const HttpRequest &request, CancellationToken token) const;
    // Sends the request and reads its whole answer within the request's body
    // limits. Throws as the reader does, but Qt's own failure (NetworkError)
    // for an answer that is not HTTP; a status outside 2xx is an answer, not
    // a failure.
    [[nodiscard]] QCoro::Task<HttpAnswer> fetch(HttpRequest request, CancellationToken token = {}) const;

    // Logs how the request failed, once, unless it was cancelled: for roads
    // that read through start().
    void logFailure(const HttpRequest &request, const std::exception_ptr &failure) const;

    // The address as the log shows it: no user info, query or fragment.
    [[nodiscard]] static QString loggedAddress(const QUrl &url);

private:
    std::unique_ptr<QNetworkAccessManager> m_own;
    QNetworkAccessManager *m_network;
    const QLoggingCategory *m_log;
};

} // namespace nemba
