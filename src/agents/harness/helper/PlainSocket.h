#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QSocketNotifier;

namespace nemba::agent {

// A plain TCP connection read and written on its own descriptor, so its
// reader decides when the event loop watches it: a stream whose pieces are
// gathered anyway need not wake the helper for each one (see
// ProviderRequest::holdReads). Connects to each address of the host in turn.
class PlainSocket : public QObject
{
    Q_OBJECT

public:
    explicit PlainSocket(QObject *parent = nullptr);
    ~PlainSocket() override;

    void connectToHost(const QString &host, quint16 port);
    // Queued and written as the connection takes it.
    void write(const QByteArray &bytes);
    // Up to `size` bytes that have arrived, without waiting: their count, 0
    // when none has (see atEnd() and hasFailed() for why).
    [[nodiscard]] qsizetype read(char *into, qsizetype size);
    [[nodiscard]] bool atEnd() const { return m_atEnd; }
    [[nodiscard]] bool hasFailed() const { return m_failed; }
    // Whether the event loop tells of arrivals (readyRead); on by default.
    void watchReads(bool watch);
    void close();

Q_SIGNALS:
    void connected();
    void readyRead();
    // No address took the connection, or an established one broke while writing.
    void failed();

private:
    void tryNext();
    void established();
    void flush();
    void fail();

    int m_fd = -1;
    quint16 m_port = 0;
    QList<QHostAddress> m_addresses;
    QSocketNotifier *m_readable = nullptr;
    QSocketNotifier *m_writable = nullptr;
    QByteArray m_out;
    bool m_connected = false;
    bool m_watching = true;
    bool m_atEnd = false;
    bool m_failed = false;
};

} // namespace nemba::agent
