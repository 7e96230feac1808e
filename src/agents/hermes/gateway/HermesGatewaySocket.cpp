/*
 * Carries gateway lines over a QWebSocket, whose signals drive everything: they settle the pending
 * opening, feed received messages into the line channel and finish it on disconnection. open()
 * waits for the first of those signals or the time-out, and send() splits bytes back into
 * messages. The destructor cuts the signals off and leaves the socket to close and delete itself
 * on the event loop.
 */
#include "HermesGatewaySocket.h"

#include "BackendError.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

namespace nemba {

namespace {

// How long a closing socket may wait for the gateway's answer before it goes.
constexpr std::chrono::seconds closingGrace{5};

} // namespace

HermesGatewaySocket::HermesGatewaySocket()
    : m_socket(std::make_unique<QWebSocket>())
{
    // The gateway listens on loopback: a proxy could only get in the way, or see the ticket.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    // A message sent as a single frame has to pass both limits, so they are raised together.
    m_socket->setMaxAllowedIncomingMessageSize(maxIncomingMessage);
    m_socket->setMaxAllowedIncomingFrameSize(maxIncomingMessage);
    m_socket->setReadBufferSize(readBuffer);
    // Captured by value, this copy feeds the same stream that start() hands out.
    const Channel<QByteArray> lines = m_lines;
    QObject::connect(m_socket.get(), &QWebSocket::connected, m_socket.get(), [this] {
        if (m_opening)
            m_opening->resolve();
    });
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, m_socket.get(),
                     [lines](const QString &text) { lines.send(text.toUtf8() + '\n'); });
    QObject::connect(m_socket.get(), &QWebSocket::disconnected, m_socket.get(), [this, lines] {
        // Fails an open() still waiting, so that it need not run into its time-out.
        if (m_opening)
            m_opening->fail(std::make_exception_ptr(
                BackendError::unreachable(QStringLiteral("The Hermes gateway closed the connection as it opened."))));
        lines.finish(nullptr);
    });
    QObject::connect(m_socket.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), m_socket.get(),
                     [this](QAbstractSocket::SocketError) {
        if (m_opening)
            m_opening->fail(std::make_exception_ptr(BackendError::unreachable(m_socket->errorString())));
    });
}

HermesGatewaySocket::~HermesGatewaySocket()
{
    // The handlers capture `this`, and the socket outlives this object, so they must be
    // disconnected before anything else.
    m_socket->disconnect();
    m_lines.finish(nullptr);
    if (m_opening)
        m_opening->fail(std::make_exception_ptr(BackendError::unreachable(QStringLiteral("The connection to Hermes ended."))));
    // Deleting it now would drop the close frame on its way, and this may run
    // inside one of its own signals: it goes once the gateway has closed.
    QWebSocket *socket = m_socket.release();
    // A socket that is not connected will emit no further disconnected(), so nothing is worth
    // waiting for.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    socket->close();
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // Covers a gateway that never answers the close, and a disconnected() emitted before the
    // connection above was made. With the socket as context, the timer lapses if it is deleted
    // first.
    QTimer::singleShot(closingGrace, socket, &QObject::deleteLater);
}

QCoro::Task<> HermesGatewaySocket::open(QUrl url, QStringList subprotocols, Clock &clock, Duration timeout)
{
    const PendingReply<void> opening(clock, timeout, [] {
        return std::make_exception_ptr(BackendError::unreachable(QStringLiteral("The Hermes gateway did not answer.")));
    });
    // Set before the socket opens, so that the handlers find it whenever a signal arrives. `clock`
    // is held by reference and must outlive the wait.
    m_opening = opening;
    QWebSocketHandshakeOptions options;
    options.setSubprotocols(subprotocols);
    m_socket->open(QNetworkRequest(url), options);
    co_await opening.value();
}

QString HermesGatewaySocket::subprotocol() const
{
    return m_socket->subprotocol();
}

QCoro::Task<> HermesGatewaySocket::send(QByteArray bytes)
{
    for (const QByteArray &line : bytes.split('\n')) {
        // "a\nb\n" splits into "a", "b" and an empty piece. The empty one is no line, and sending
        // it would return 0, which counts as failure below. When a line fails, those before it
        // have already been handed to the socket.
        if (line.isEmpty())
            continue;
        if (!m_socket->isValid() || m_socket->sendTextMessage(QString::fromUtf8(line)) <= 0)
            throw BackendError::unreachable(QStringLiteral("The connection to Hermes ended."));
    }
    co_return;
}

QCoro::Task<> HermesGatewaySocket::shutdown()
{
    m_socket->close();
    // Readers are released now instead of when the gateway answers the close.
    m_lines.finish(nullptr);
    co_return;
}

} // namespace nemba
