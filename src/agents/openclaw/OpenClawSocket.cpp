#include "OpenClawSocket.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/CancellationToken.h"

#include <QTimer>
#include <QWebSocket>

namespace nemba {

namespace {

// How long a closing socket may wait for the peer's answer before it goes.
constexpr std::chrono::seconds closingGrace{10};

BackendError disconnected()
{
    return BackendError::unreachable(QStringLiteral("OpenClaw disconnected."));
}

BackendError silent()
{
    return BackendError::unreachable(QStringLiteral("OpenClaw did not answer the connection."));
}

} // namespace

OpenClawSocket::OpenClawSocket(std::optional<QSslConfiguration> ssl)
    : m_socket(std::make_unique<QWebSocket>())
{
    m_socket->setMaxAllowedIncomingMessageSize(maxIncomingMessage);
    m_socket->setMaxAllowedIncomingFrameSize(maxIncomingMessage);
    // Each turn of the event loop parses at most this much of what waits;
    // the rest stays with the socket.
    m_socket->setReadBufferSize(readBuffer);
    if (ssl)
        m_socket->setSslConfiguration(*ssl);
    const Channel<QByteArray> messages = m_messages;
    const AsyncResult<void> opened = m_opened;
    QObject::connect(m_socket.get(), &QWebSocket::connected, m_socket.get(), [opened] { opened.resolve(); });
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, m_socket.get(),
                     [messages](const QString &text) { messages.send(text.toUtf8()); });
    QObject::connect(m_socket.get(), &QWebSocket::binaryMessageReceived, m_socket.get(),
                     [messages](const QByteArray &bytes) { messages.send(bytes); });
    QObject::connect(m_socket.get(), &QWebSocket::disconnected, m_socket.get(), [messages, opened] {
        opened.fail(std::make_exception_ptr(disconnected()));
        messages.finish(std::make_exception_ptr(disconnected()));
    });
    QObject::connect(m_socket.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), m_socket.get(),
                     [socket = m_socket.get(), opened](QAbstractSocket::SocketError) {
        opened.fail(std::make_exception_ptr(
            BackendError::unreachable(QStringLiteral("Nemba could not connect to OpenClaw: %1").arg(socket->errorString()))));
    });
}

OpenClawSocket::~OpenClawSocket()
{
    m_socket->disconnect();
    m_messages.finish(std::make_exception_ptr(disconnected()));
    // Deleting it now would drop a close frame still on its way, and this may
    // run inside one of its own signals: it goes once the peer has closed.
    QWebSocket *socket = m_socket.release();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(closingGrace, socket, &QObject::deleteLater);
}

QCoro::Task<> OpenClawSocket::open(QUrl url, Clock &clock, Duration timeout)
{
    const AsyncResult<void> opened = m_opened;
    const TimerId timer = clock.schedule(clock.now() + timeout, [opened] { opened.fail(std::make_exception_ptr(silent())); });
    m_socket->open(url);
    try {
        co_await opened;
    } catch (...) {
        clock.cancel(timer);
        throw;
    }
    clock.cancel(timer);
}

QCoro::Task<QByteArray> OpenClawSocket::receive(Clock &clock, Duration timeout)
{
    const CancellationToken deadline = CancellationToken::create();
    const TimerId timer = clock.schedule(clock.now() + timeout, [deadline] { deadline.cancel(); });
    std::optional<QByteArray> message;
    try {
        message = co_await m_messages.next(deadline);
    } catch (const CancellationError &) {
        throw silent();
    } catch (...) {
        clock.cancel(timer);
        throw;
    }
    clock.cancel(timer);
    if (!message)
        throw disconnected();
    co_return std::move(*message);
}

bool OpenClawSocket::send(const QByteArray &text)
{
    if (!m_socket->isValid())
        return false;
    return m_socket->sendTextMessage(QString::fromUtf8(text)) > 0 || text.isEmpty();
}

void OpenClawSocket::close(int code)
{
    m_socket->close(static_cast<QWebSocketProtocol::CloseCode>(code));
}

} // namespace nemba
