#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace nemba::agent {

class HttpConnection;

// One request as it arrived: header names lower-cased, the body whole.
struct HttpRequest
{
    QByteArray method;
    // The request target as sent ("/api/sessions?x=1").
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The path of the target, without its query, still percent-encoded.
    [[nodiscard]] QByteArray path() const;
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView lowerCaseName) const;
};

// The answer to one request: a whole body, or a server-sent-event stream that
// ends the connection when it ends. Lives on its connection; when the client
// goes away first, `abandoned` is emitted and nothing more is written.
class HttpExchange : public QObject
{
    Q_OBJECT

public:
    [[nodiscard]] const HttpRequest &request() const { return m_request; }
    [[nodiscard]] bool isAnswered() const { return m_state != State::waiting; }

    void respond(int status, const QByteArray &body, const QByteArray &contentType = "application/json");
    void respondJson(int status, const QJsonObject &object);
    // {"error": {"message": message}}, the shape the app reads a sentence from.
    void respondError(int status, const QString &message);

    void openEvents();
    void sendEvent(QByteArrayView name, const QJsonObject &payload);
    // An event whose data is JSON written already.
    void sendEventData(QByteArrayView name, QByteArrayView json);
    void endEvents();

Q_SIGNALS:
    void abandoned();
    // The answer was written in full (a body, or the end of the events).
    void finished();

private:
    friend class HttpConnection;
    enum class State { waiting, streaming, done };

    HttpExchange(HttpRequest request, QTcpSocket *socket, bool keepAlive, QObject *parent);
    void write(const QByteArray &bytes);

    HttpRequest m_request;
    QPointer<QTcpSocket> m_socket;
    bool m_keepAlive;
    State m_state = State::waiting;
    bool m_streamed = false;
    // An event as it goes out, kept for the next one's bytes.
    QByteArray m_event;
};

// Serves HTTP/1.1 on one address, one request at a time per connection,
// strictly within bounds: a head of at most `headLimit` bytes, a body given
// by Content-Length up to `bodyLimit`, a head that must arrive within
// `headTimeout`, a limited number of open connections. Anything else closes
// the connection with a status, never waits or buffers without end.
class HttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(HttpExchange *exchange)>;

    static constexpr qsizetype headLimit = 32 * 1024;
    static constexpr qsizetype bodyLimit = 64 * 1024 * 1024;
    static constexpr int connectionLimit = 64;
    static constexpr std::chrono::milliseconds headTimeout = std::chrono::seconds(30);
    static constexpr std::chrono::milliseconds idleTimeout = std::chrono::minutes(2);

    explicit HttpServer(Handler handler, QObject *parent = nullptr);

    [[nodiscard]] bool listen(const QHostAddress &address, quint16 port);
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString errorString() const;

private:
    void accept();

    QTcpServer *m_server;
    Handler m_handler;
    int m_connections = 0;
};

} // namespace nemba::agent
