#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace nemba::test {

// An HTTP server on 127.0.0.1 that answers one request, `answerAfter` once it
// has read it (a round trip across a network), with `head` and then writes
// `block` over and over, as fast as the client takes it, until it is
// stopped, the client goes or `limit` has passed (then it closes). Requests
// before it whose request line starts with a key of `answers` get that
// whole answer instead, each on a connection that then closes. It runs on a
// thread of its own, so a test's event loop sees only what the client side does.
class FloodingHttpServer
{
public:
    using Answers = QList<std::pair<QByteArray, QByteArray>>;

    FloodingHttpServer(QByteArray head, QByteArray block, std::chrono::milliseconds answerAfter,
                       std::chrono::milliseconds limit = std::chrono::seconds(20), Answers answers = {});
    ~FloodingHttpServer();
    FloodingHttpServer(const FloodingHttpServer &) = delete;
    FloodingHttpServer &operator=(const FloodingHttpServer &) = delete;

    [[nodiscard]] quint16 port() const { return m_port; }
    // Body bytes the kernel took so far.
    [[nodiscard]] qint64 bytesSent() const { return m_sent.load(); }
    // Body bytes the client has read off its socket: those sent, less what the
    // kernel still holds on either end of the connection (which can be tens of
    // megabytes on loopback), as last seen while the connection was open.
    [[nodiscard]] qint64 bytesTaken() const { return m_taken.load(); }
    // Whether the client closed its end (or the connection failed).
    [[nodiscard]] bool clientGone() const { return m_clientGone.load(); }
    // Ends the flood; the connection closes.
    void stop();

private:
    void run();

    QByteArray m_head;
    QByteArray m_block;
    Answers m_answers;
    std::chrono::milliseconds m_answerAfter;
    std::chrono::milliseconds m_limit;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_clientGone{false};
    std::atomic<qint64> m_sent{0};
    std::atomic<qint64> m_taken{0};
    std::thread m_thread;
};

} // namespace nemba::test
