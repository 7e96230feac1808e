#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

namespace nemba::test {

// QUIC Initials as a flood tool sends them: each opens a handshake with a
// connection id of its own and a real ClientHello for `alpn`, and nothing
// follows it. The sockets are bound where the object is made (its network
// namespace), one per source address; a thread of its own sends `count`
// Initials to `target` ("10.68.0.1:4433") at `perSecond`, the sources in
// turn, and counts what comes back without answering any of it.
class HalfOpenFlood
{
public:
    struct Report
    {
        int sent = 0;
        int received = 0;
        // Retry packets: the server asking the source to prove its address.
        int retries = 0;
    };

    HalfOpenFlood(const QStringList &sources, const QString &target, QByteArray alpn, int count, int perSecond);
    ~HalfOpenFlood();
    HalfOpenFlood(const HalfOpenFlood &) = delete;
    HalfOpenFlood &operator=(const HalfOpenFlood &) = delete;

    [[nodiscard]] bool isFinished() const { return m_finished.load(); }
    // Meaningful once finished.
    [[nodiscard]] Report report() const { return m_report; }

private:
    void run(int count, int perSecond);
    // What came back so far, read without waiting.
    void drain();

    QString m_target;
    QByteArray m_alpn;
    std::vector<int> m_sockets;
    Report m_report;
    std::atomic<bool> m_finished = false;
    std::thread m_thread;
};

} // namespace nemba::test
