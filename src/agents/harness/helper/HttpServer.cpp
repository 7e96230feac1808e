/*
 * Serves HTTP/1.0 and 1.1 over TCP, one request at a time on each connection. HttpServer accepts
 * sockets up to a limit and gives each an HttpConnection, which buffers and parses a request,
 * wraps it in an HttpExchange and passes that to the handler. The handler answers at once or
 * later, with a single response or an event stream; the exchange's finished signal then lets the
 * connection read the next request or close. If the client leaves first, the exchange emits
 * abandoned instead. Malformed or oversized requests are refused by the connection itself and do
 * not reach the handler.
 */
#include "HttpServer.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace nemba::agent {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

QByteArray statusLine(int status)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    // The characters HTTP allows in a method or header name. A space is not among them, so "Host :
    // x" is refused.
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

QByteArray HttpRequest::path() const
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

std::optional<QByteArray> HttpRequest::header(QByteArrayView lowerCaseName) const
{
    // Compares bytes exactly: parseHead() stores names in lower case, so the name asked for must
    // be lower case too. Of a repeated header the first value is returned.
    for (const auto &[name, value] : headers) {
        if (name == lowerCaseName)
            return value;
    }
    return std::nullopt;
}

HttpExchange::HttpExchange(HttpRequest request, QTcpSocket *socket, bool keepAlive, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_socket(socket)
    , m_keepAlive(keepAlive)
{
}

void HttpExchange::write(const QByteArray &bytes)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Each event goes out now, straight to the connection when nothing waits
    // before it: the socket's own buffer would switch the event loop's watch
    // of the connection on and off for every event of a stream.
    qsizetype sent = 0;
    // Sending directly is right only while the socket's buffer is empty; otherwise these bytes
    // would overtake those still waiting in it.
    if (m_socket->bytesToWrite() == 0) {
        // MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE, and MSG_DONTWAIT returns
        // instead of blocking. If the kernel takes 600 of 1000 bytes, the other 400 go through the
        // socket's buffer; on an error all of them do.
        const ssize_t n = ::send(int(m_socket->socketDescriptor()), bytes.constData(), size_t(bytes.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        sent = n > 0 ? qsizetype(n) : 0;
    }
    if (sent < bytes.size()) {
        m_socket->write(bytes.constData() + sent, bytes.size() - sent);
        m_socket->flush();
    }
}

void HttpExchange::respond(int status, const QByteArray &body, const QByteArray &contentType)
{
    // Only the first answer counts: a second respond(), or one after openEvents(), does nothing.
    if (m_state != State::waiting)
        return;
    m_state = State::done;
    QByteArray head = statusLine(status);
    // A 204 has no body by definition, so it carries neither the content headers nor the bytes
    // passed in.
    if (status != 204) {
        head += "Content-Type: " + contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    head += m_keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "Cache-Control: no-store\r\n\r\n";
    write(head + (status == 204 ? QByteArray() : body));
    Q_EMIT finished();
}

void HttpExchange::respondJson(int status, const QJsonObject &object)
{
    respond(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void HttpExchange::respondError(int status, const QString &message)
{
    respondJson(status, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), message}}}});
}

void HttpExchange::openEvents()
{
    if (m_state != State::waiting)
        return;
    m_state = State::streaming;
    // Outlives the change to State::done, so answered() can still tell that a stream was sent and
    // close the connection. No Content-Length was given, and the close is what marks the end.
    m_streamed = true;
    // The stream's end is the connection's: the app reads until it closes.
    write(statusLine(200)
          + "Content-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
}

void HttpExchange::sendEvent(QByteArrayView name, const QJsonObject &payload)
{
    if (m_state != State::streaming)
        return;
    sendEventData(name, QJsonDocument(payload).toJson(QJsonDocument::Compact));
}

void HttpExchange::sendEventData(QByteArrayView name, QByteArrayView json)
{
    if (m_state != State::streaming)
        return;
    // resize(0) keeps the allocated memory, so a long stream reuses one buffer. `json` must hold
    // no line break, since that would end the data line; compact JSON holds none.
    m_event.resize(0);
    m_event.append("event: ").append(name).append("\ndata: ").append(json).append("\n\n");
    write(m_event);
}

void HttpExchange::endEvents()
{
    if (m_state != State::streaming)
        return;
    // Writes no closing event; finished makes the connection flush and close, which is the end the
    // client sees.
    m_state = State::done;
    Q_EMIT finished();
}

// One client connection: reads a request within the bounds, hands it over
// and waits for its answer before it reads the next.
class HttpConnection : public QObject
{
public:
    HttpConnection(QTcpSocket *socket, const HttpServer::Handler &handler, QObject *parent)
        : QObject(parent)
        , m_socket(socket)
        , m_handler(handler)
        , m_timer(new QTimer(this))
    {
        // The socket now belongs to the connection and is deleted with it.
        m_socket->setParent(this);
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // While an answer is pending nothing more is read: the client's extra
        // bytes wait in the kernel, not here.
        m_socket->setReadBufferSize(64 * 1024);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, [this] { timedOut(); });
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { closed(); });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { closeWhenWritten(); });
        // Runs from the moment of connecting, so a client that sends nothing is also timed out.
        m_timer->start(HttpServer::headTimeout);
    }

private:
    void read()
    {
        // While closing, input is only thrown away. While an exchange is open it is left in the
        // socket, and answered() calls read() again for it.
        if (m_closing) {
            drain();
            return;
        }
        if (m_exchange)
            return;
        // Takes no more than the current request may still need. The buffer can already exceed
        // that when a client sent its next request early, hence the floor of 0.
        m_buffer += m_socket->read(qMax<qint64>(0, budget() - m_buffer.size()));
        parse();
    }

    // What the buffer may hold before the request's head or body is complete.
    [[nodiscard]] qsizetype budget() const
    {
        // The extra byte lets parse() tell a head that has outgrown the limit from one that just
        // fills it.
        return m_bodyLength ? m_headLength + *m_bodyLength : HttpServer::headLimit + 1;
    }

    void parse()
    {
        // An unset m_bodyLength means the head is still being read. An incomplete head does not
        // restart the timer, so sending it in small pieces gains a client no time.
        if (!m_bodyLength) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_buffer.size() > HttpServer::headLimit)
                    refuse(431);
                return;
            }
            if (!parseHead(m_buffer.left(end)))
                return;
            // The 4 is the blank line's "\r\n\r\n": for "GET / HTTP/1.1" followed by it, `end` is
            // 14 and the head is 18 bytes long.
            m_headLength = end + 4;
            // The body may already be here.
            m_buffer += m_socket->read(qMax<qint64>(0, budget() - m_buffer.size()));
        }
        if (m_buffer.size() < m_headLength + *m_bodyLength) {
            // The body, unlike the head, gets a new time limit whenever more of it arrives.
            m_timer->start(HttpServer::headTimeout);
            return;
        }
        m_pending.body = m_buffer.mid(m_headLength, *m_bodyLength);
        // Bytes beyond this request stay as the start of the next. The state goes back to reading
        // a head before dispatch(), because the handler may answer before it returns.
        m_buffer.remove(0, m_headLength + *m_bodyLength);
        m_bodyLength.reset();
        m_headLength = 0;
        m_timer->stop();
        dispatch();
    }

    bool parseHead(const QByteArray &head)
    {
        // On false the refusal has already been sent, so the caller only has to stop. Splitting at
        // single spaces means a doubled space gives a fourth part and a 400.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> parts = lines.first().trimmed().split(' ');
        if (parts.size() != 3 || !isToken(parts.at(0)) || !parts.at(1).startsWith('/')) {
            refuse(400);
            return false;
        }
        if (parts.at(2) != "HTTP/1.1" && parts.at(2) != "HTTP/1.0") {
            refuse(505);
            return false;
        }
        m_pending = HttpRequest{parts.at(0), parts.at(1), {}, {}};
        // HTTP/1.1 keeps the connection open unless a Connection header says close; HTTP/1.0
        // closes it.
        m_keepAlive = parts.at(2) == "HTTP/1.1";
        std::optional<qint64> length;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines.at(i);
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            // Refuses a line without a name, and a folded continuation line too, since its leading
            // space is no token character.
            if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
                refuse(400);
                return false;
            }
            const QByteArray name = line.left(colon).toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok);
                // Digits only, and one length: a repeated header could tell two.
                if (!ok || n < 0 || value.startsWith('+') || (length && *length != n)) {
                    refuse(400);
                    return false;
                }
                length = n;
            } else if (name == "transfer-encoding") {
                // Chunked bodies are not decoded, so Content-Length alone decides where a body
                // ends.
                refuse(501);
                return false;
            } else if (name == "connection" && value.toLower().contains("close")) {
                m_keepAlive = false;
            }
            m_pending.headers.append({name, value});
        }
        if (length.value_or(0) > HttpServer::bodyLimit) {
            refuse(413);
            return false;
        }
        m_bodyLength = length.value_or(0);
        return true;
    }

    void dispatch()
    {
        m_exchange = new HttpExchange(std::move(m_pending), m_socket, m_keepAlive, this);
        HttpExchange *exchange = m_exchange;
        // m_exchange is set and the signal connected before the handler runs, because the handler
        // may answer at once and finished would otherwise go unheard. Nothing after the handler
        // may use the exchange's state.
        connect(exchange, &HttpExchange::finished, this, [this, exchange] { answered(exchange); });
        m_handler(exchange);
    }

    void answered(HttpExchange *exchange)
    {
        // Ignores an exchange that closed() has already let go. Deletion is deferred because
        // finished is emitted from inside the exchange's own method.
        if (exchange != m_exchange)
            return;
        m_exchange = nullptr;
        exchange->deleteLater();
        // An event stream always ends its connection; a plain answer may leave it open.
        if (!m_keepAlive || exchange->m_streamed) {
            closeAfterWriting();
            return;
        }
        m_timer->start(HttpServer::idleTimeout);
        // The next request may already be buffered, and then no further readyRead need come. Going
        // through the event loop keeps a run of immediate answers from nesting read() ever deeper.
        QTimer::singleShot(0, this, [this] { read(); });
    }

    void refuse(int status)
    {
        m_timer->stop();
        m_socket->write(statusLine(status) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        closeAfterWriting();
    }

    void closeAfterWriting()
    {
        // From here on read() only drains, so no further request is parsed on this connection.
        m_closing = true;
        m_socket->flush();
        closeWhenWritten();
    }

    void closeWhenWritten()
    {
        // Called directly and again on each bytesWritten, so the close waits until the socket's
        // buffer is empty.
        if (!m_closing || m_socket->bytesToWrite() > 0)
            return;
        // Unread bytes at the close would reset the connection, and with it
        // the answer not yet taken.
        drain();
        m_socket->disconnectFromHost();
    }

    void drain()
    {
        // m_drained adds up over all calls, so a client that goes on sending is cut off once more
        // than 4 MiB has been thrown away.
        m_drained += m_socket->skip(drainLimit);
        if (m_drained > drainLimit)
            m_socket->abort();
    }

    static constexpr qint64 drainLimit = 4 * 1024 * 1024;

    void timedOut()
    {
        if (m_exchange)
            return;
        // A connection with no bytes of a new request is merely idle and closes without a word;
        // one stopped partway through a request is told 408.
        if (m_buffer.isEmpty() && !m_bodyLength)
            m_socket->disconnectFromHost();
        else
            refuse(408);
    }

    void closed()
    {
        if (m_exchange) {
            // Let go before the signal, so that an answer given in reply to abandoned no longer
            // reaches this connection through answered().
            HttpExchange *exchange = std::exchange(m_exchange, nullptr);
            Q_EMIT exchange->abandoned();
            exchange->deleteLater();
        }
        deleteLater();
    }

    QTcpSocket *m_socket;
    // A reference to the server's own handler, not a copy for each connection.
    const HttpServer::Handler &m_handler;
    QTimer *m_timer;
    QByteArray m_buffer;
    HttpRequest m_pending;
    // Unset while the head is read; set, to 0 when there is no body, once the head has been
    // accepted.
    std::optional<qint64> m_bodyLength;
    qsizetype m_headLength = 0;
    bool m_keepAlive = true;
    bool m_closing = false;
    qint64 m_drained = 0;
    HttpExchange *m_exchange = nullptr;
};

HttpServer::HttpServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_handler(std::move(handler))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 HttpServer::port() const
{
    return m_server->serverPort();
}

QString HttpServer::errorString() const
{
    return m_server->errorString();
}

void HttpServer::accept()
{
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied.
    // Those over the limit are dropped without an HTTP answer.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_connections >= connectionLimit) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        auto *connection = new HttpConnection(socket, m_handler, this);
        // A place is freed when the connection object is destroyed, which closed() defers to the
        // event loop, not at the moment of disconnecting.
        connect(connection, &QObject::destroyed, this, [this] { --m_connections; });
    }
}

} // namespace nemba::agent
