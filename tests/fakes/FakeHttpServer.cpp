/*
 * Answers HTTP/1.1 requests on loopback sockets, driven by Qt signals on one thread.
 * acceptConnections() gives each socket a Connection record; readFrom() gathers bytes until a
 * whole request is there, logs it and hands it to respond(), which picks the answer and writes the
 * head. For an ordinary answer sendChunk() then moves from chunk to chunk, at once, after a delay
 * or on release, and finishResponse() closes the connection or returns to readFrom(). The busy
 * flag holds back further requests meanwhile. The wait functions run a nested event loop, so this
 * traffic goes on while a test blocks in them.
 */
#include "FakeHttpServer.h"

#include "TestCertificate.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace nemba::test {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // A status not listed still gets a phrase: 429 is sent as "429 Status".
    default: return "Status";
    }
}

// A body promised by Content-Length but cut short is this much longer than sent.
constexpr qsizetype missingBodyBytes = 1024;

} // namespace

// The parsing and sending state of one client connection. m_connections holds the lasting
// reference; socket callbacks and delayed chunks keep weak ones, so they find nothing to do once
// the peer has gone.
struct FakeHttpServer::Connection
{
    // Owned by the listening server; gone once the peer disconnected.
    QTcpSocket *socket = nullptr;
    // Bytes received but not yet consumed; they may include the start of a later request.
    QByteArray buffer;
    // A request whose head has arrived and whose body is still coming.
    std::optional<FakeHttpRequest> pending;
    // Belongs to the pending request and is set anew with each head.
    qsizetype bodyLength = 0;
    // A response is on its way; later requests on this connection wait.
    bool busy = false;
};

FakeHttpServer::FakeHttpServer(Scheme scheme, QObject *parent, quint16 port)
    : QObject(parent)
    , m_scheme(scheme)
{
    if (scheme == Scheme::https) {
        TestCertificate::trustLoopback();
        auto *server = new QSslServer(this);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(TestCertificate::loopback().certificate);
        configuration.setPrivateKey(TestCertificate::loopback().key);
        // Clients are asked for no certificate; how they verify this server is their own setting.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(configuration);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    // Emitted for TLS connections only once their handshake is done.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeHttpServer::acceptConnections);
    // qFatal ends the process, so a constructed server is a listening one and port() can report
    // the port the system chose.
    if (!m_server->listen(QHostAddress::LocalHost, port))
        qFatal("the fake HTTP server cannot listen: %s", qPrintable(m_server->errorString()));
}

FakeHttpServer::~FakeHttpServer()
{
    // The sockets are children of the listening server and outlive this object's members. Cutting
    // their signals first keeps the callbacks from reaching m_connections during teardown.
    for (const auto &connection : std::as_const(m_connections)) {
        if (connection->socket)
            connection->socket->disconnect(this);
    }
}

QUrl FakeHttpServer::url(const QString &path) const
{
    const QString scheme = m_scheme == Scheme::https ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(scheme + QStringLiteral("://127.0.0.1:") + QString::number(port()) + path);
}

quint16 FakeHttpServer::port() const
{
    return m_server->serverPort();
}

void FakeHttpServer::route(const QByteArray &method, const QByteArray &path, FakeHttpResponse response)
{
    m_routes[method + ' ' + path].append(std::move(response));
}

void FakeHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void FakeHttpServer::clearRoutes()
{
    m_routes.clear();
    m_handler = {};
}

QList<QByteArray> FakeHttpServer::requestLines() const
{
    QList<QByteArray> lines;
    for (const FakeHttpRequest &request : m_requests)
        lines.append(request.line());
    return lines;
}

int FakeHttpServer::connectionCount() const
{
    return int(m_connections.size());
}

qint64 FakeHttpServer::unsentBytes() const
{
    qint64 total = 0;
    for (const auto &connection : m_connections) {
        if (connection->socket)
            total += connection->socket->bytesToWrite();
    }
    return total;
}

bool FakeHttpServer::waitForRequests(qsizetype count, std::chrono::milliseconds limit)
{
    // Counts the log since the last clearRequests(), so requests that arrived before the call
    // count too.
    return waitUntil([this, count] { return m_requests.size() >= count; }, limit);
}

bool FakeHttpServer::waitForNoConnections(std::chrono::milliseconds limit)
{
    return waitUntil([this] { return m_connections.isEmpty(); }, limit);
}

bool FakeHttpServer::waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    if (done())
        return true;
    const QDeadlineTimer deadline(limit);
    QEventLoop loop;
    QTimer poll;
    // Polling lets a condition be a plain function, with no signal needed to announce that it
    // changed.
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    // Asked once more, so a condition that came true just as the limit passed still counts as met.
    return done();
}

void FakeHttpServer::acceptConnections()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        m_connections.append(connection);
        const std::weak_ptr<Connection> weak = connection;
        connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
            if (const auto alive = weak.lock())
                readFrom(alive);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, weak] {
            if (const auto alive = weak.lock()) {
                // This runs inside the socket's own signal, so deletion is left to the event loop.
                // The null pointer then tells chunks still waiting on a timer or a hold to stop.
                if (alive->socket)
                    alive->socket->deleteLater();
                alive->socket = nullptr;
                m_connections.removeOne(alive);
            }
            // Emitted after the removal, so a slot already sees the lower connectionCount().
            Q_EMIT connectionClosed();
        });
        // Data may have arrived before readyRead was connected, and no further signal is certain
        // to come for it.
        readFrom(connection);
    }
}

void FakeHttpServer::readFrom(std::shared_ptr<Connection> shared)
{
    // The shared record keeps the connection alive should the peer go meanwhile.
    Connection &connection = *shared;
    if (!connection.socket)
        return;
    // Read even while a response is under way; the bytes wait in the buffer until finishResponse()
    // calls back.
    connection.buffer.append(connection.socket->readAll());
    while (!connection.busy && connection.socket) {
        if (!connection.pending) {
            const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = connection.buffer.left(end).split('\n');
            // For "GET /a HTTP/1.1\r\nHost: x\r\n\r\n" the blank line is found at 24, so 28 bytes
            // go and the buffer starts at the body.
            connection.buffer.remove(0, end + 4);
            FakeHttpRequest request;
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            // value() gives an empty array for a missing part, so a malformed request line is
            // logged with empty fields instead of failing an index check.
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            connection.bodyLength = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
                const qsizetype colon = line.indexOf(':');
                // Skips lines with no colon or no name before it. "Host: x" has its colon at 4 and
                // becomes "Host" and "x".
                if (colon <= 0)
                    continue;
                request.headers.emplaceBack(line.left(colon), line.mid(colon + 1).trimmed());
            }
            // Clients send bodies of known size; chunked request bodies are not read.
            if (const auto length = request.header("Content-Length"))
                connection.bodyLength = length->toLongLong();
            connection.pending = std::move(request);
        }
        // The parsed head stays in pending, so the next readyRead resumes with the body.
        if (connection.buffer.size() < connection.bodyLength)
            return;
        FakeHttpRequest request = std::move(*connection.pending);
        connection.pending.reset();
        request.body = connection.buffer.left(connection.bodyLength);
        connection.buffer.remove(0, connection.bodyLength);
        // Logged before it is answered: a handler finds the request in requests(), and one that
        // gets no answer still counts for waitForRequests().
        m_requests.append(request);
        Q_EMIT requestReceived();
        // An answer without delays can finish inside this call and re-enter readFrom(). That works
        // because pending and the buffer were already cleared of this request.
        respond(shared, request);
    }
}

FakeHttpResponse FakeHttpServer::answerFor(const FakeHttpRequest &request)
{
    const auto route = m_routes.find(request.method + ' ' + request.path());
    // With a 503 and then a 200 queued, the first request takes the 503 out; the second and later
    // ones get copies of the 200.
    if (route != m_routes.end() && !route->isEmpty())
        return route->size() > 1 ? route->takeFirst() : route->constFirst();
    if (m_handler)
        return m_handler(request);
    return FakeHttpResponse::bytes(404, "no route", "text/plain");
}

void FakeHttpServer::respond(const std::shared_ptr<Connection> &connection, const FakeHttpRequest &request)
{
    // Set before the answer is chosen, so if a handler runs an event loop, new data is buffered
    // and not answered out of turn.
    connection->busy = true;
    const FakeHttpResponse response = answerFor(request);
    // busy stays set, so later requests on this connection get no answer either.
    if (response.silent)
        return;
    QTcpSocket *socket = connection->socket;
    if (response.raw) {
        socket->write(*response.raw);
        // Closes once the bytes just written have been sent.
        socket->disconnectFromHost();
        return;
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + (response.reason.isEmpty() ? reasonPhrase(response.status) : response.reason) + "\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : response.headers) {
        // A given length is sent unchecked, so a test can announce one that does not match the
        // body.
        hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    switch (response.framing) {
    case FakeHttpResponse::Framing::contentLength:
        if (!hasLength) {
            // With closeMidBody a 10-byte body is announced as 1034, so the client sees the close
            // as a truncation.
            const qsizetype length = response.body().size() + (response.closeMidBody ? missingBodyBytes : 0);
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        break;
    case FakeHttpResponse::Framing::chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case FakeHttpResponse::Framing::close:
        head += "Connection: close\r\n";
        break;
    }
    head += "\r\n";
    socket->write(head);

    if (request.method == "HEAD") {
        // The head announces the body a GET would get; none follows.
        if (response.framing == FakeHttpResponse::Framing::close)
            socket->disconnectFromHost();
        else
            connection->busy = false;
        return;
    }
    sendChunk(connection, response, 0);
}

void FakeHttpServer::sendChunk(const std::shared_ptr<Connection> &connection, const FakeHttpResponse &response,
                               qsizetype index)
{
    if (index == response.chunks.size()) {
        finishResponse(connection, response);
        return;
    }
    const std::weak_ptr<Connection> weak = connection;
    // Copies the response, since the caller's one may be gone by the time a timer or a hold runs
    // this.
    auto send = [this, weak, response, index] {
        const auto alive = weak.lock();
        if (!alive || !alive->socket)
            return;
        const QByteArray &bytes = response.chunks.at(index).bytes;
        if (response.framing == FakeHttpResponse::Framing::chunked) {
            // A chunk of size zero would end the body, so an empty one adds just its delay or
            // hold. Sizes are in hex: 12 bytes go out as "c", a line break, the bytes and another
            // line break.
            if (!bytes.isEmpty())
                alive->socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        } else {
            alive->socket->write(bytes);
        }
        sendChunk(alive, response, index + 1);
    };
    const FakeHttpChunk &chunk = response.chunks.at(index);
    const auto delay = chunk.delay;
    // A hold takes precedence, and the chunk's delay is then not used.
    if (chunk.hold) {
        // Released later, maybe after the server or the connection is gone.
        chunk.hold([server = QPointer<FakeHttpServer>(this), send = std::move(send)] {
            if (server)
                send();
        });
    } else if (delay.count() > 0) {
        // With the server as context, the timer's call is dropped if the server is destroyed
        // first.
        QTimer::singleShot(delay, this, std::move(send));
    } else {
        send();
    }
}

void FakeHttpServer::finishResponse(const std::shared_ptr<Connection> &connection, const FakeHttpResponse &response)
{
    if (!connection->socket)
        return;
    // Leaves out the final zero-size chunk, which is what makes a chunked body end unfinished.
    if (response.closeMidBody || response.framing == FakeHttpResponse::Framing::close) {
        connection->socket->disconnectFromHost();
        return;
    }
    if (response.framing == FakeHttpResponse::Framing::chunked)
        connection->socket->write("0\r\n\r\n");
    // Cleared first, because the loop in readFrom() does not run while busy is set. The call
    // serves requests buffered during a delayed response, for which no new readyRead may come.
    connection->busy = false;
    readFrom(connection);
}

} // namespace nemba::test
