#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace nemba::test {

// One request the gateway received after the handshake, and how to answer it.
class FakeOpenClawCall
{
public:
    QString id;
    QString method;
    QJsonValue params;

    void ok(const QJsonValue &payload = QJsonValue()) const;
    void error(const QString &code, const QString &message) const;
    // The interim reply of a long-running request; a final one must follow.
    void accepted(const QJsonObject &payload = {}) const;
    void send(const QJsonObject &frame) const;
    void drop() const;

    QPointer<QWebSocket> socket;
};

// A fake OpenClaw gateway on 127.0.0.1: sends the challenge, checks the
// connect request (its ten keys, the token, the device id and the
// signature), answers hello-ok or an error, then answers each request from
// the method's script (none: silence). Other HTTP GETs on the same port
// serve the files given. Logs raw frames, requests and close codes. Over TLS
// it shows the loopback test certificate, which clients must be told to trust.
class FakeOpenClawGateway : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const FakeOpenClawCall &)>;

    enum class Challenge { normal, none, blankNonce, silent };

    struct File
    {
        int status = 200;
        QByteArray body;
        // Sent as the Content-Length instead of the body's size; the
        // connection then stays open, waiting for the rest.
        std::optional<qint64> announcedLength = {};
    };

    struct HttpRequest
    {
        QByteArray path;
        QByteArray authorization;
    };

    enum class Transport { plain, tls };

    // `port` 0 takes an ephemeral one; the stand-alone program keeps a fixed one.
    explicit FakeOpenClawGateway(QObject *parent = nullptr, quint16 port = 0, Transport transport = Transport::plain);
    ~FakeOpenClawGateway() override;

    [[nodiscard]] quint16 port() const;
    // "ws://127.0.0.1:<port>", or "wss://…" over TLS.
    [[nodiscard]] QString endpoint() const;

    // Handshake settings.
    QString token;
    // When set, the token is read from this file at every connect instead
    // (empty while it is missing): the token a fake "openclaw" set last.
    QString tokenFile;
    Challenge challenge = Challenge::normal;
    QString nonce = QStringLiteral("nonce-1");
    QStringList methods;
    QJsonObject policy;
    bool silentHello = false;

    void on(const QString &method, Handler handler) { m_handlers.insert(method, std::move(handler)); }
    void serve(const QByteArray &path, File file) { m_files.insert(path, std::move(file)); }

    // To every established socket.
    void sendEvent(const QString &event, const QJsonValue &payload);
    // Closes every socket as a crashing gateway would.
    void dropAll();

    [[nodiscard]] const QList<QByteArray> &rawFrames() const { return m_rawFrames; }
    [[nodiscard]] const QList<FakeOpenClawCall> &calls() const { return m_calls; }
    [[nodiscard]] QStringList methodsCalled() const;
    [[nodiscard]] const QList<int> &closeCodes() const { return m_closeCodes; }
    [[nodiscard]] const QList<HttpRequest> &httpRequests() const { return m_httpRequests; }
    [[nodiscard]] int handshakes() const { return m_handshakes; }
    [[nodiscard]] int connections() const { return m_connections; }
    // The last connect request's params, and whether its signature held.
    [[nodiscard]] const QJsonObject &lastConnect() const { return m_lastConnect; }
    [[nodiscard]] const QString &lastSignedText() const { return m_lastSignedText; }
    [[nodiscard]] bool lastSignatureValid() const { return m_lastSignatureValid; }
    [[nodiscard]] int establishedSockets() const;
    // Bytes written to the sockets that the client has not taken yet.
    [[nodiscard]] qint64 unsentBytes() const;

    static QStringList allMethods();

private:
    void accept(QTcpSocket *socket);
    void serveHttp(QTcpSocket *socket);
    void onWebSocket(QWebSocket *socket);
    void onMessage(QWebSocket *socket, const QByteArray &message);
    // Empty when the connect request is sound, else the wire error's code and message.
    std::optional<std::pair<QString, QString>> checkConnect(const QJsonObject &params);

    const Transport m_transport;
    QTcpServer *m_tcp;
    QWebSocketServer *m_webSockets;
    QHash<QString, Handler> m_handlers;
    QHash<QByteArray, File> m_files;
    QHash<QWebSocket *, bool> m_established;
    QList<QByteArray> m_rawFrames;
    QList<FakeOpenClawCall> m_calls;
    QList<int> m_closeCodes;
    QList<HttpRequest> m_httpRequests;
    QJsonObject m_lastConnect;
    QString m_lastSignedText;
    bool m_lastSignatureValid = false;
    int m_handshakes = 0;
    int m_connections = 0;
};

} // namespace nemba::test
