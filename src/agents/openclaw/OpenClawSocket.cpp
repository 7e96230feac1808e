/*
 * Wraps a QWebSocket so that coroutines can open it and read its messages in order, each wait with
 * a time limit. Signal handlers feed a channel that receive() reads, and settle the result that
 * open() awaits. Bytes admitted but not yet taken are counted in a shared Intake, and going over
 * the limit ends the connection. One object serves one connection, since the result and the
 * channel are each settled once.
 */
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

// Held by shared pointer because the channel's observer and the socket's handlers use it without a
// pointer to the OpenClawSocket.
struct OpenClawSocket::Intake
{
    QUrl url;
    qint64 waiting = 0;
};

OpenClawSocket::OpenClawSocket(std::optional<QSslConfiguration> ssl)
    : m_socket(std::make_unique<QWebSocket>())
    , m_intake(std::make_shared<Intake>())
{
    m_socket->setMaxAllowedIncomingMessageSize(maxIncomingMessage);
    m_socket->setMaxAllowedIncomingFrameSize(maxIncomingMessage);
    // Each turn of the event loop parses at most this much of what waits;
    // the rest stays with the socket.
    m_socket->setReadBufferSize(readBuffer);
    if (ssl)
        m_socket->setSslConfiguration(*ssl);
    // The handlers capture these copies, which share their state with the members, and not this
    // object.
    const Channel<Message> messages = m_messages;
    const AsyncResult<void> opened = m_opened;
    const std::shared_ptr<Intake> intake = m_intake;
    // Main thread: the reader takes messages on the socket's own thread.
    messages.observeTaken([intake](const Message &message) { intake->waiting -= message.bytes.size(); });
    const auto admit = [messages, intake, socket = m_socket.get()](Message message) {
        if (messages.isFinished())
            return;
        // The check comes before the new message is added, so the last one admitted may carry the
        // count past maxWaiting; the next one is then refused.
        if (intake->waiting >= maxWaiting) {
            // What waits is let go at once: the reader learns why on its next read.
            while (messages.tryNext()) {
            }
            messages.finish(std::make_exception_ptr(BackendError::unreachable(
                QStringLiteral("OpenClaw at %1 sent messages faster than Nemba could read them (over %2 MB waiting), "
                               "so Nemba closed the connection.")
                    .arg(shownAddress(intake->url))
                    .arg(maxWaiting / (1024 * 1024)))));
            socket->close(QWebSocketProtocol::CloseCodeTooMuchData);
            return;
        }
        intake->waiting += message.bytes.size();
        messages.send(std::move(message));
    };
    QObject::connect(m_socket.get(), &QWebSocket::connected, m_socket.get(), [opened] { opened.resolve(); });
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, m_socket.get(),
                     [admit](const QString &text) { admit(Message{text.toUtf8(), false}); });
    QObject::connect(m_socket.get(), &QWebSocket::binaryMessageReceived, m_socket.get(),
                     [admit](const QByteArray &bytes) { admit(Message{bytes, true}); });
    // The peer may go while open() or receive() is waiting, so both are released.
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
    // Handlers are removed first. Done later, this call would also remove the deleteLater
    // connection made below.
    m_socket->disconnect();
    m_messages.finish(std::make_exception_ptr(disconnected()));
    // Deleting it now would drop a close frame still on its way, and this may
    // run inside one of its own signals: it goes once the peer has closed.
    QWebSocket *socket = m_socket.release();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    // The socket now owns its own end: it goes on disconnecting or after the grace period,
    // whichever is first. With the socket as context, the timer does nothing once it is gone.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(closingGrace, socket, &QObject::deleteLater);
}

// The clock is held by reference across the wait and must outlive it.
QCoro::Task<> OpenClawSocket::open(QUrl url, Clock &clock, Duration timeout)
{
    const AsyncResult<void> opened = m_opened;
    const TimerId timer = clock.schedule(clock.now() + timeout, [opened] { opened.fail(std::make_exception_ptr(silent())); });
    // Stored before connecting, so the overflow error can name the address.
    m_intake->url = url;
    m_socket->open(url);
    try {
        co_await opened;
    } catch (...) {
        clock.cancel(timer);
        throw;
    }
    clock.cancel(timer);
}

// Each call has its own deadline. Running out of time surfaces as an unreachable error rather than
// a cancellation, while an error that ended the channel is passed on unchanged.
QCoro::Task<OpenClawSocket::Message> OpenClawSocket::receive(Clock &clock, Duration timeout)
{
    const CancellationToken deadline = CancellationToken::create();
    const TimerId timer = clock.schedule(clock.now() + timeout, [deadline] { deadline.cancel(); });
    std::optional<Message> message;
    try {
        message = co_await m_messages.next(deadline);
    } catch (const CancellationError &) {
        throw silent();
    } catch (...) {
        clock.cancel(timer);
        throw;
    }
    clock.cancel(timer);
    // No message means the channel ended without an error of its own.
    if (!message)
        throw disconnected();
    co_return std::move(*message);
}

qint64 OpenClawSocket::waitingBytes() const
{
    return m_intake->waiting;
}

// Drops user info, query and fragment, which may hold credentials, because the result is shown in
// error text.
QString OpenClawSocket::shownAddress(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash)
        .toString();
}

bool OpenClawSocket::send(const QByteArray &text)
{
    if (!m_socket->isValid())
        return false;
    // The bytes must be UTF-8, as they are decoded and sent as a text message. Sending an empty
    // text reports 0 bytes, so it is counted as sent separately.
    return m_socket->sendTextMessage(QString::fromUtf8(text)) > 0 || text.isEmpty();
}

void OpenClawSocket::close(int code)
{
    // The code is cast unchecked, so the caller must pass a valid close code.
    m_socket->close(static_cast<QWebSocketProtocol::CloseCode>(code));
}

} // namespace nemba
