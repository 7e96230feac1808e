#pragma once

#include "services/BackendByteCarrier.h"

#include "foundation/async/Channel.h"
#include "foundation/async/PendingReply.h"
#include "foundation/time/Clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QWebSocket;

namespace nemba {

// The WebSocket to a Hermes gateway on this computer, carrying the same
// JSON-RPC lines as the gateway's standard streams: each text message is one
// line, handed on with its line feed. The stream ends cleanly when the
// socket closes. Opening is timed on the injected clock; nothing goes
// through a proxy. Use it from the thread that runs its event loop.
class HermesGatewaySocket final : public BackendByteCarrier
{
public:
    // As long as the longest line the standard-streams gateway may write.
    static constexpr qint64 maxIncomingMessage = 64 * 1024 * 1024;
    static constexpr qint64 readBuffer = 256 * 1024;

    HermesGatewaySocket();
    ~HermesGatewaySocket() override;
    HermesGatewaySocket(const HermesGatewaySocket &) = delete;
    HermesGatewaySocket &operator=(const HermesGatewaySocket &) = delete;

    // Opens `url` offering `subprotocols`. Throws the transport's error as a
    // sentence, or, after `timeout`, that the gateway did not answer.
    [[nodiscard]] QCoro::Task<> open(QUrl url, QStringList subprotocols, Clock &clock, Duration timeout);
    // The subprotocol the gateway chose; empty when it chose none.
    [[nodiscard]] QString subprotocol() const;

    // Every line received, from the opening on.
    [[nodiscard]] Channel<QByteArray> start() override { return m_lines; }
    // Sends each line of `bytes` as one message. Throws BackendError::unreachable
    // once the socket no longer takes messages.
    [[nodiscard]] QCoro::Task<> send(QByteArray bytes) override;
    // Closes the socket; the stream ends at once.
    [[nodiscard]] QCoro::Task<> shutdown() override;

private:
    std::unique_ptr<QWebSocket> m_socket;
    Channel<QByteArray> m_lines;
    // The opening under way: settled by the socket's signals or its time-out.
    std::optional<PendingReply<void>> m_opening;
};

} // namespace nemba
