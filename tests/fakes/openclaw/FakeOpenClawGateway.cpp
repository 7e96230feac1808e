/*
 * Listens on one loopback TCP port, peeks at each request head and hands the connection either to
 * a WebSocket server or to a small HTTP file responder. On a WebSocket it sends a challenge,
 * checks the client's connect request, and from then on logs each request and passes it to the
 * handler registered for its method. The map from socket to established flag ties this together:
 * it decides whether a message is read as a handshake or as a call, and which sockets receive
 * events. Settings and handlers are looked up when they are needed, so a change applies from the
 * next connection or message on. The work is driven by Qt signals and needs a running event loop.
 */
#include "FakeOpenClawGateway.h"

#include "TestCertificate.h"

#include "foundation/system/Crypto.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace nemba::test {

namespace {

QByteArray fakeOpenClawGatewayCompact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An undefined or null payload is left out, while an empty object is kept: ok() sends no "payload"
// key at all, ok(QJsonObject{}) sends "payload":{}.
QJsonObject response(const QString &id, bool ok, const QJsonValue &payload, const QJsonObject &error = {})
{
    QJsonObject frame{{QStringLiteral("type"), QStringLiteral("res")}, {QStringLiteral("id"), id}, {QStringLiteral("ok"), ok}};
    if (!payload.isUndefined() && !payload.isNull())
        frame.insert(QStringLiteral("payload"), payload);
    if (!error.isEmpty())
        frame.insert(QStringLiteral("error"), error);
    return frame;
}

} // namespace

// The QPointer turns null once the socket is deleted, so a handler may keep a call and answer it
// much later; if the client has gone by then, nothing is sent.
void FakeOpenClawCall::send(const QJsonObject &frame) const
{
    if (socket)
        socket->sendTextMessage(QString::fromUtf8(fakeOpenClawGatewayCompact(frame)));
}

void FakeOpenClawCall::ok(const QJsonValue &payload) const
{
    send(response(id, true, payload));
}

// The null payload makes response() leave "payload" out, so a failed reply carries "error" alone.
void FakeOpenClawCall::error(const QString &code, const QString &message) const
{
    send(response(id, false, QJsonValue(),
                  QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}));
}

// "status" goes in last and so replaces one the caller put in the payload. The frame has the
// request's own id, as the later final reply has, so a client sees two responses for one id.
void FakeOpenClawCall::accepted(const QJsonObject &payload) const
{
    QJsonObject body = payload;
    body.insert(QStringLiteral("status"), QStringLiteral("accepted"));
    send(response(id, true, body));
}

// abort() skips the WebSocket closing handshake, so the client sees the connection break off
// instead of a close frame.
void FakeOpenClawCall::drop() const
{
    if (socket)
        socket->abort();
}

// The default for `methods`, which hello-ok announces. The list is independent of the handlers:
// on() adds nothing to it, and a method named here without a handler gets no answer.
QStringList FakeOpenClawGateway::allMethods()
{
    return {QStringLiteral("agent"),          QStringLiteral("agents.list"),     QStringLiteral("artifacts.download"),
            QStringLiteral("chat.abort"),     QStringLiteral("chat.history"),    QStringLiteral("cron.list"),
            QStringLiteral("models.list"),    QStringLiteral("sessions.create"), QStringLiteral("sessions.delete"),
            QStringLiteral("sessions.list"),  QStringLiteral("sessions.messages.subscribe"),
            QStringLiteral("sessions.patch"), QStringLiteral("tools.effective"), QStringLiteral("chat.send"),
            QStringLiteral("commands.list"),  QStringLiteral("question.list"),   QStringLiteral("question.get"),
            QStringLiteral("question.resolve")};
}

namespace {

// Both kinds come back as QTcpServer, so the rest of the gateway handles plain and TLS sockets
// alike.
QTcpServer *makeServer(FakeOpenClawGateway::Transport transport, QObject *parent)
{
    if (transport == FakeOpenClawGateway::Transport::plain)
        return new QTcpServer(parent);
    auto *server = new QSslServer(parent);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(TestCertificate::loopback().certificate);
    configuration.setPrivateKey(TestCertificate::loopback().key);
    // Clients are asked for no certificate of their own; they prove themselves in the connect
    // request instead.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(configuration);
    return server;
}

} // namespace

// Both servers are children of the gateway and go with it. The WebSocket server does not listen
// itself: it gets its sockets from accept(), which is how one port can serve both protocols.
FakeOpenClawGateway::FakeOpenClawGateway(QObject *parent, quint16 port, Transport transport)
    : QObject(parent)
    , methods(allMethods())
    , m_transport(transport)
    , m_tcp(makeServer(transport, this))
    // The TLS server has decrypted the stream already: the upgrade itself is plain.
    , m_webSockets(new QWebSocketServer(QStringLiteral("fake-openclaw"), QWebSocketServer::NonSecureMode, this))
{
    // Emitted for TLS connections only once their handshake is done.
    connect(m_tcp, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied until it
        // yields null.
        while (QTcpSocket *socket = m_tcp->nextPendingConnection())
            accept(socket);
    });
    connect(m_webSockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_webSockets->nextPendingConnection())
            onWebSocket(socket);
    });
    // If the port cannot be had, port() stays 0, which is how a caller learns of the failure.
    m_tcp->listen(QHostAddress::LocalHost, port);
}

FakeOpenClawGateway::~FakeOpenClawGateway() = default;

quint16 FakeOpenClawGateway::port() const
{
    return m_tcp->serverPort();
}

QString FakeOpenClawGateway::endpoint() const
{
    const QString scheme = m_transport == Transport::tls ? QStringLiteral("wss") : QStringLiteral("ws");
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port());
}

// Decides between WebSocket and HTTP once the blank line ending the head is there. A head that
// arrives in two pieces is peeked at twice: the first look finds no blank line and waits for the
// next readyRead.
void FakeOpenClawGateway::accept(QTcpSocket *socket)
{
    socket->setParent(this);
    // Peek until the request head is complete, then hand the untouched bytes on.
    auto onData = [this, socket] {
        // peek() leaves the bytes in the socket, because the WebSocket server has to read the
        // upgrade request itself. A read here would take it away.
        const QByteArray head = socket->peek(64 * 1024);
        if (!head.contains("\r\n\r\n"))
            return;
        // The choice is made once per connection. Without this, later data on the socket would run
        // the lambda again.
        socket->disconnect(this);
        if (head.toLower().contains("upgrade: websocket")) {
            // From here on the WebSocket side owns the TCP socket, no longer the gateway.
            socket->setParent(nullptr);
            m_webSockets->handleConnection(socket);
        } else {
            serveHttp(socket);
        }
    };
    connect(socket, &QTcpSocket::readyRead, this, onData);
    // The head may already have arrived before readyRead was connected, and then no further signal
    // need come.
    onData();
}

void FakeOpenClawGateway::serveHttp(QTcpSocket *socket)
{
    const QByteArray head = socket->readAll();
    const QList<QByteArray> lines = head.split('\n');
    HttpRequest request;
    // "GET /a.png HTTP/1.1" gives the path "/a.png". value() yields an empty array where a part is
    // missing, so a malformed line ends in a 404. trimmed() takes off the carriage return left by
    // splitting at the newline.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.path = requestLine.value(1);
    for (const QByteArray &line : lines) {
        // Only the comparison is in lower case; the value is cut from the original line, so its
        // case is kept.
        if (line.toLower().startsWith("authorization:"))
            request.authorization = line.mid(line.indexOf(':') + 1).trimmed();
    }
    // Logged before the lookup, so requests for unknown paths are recorded too.
    m_httpRequests.append(request);
    const File file = m_files.value(request.path, File{404, QByteArrayLiteral("not found")});
    // With an announced length the header and the body disagree: 10 bytes announced as 100 leave
    // the client waiting for 90 more.
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(file.status) + " Status\r\nContent-Length: "
                      + QByteArray::number(file.announcedLength.value_or(file.body.size()))
                      + "\r\nConnection: close\r\n\r\n" + file.body;
    socket->write(answer);
    // bytesWritten can come several times for one answer, so the connection is closed only when
    // nothing is left to write. An announced length keeps it open to play a stalled download.
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, holdOpen = file.announcedLength.has_value()] {
        if (socket->bytesToWrite() == 0 && !holdOpen)
            socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void FakeOpenClawGateway::onWebSocket(QWebSocket *socket)
{
    ++m_connections;
    socket->setParent(this);
    // The socket is known but not established: its first message must be a connect request, and
    // sendEvent() passes it over.
    m_established.insert(socket, false);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { onMessage(socket, text.toUtf8()); });
    // The close code is read before the socket goes, and the map entry is removed so that later
    // loops do not meet a dead pointer. deleteLater() is needed because the socket is still
    // emitting this signal.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        m_closeCodes.append(socket->closeCode());
        m_established.remove(socket);
        socket->deleteLater();
    });
    // This changes only what the client is shown. checkConnect() still compares with `nonce`,
    // whichever case was sent.
    switch (challenge) {
    case Challenge::normal:
        socket->sendTextMessage(QString::fromUtf8(fakeOpenClawGatewayCompact(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("event")},
                        {QStringLiteral("event"), QStringLiteral("connect.challenge")},
                        {QStringLiteral("payload"), QJsonObject{{QStringLiteral("nonce"), nonce}}}})));
        break;
    // An event that is not the challenge, so the client hears from the gateway but has nothing to
    // sign.
    case Challenge::none:
        socket->sendTextMessage(QString::fromUtf8(fakeOpenClawGatewayCompact(QJsonObject{{QStringLiteral("type"), QStringLiteral("event")},
                                                                      {QStringLiteral("event"), QStringLiteral("tick")}})));
        break;
    case Challenge::blankNonce:
        socket->sendTextMessage(QString::fromUtf8(fakeOpenClawGatewayCompact(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("event")},
                        {QStringLiteral("event"), QStringLiteral("connect.challenge")},
                        {QStringLiteral("payload"), QJsonObject{{QStringLiteral("nonce"), QStringLiteral(" \n")}}}})));
        break;
    case Challenge::silent:
        break;
    }
}

// Text that is not a JSON object becomes an empty frame with an empty method: before the handshake
// that closes the socket, afterwards it is logged as a call.
void FakeOpenClawGateway::onMessage(QWebSocket *socket, const QByteArray &message)
{
    m_rawFrames.append(message);
    const QJsonObject frame = QJsonDocument::fromJson(message).object();
    FakeOpenClawCall call;
    call.id = frame.value(QStringLiteral("id")).toString();
    call.method = frame.value(QStringLiteral("method")).toString();
    call.params = frame.value(QStringLiteral("params"));
    call.socket = socket;
    if (!m_established.value(socket)) {
        if (call.method != QStringLiteral("connect")) {
            socket->close(QWebSocketProtocol::CloseCodeProtocolError);
            return;
        }
        // Counts each connect request, including refused and unanswered ones, unlike
        // m_connections, which counts sockets.
        ++m_handshakes;
        m_lastConnect = call.params.toObject();
        // Returns before the check, so the signed text and the signature result keep their values
        // from an earlier connect.
        if (silentHello)
            return;
        // A refused socket stays open and unestablished, so the client may send another connect
        // request on it.
        if (const auto refusal = checkConnect(m_lastConnect)) {
            call.error(refusal->first, refusal->second);
            return;
        }
        m_established.insert(socket, true);
        QJsonObject hello{{QStringLiteral("type"), QStringLiteral("hello-ok")},
                          {QStringLiteral("protocol"), 4},
                          {QStringLiteral("features"), QJsonObject{{QStringLiteral("methods"), QJsonArray::fromStringList(methods)}}}};
        if (!policy.isEmpty())
            hello.insert(QStringLiteral("policy"), policy);
        call.ok(hello);
        return;
    }
    // Logged before the handler runs, so a method without one still shows up in calls(). Connect
    // requests do not get this far; they appear in the raw frames.
    m_calls.append(call);
    if (const auto handler = m_handlers.find(call.method); handler != m_handlers.end())
        (*handler)(call);
}

// The order of the checks decides the error: keys, token type, signature, then token value. A
// request with both a bad signature and a wrong token is therefore an INVALID_REQUEST, not
// UNAUTHORIZED.
std::optional<std::pair<QString, QString>> FakeOpenClawGateway::checkConnect(const QJsonObject &params)
{
    auto invalid = [](const QString &message) {
        return std::make_optional(std::make_pair(QStringLiteral("INVALID_REQUEST"), message));
    };
    // QJsonObject::keys() is sorted, so this list must stay alphabetical. A missing key and an
    // extra one are both refused.
    const QStringList keys{QStringLiteral("auth"),        QStringLiteral("caps"),     QStringLiteral("client"),
                           QStringLiteral("device"),      QStringLiteral("locale"),   QStringLiteral("maxProtocol"),
                           QStringLiteral("minProtocol"), QStringLiteral("role"),     QStringLiteral("scopes"),
                           QStringLiteral("userAgent")};
    if (params.keys() != keys)
        return invalid(QStringLiteral("unexpected connect keys"));
    const QJsonObject client = params.value(QStringLiteral("client")).toObject();
    const QJsonObject device = params.value(QStringLiteral("device")).toObject();
    const QJsonObject auth = params.value(QStringLiteral("auth")).toObject();
    if (!auth.value(QStringLiteral("token")).isString())
        return invalid(QStringLiteral("auth.token missing"));
    QStringList scopes;
    for (const QJsonValue &scope : params.value(QStringLiteral("scopes")).toArray())
        scopes.append(scope.toString());
    // Malformed base64url decodes to an empty array, which fails the size check below instead of
    // passing as a shortened key.
    const QByteArray publicKey = QByteArray::fromBase64(device.value(QStringLiteral("publicKey")).toString().toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray signature = QByteArray::fromBase64(device.value(QStringLiteral("signature")).toString().toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // Eleven parts joined by ten bars, the last one empty, so the text ends in a bar:
    // "v3|dev|app|ui|role|a,b|1000|tok|nonce-1|linux|". Scopes keep the order sent. The platform
    // is trimmed and put in lower case, so a client sending "Linux" must sign "linux".
    m_lastSignedText = QStringList{QStringLiteral("v3"),
                                   device.value(QStringLiteral("id")).toString(),
                                   client.value(QStringLiteral("id")).toString(),
                                   client.value(QStringLiteral("mode")).toString(),
                                   params.value(QStringLiteral("role")).toString(),
                                   scopes.join(QLatin1Char(',')),
                                   QString::number(device.value(QStringLiteral("signedAt")).toInteger()),
                                   auth.value(QStringLiteral("token")).toString(),
                                   device.value(QStringLiteral("nonce")).toString(),
                                   client.value(QStringLiteral("platform")).toString().trimmed().toLower(),
                                   QString()}
                           .join(QLatin1Char('|'));
    // The size is tested first, so the verifier is given 32-byte keys only. The device id must be
    // the SHA-256 of the raw key in lower-case hex, which ties the id to the key that signed.
    m_lastSignatureValid = publicKey.size() == 32 && crypto::ed25519Verify(publicKey, m_lastSignedText.toUtf8(), signature)
                        && device.value(QStringLiteral("nonce")).toString() == nonce
                        && device.value(QStringLiteral("id")).toString()
                               == QString::fromLatin1(QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).toHex());
    if (!m_lastSignatureValid)
        return invalid(QStringLiteral("device signature invalid"));
    QString expected = token;
    if (!tokenFile.isEmpty()) {
        QFile file(tokenFile);
        // The file's whole content is the token, a trailing newline included. An unreadable file
        // means that an empty token is expected.
        expected = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    if (auth.value(QStringLiteral("token")).toString() != expected)
        return std::make_optional(std::make_pair(QStringLiteral("UNAUTHORIZED"), QStringLiteral("gateway token mismatch")));
    return std::nullopt;
}

void FakeOpenClawGateway::sendEvent(const QString &event, const QJsonValue &payload)
{
    const QByteArray frame = fakeOpenClawGatewayCompact(QJsonObject{{QStringLiteral("type"), QStringLiteral("event")},
                                                 {QStringLiteral("event"), event},
                                                 {QStringLiteral("payload"), payload}});
    for (auto it = m_established.cbegin(); it != m_established.cend(); ++it) {
        if (it.value())
            it.key()->sendTextMessage(QString::fromUtf8(frame));
    }
}

void FakeOpenClawGateway::dropAll()
{
    // The keys are copied first because abort() can emit disconnected, whose handler removes the
    // socket from the map being walked.
    const auto sockets = m_established.keys();
    for (QWebSocket *socket : sockets)
        socket->abort();
}

// In order of arrival with repeats kept, so a test can compare the whole sequence.
QStringList FakeOpenClawGateway::methodsCalled() const
{
    QStringList names;
    for (const FakeOpenClawCall &call : m_calls)
        names.append(call.method);
    return names;
}

int FakeOpenClawGateway::establishedSockets() const
{
    int count = 0;
    for (bool established : m_established)
        count += established ? 1 : 0;
    return count;
}

qint64 FakeOpenClawGateway::unsentBytes() const
{
    qint64 unsent = 0;
    // Counts all open sockets, also those whose handshake is not done.
    for (auto it = m_established.cbegin(); it != m_established.cend(); ++it)
        unsent += it.key()->bytesToWrite();
    return unsent;
}

} // namespace nemba::test
