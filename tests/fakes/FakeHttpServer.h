#pragma once

#include "FakeHttpRequest.h"
#include "FakeHttpResponse.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace nemba::test {

// An HTTP/1.1 server on 127.0.0.1 (an ephemeral port) that answers from a
// script and logs every request as it arrived. It serves persistent
// connections one request at a time and lives on the thread that made it, so
// tests drive it through that thread's event loop.
//
// Answers come from the routes (method and path without query; each route a
// queue whose last answer repeats), else from the handler, else 404.
//
// The HTTPS variant serves TestCertificate::loopback() and trusts it through
// the default TLS configuration when it starts, so clients need no exception.
class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    enum class Scheme { http, https };
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest &)>;

    // `port` 0 takes an ephemeral one; a harness that restarts keeps a fixed one.
    explicit FakeHttpServer(Scheme scheme = Scheme::http, QObject *parent = nullptr, quint16 port = 0);
    ~FakeHttpServer() override;

    // "http://127.0.0.1:<port>" followed by `path` as written.
    [[nodiscard]] QUrl url(const QString &path = {}) const;
    [[nodiscard]] quint16 port() const;

    // Queues an answer for the requests of `method` to `path` (no query).
    void route(const QByteArray &method, const QByteArray &path, FakeHttpResponse response);
    void setHandler(Handler handler);
    // Forgets every route and the handler.
    void clearRoutes();

    [[nodiscard]] const QList<FakeHttpRequest> &requests() const { return m_requests; }
    // "METHOD target" per request, in arrival order.
    [[nodiscard]] QList<QByteArray> requestLines() const;
    void clearRequests() { m_requests.clear(); }

    // Connections currently open.
    [[nodiscard]] int connectionCount() const;
    // Response bytes written to sockets that the peer has not taken yet.
    [[nodiscard]] qint64 unsentBytes() const;

    // Runs the event loop until `count` requests have arrived (true) or
    // `limit` passed (false). The default bounds only a hang, never a slow machine.
    [[nodiscard]] bool waitForRequests(qsizetype count, std::chrono::milliseconds limit = std::chrono::minutes(5));
    // Runs the event loop until no connection is open.
    [[nodiscard]] bool waitForNoConnections(std::chrono::milliseconds limit = std::chrono::minutes(5));

Q_SIGNALS:
    void requestReceived();
    void connectionClosed();

private:
    struct Connection;

    void acceptConnections();
    void readFrom(std::shared_ptr<Connection> shared);
    void respond(const std::shared_ptr<Connection> &connection, const FakeHttpRequest &request);
    void sendChunk(const std::shared_ptr<Connection> &connection, const FakeHttpResponse &response, qsizetype index);
    void finishResponse(const std::shared_ptr<Connection> &connection, const FakeHttpResponse &response);
    [[nodiscard]] FakeHttpResponse answerFor(const FakeHttpRequest &request);
    [[nodiscard]] bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);

    QTcpServer *m_server = nullptr;
    Scheme m_scheme;
    QList<std::shared_ptr<Connection>> m_connections;
    QHash<QByteArray, QList<FakeHttpResponse>> m_routes;
    Handler m_handler;
    QList<FakeHttpRequest> m_requests;
};

} // namespace nemba::test
