#pragma once

#include "foundation/async/CancellationToken.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace nemba {

// One request in flight: owns its reply, aborts it when the token is cancelled
// or the whole-transfer limit passes, and turns the way it ended into the
// transport's failures: CancellationError when the token was cancelled, a
// NetworkError (TimeoutError) for either time-out, BackendError badResponse
// when the peer closed without an HTTP head, a NetworkError with Qt's code for
// any other network failure. A reply with an HTTP status outside 2xx is no
// failure here.
class HTTPReplyReader
{
public:
    HTTPReplyReader(QNetworkReply *reply, CancellationToken cancellation, std::chrono::milliseconds resourceTimeout);
    ~HTTPReplyReader();
    HTTPReplyReader(const HTTPReplyReader &) = delete;
    HTTPReplyReader &operator=(const HTTPReplyReader &) = delete;

    [[nodiscard]] QNetworkReply *reply() const { return m_reply; }

    // Waits for the head and gives its status; none when the peer answered
    // something other than HTTP. A redirect Qt follows is not an answer.
    [[nodiscard]] QCoro::Task<std::optional<int>> status();

    // The next body bytes, at most `maximum`, as soon as there are any; empty
    // once the body has ended.
    [[nodiscard]] QCoro::Task<QByteArray> next(qint64 maximum);

    // The rest of the body, or none (and the reply aborted) when it would be
    // longer than `limit` bytes.
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> readAll(qint64 limit);

    // Stops the transfer (one of an answer outside 2xx once the reader goes);
    // nothing more is read.
    void abort();

    // Whether the whole transfer outlasted its time (not a pause in it).
    [[nodiscard]] bool outlastedItsTime() const { return m_resourceTimedOut; }

private:
    [[nodiscard]] QCoro::Task<> waitForProgress();
    [[nodiscard]] std::optional<int> statusAttribute() const;
    [[nodiscard]] bool isBeingRedirected(int status) const;
    void throwIfFailed() const;

    QNetworkReply *m_reply;
    CancellationToken m_cancellation;
    CancellationRegistration m_registration;
    QTimer m_resourceTimer;
    bool m_resourceTimedOut = false;
};

} // namespace nemba
