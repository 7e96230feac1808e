#pragma once

#include "BackendTarget.h"
#include "foundation/async/CancellationToken.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace nemba {

class HttpClient;
struct HttpRequest;

// The HTTP client of one bot helper: ordinary JSON requests and the event
// stream of a turn. Copies share one connection pool. Every sentence that names
// the peer starts with the source name ("Nemba did not return an HTTP response.").
class BackendHTTPTransport
{
public:
    struct Response
    {
        QByteArray body;
        int status = 0;
    };
    // Called for every frame whose data is a JSON object, awaited before the
    // stream is read on.
    using EventHandler = std::function<QCoro::Task<>(QString name, QJsonObject payload)>;
    using Query = QList<std::pair<QString, QString>>;

    // An ordinary call may wait this long without progress, and take this long in all.
    static constexpr std::chrono::seconds requestIdleLimit{15};
    static constexpr std::chrono::seconds requestLimit{30};
    // A stream may stay quiet this long (a model thinking) and last this long in all.
    static constexpr std::chrono::seconds streamIdleLimit{300};
    static constexpr std::chrono::hours streamLimit{4};
    // The most a reply body, or one line of a stream, may hold.
    static constexpr qint64 bodyLimit = 100 * 1024 * 1024;

    // Fails with BackendError unsupported unless the target is direct with an
    // http or https URL, and with invalidEndpoint when no host remains once
    // trailing "/" are gone.
    BackendHTTPTransport(const BackendTarget &target, QString apiKey, QString sourceName);

    [[nodiscard]] const QUrl &endpoint() const { return m_endpoint; }
    [[nodiscard]] const QString &apiKey() const { return m_apiKey; }
    [[nodiscard]] const QString &sourceName() const { return m_sourceName; }

    // One request; the status is not judged. `path` is appended to the
    // endpoint's path as it stands, so ids in it must already be encoded.
    [[nodiscard]] QCoro::Task<Response> request(QString path, QByteArray method, Query query,
                                                std::optional<QJsonObject> body,
                                                std::optional<QString> idempotencyKey,
                                                CancellationToken cancellation = {}) const;
    // Passes 200 to 299; otherwise BackendError server with the body's summary,
    // or "Request failed with status <n>." without a readable body.
    static void validateStatus(int status, const std::optional<QByteArray> &body);
    // The body as a JSON object: the parser's error, or BackendError badResponse
    // for JSON that is not an object.
    [[nodiscard]] QJsonObject decodeObject(const QByteArray &body) const;

    // Opens the event stream and reads it to its end, handing each frame to
    // `handler` as it completes.
    [[nodiscard]] QCoro::Task<> streamEvents(QString path, QJsonObject body, std::optional<QString> idempotencyKey,
                                             EventHandler handler, CancellationToken cancellation = {}) const;

    // An id as one path segment: all but ASCII letters, digits and "-._~"
    // percent-encoded, once.
    [[nodiscard]] static QString pathSegment(const QString &id);

private:
    [[nodiscard]] HttpRequest makeRequest(const QString &path, const Query &query, const QByteArray &accept,
                                          std::optional<QByteArray> body,
                                          const std::optional<QString> &idempotencyKey) const;

    QUrl m_endpoint;
    QString m_apiKey;
    QString m_sourceName;
    std::shared_ptr<HttpClient> m_http;
};

} // namespace nemba
