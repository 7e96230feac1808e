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
// message, text or binary, queued in arrival order until read.
class OpenClawSocket
{
public:
    // Larger messages close the socket; Qt would otherwise buffer up to 2 GiB.
    static constexpr qint64 maxIncomingMessage = 100 * 1024 * 1024;
    // What the socket takes off the network ahead of the frame reader.
    static constexpr qint64 readBuffer = 256 * 1024;

    explicit OpenClawSocket(std::optional<QSslConfiguration> ssl = std::nullopt);
    ~OpenClawSocket();
    OpenClawSocket(const OpenClawSocket &) = delete;
    OpenClawSocket &operator=(const OpenClawSocket &) = delete;

    // Opens the socket; throws the transport's error or, after `timeout`, unreachable.
    [[nodiscard]] QCoro::Task<> open(QUrl url, Clock &clock, Duration timeout);
    // The next message within `timeout`; throws unreachable once the socket has closed or the time is up.
    [[nodiscard]] QCoro::Task<QByteArray> receive(Clock &clock, Duration timeout);
    // Every message until the socket closes, then the closing error.
    [[nodiscard]] Channel<QByteArray> messages() const { return m_messages; }
    // False when the message could not be queued.
    bool send(const QByteArray &text);
    // Closes with `code` and no reason; a closed socket stays closed.
    void close(int code);

private:
    std::unique_ptr<QWebSocket> m_socket;
    Channel<QByteArray> m_messages;
    AsyncResult<void> m_opened;
};

} // namespace nemba
