#pragma once

#include "foundation/async/AsyncResult.h"
#include "foundation/async/Channel.h"
#include "foundation/time/Clock.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QWebSocket;

namespace nemba {

// One WebSocket to a gateway: opening and every handshake message waited for
// on the injected clock (the socket itself never times out), each received
// message, text or binary, queued in arrival order until read. Qt's socket
// reads on whether or not the queue is read, so a gateway that sends faster
// than the queue is read is cut off once maxWaiting bytes wait.
class OpenClawSocket
{
public:
    // Larger messages close the socket; Qt would otherwise buffer up to 2 GiB.
    static constexpr qint64 maxIncomingMessage = 100 * 1024 * 1024;
    // What the socket takes off the network in one turn of the event loop,
    // about what the frame reader gets through between two of its yields.
    static constexpr qint64 readBuffer = 64 * 1024;
    // Received and not read yet: past this a newer message closes the socket.
    static constexpr qint64 maxWaiting = 16 * 1024 * 1024;

    struct Message
    {
        QByteArray bytes;
        bool binary = false;
    };

    explicit OpenClawSocket(std::optional<QSslConfiguration> ssl = std::nullopt);
    ~OpenClawSocket();
    OpenClawSocket(const OpenClawSocket &) = delete;
    OpenClawSocket &operator=(const OpenClawSocket &) = delete;

    // Opens the socket; throws the transport's error or, after `timeout`, unreachable.
    [[nodiscard]] QCoro::Task<> open(QUrl url, Clock &clock, Duration timeout);
    // The next message within `timeout`; throws unreachable once the socket has closed or the time is up.
    [[nodiscard]] QCoro::Task<Message> receive(Clock &clock, Duration timeout);
    // Every message until the socket closes, then the closing error.
    [[nodiscard]] Channel<Message> messages() const { return m_messages; }
    // Bytes of the messages received and not read yet.
    [[nodiscard]] qint64 waitingBytes() const;
    // False when the message could not be queued.
    bool send(const QByteArray &text);
    // Closes with `code` and no reason; a closed socket stays closed.
    void close(int code);

    // The gateway's address as the window names it: no query, no user info.
    [[nodiscard]] static QString shownAddress(const QUrl &url);

private:
    struct Intake;

    std::unique_ptr<QWebSocket> m_socket;
    std::shared_ptr<Intake> m_intake;
    Channel<Message> m_messages;
    AsyncResult<void> m_opened;
};

} // namespace nemba
