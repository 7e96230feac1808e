/*
 * Carries one TCP connection on a non-blocking descriptor driven by socket notifiers. Connecting
 * walks the list of resolved addresses until one answers; from then on writes drain a shared
 * output queue and reads go straight to the caller's buffer. The write notifier first reports the
 * outcome of a pending connect and later tells when a full send buffer has room again. Closing
 * resets the descriptor and notifiers but not the queue, so every step can rely on it for cleanup.
 */
#include "PlainSocket.h"

#include <QHostInfo>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nemba::agent {

PlainSocket::PlainSocket(QObject *parent)
    : QObject(parent)
{
}

PlainSocket::~PlainSocket()
{
    close();
}

void PlainSocket::connectToHost(const QString &host, quint16 port)
{
    m_port = port;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        m_addresses = {literal};
        tryNext();
        return;
    }
    // A failed lookup leaves the list empty, so tryNext() goes directly to fail() and the owner
    // hears of it through failed().
    QHostInfo::lookupHost(host, this, [this](const QHostInfo &info) {
        m_addresses = info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>();
        tryNext();
    });
}

// Takes addresses from the front, so each is tried once. It runs again from the write notifier
// when a pending connect fails, and the close() at its start drops that attempt's descriptor.
// Bytes already queued in m_out stay for the next address.
void PlainSocket::tryNext()
{
    close();
    m_failed = false;
    while (!m_addresses.isEmpty()) {
        const QHostAddress address = m_addresses.takeFirst();
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            auto *ipv4 = reinterpret_cast<sockaddr_in *>(&storage);
            ipv4->sin_family = AF_INET;
            ipv4->sin_port = htons(m_port);
            // toIPv4Address() gives host byte order, while the socket address needs network order.
            ipv4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof(sockaddr_in);
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            ipv6->sin6_family = AF_INET6;
            ipv6->sin6_port = htons(m_port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            memcpy(&ipv6->sin6_addr, bytes.c, sizeof(bytes.c));
            ipv6->sin6_scope_id = address.scopeId().toUInt();
            length = sizeof(sockaddr_in6);
        } else {
            continue;
        }
        m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            continue;
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&storage), length) == 0) {
            established();
            return;
        }
        // The attempt goes on in the background. The descriptor turns writable when it ends, well
        // or badly, so SO_ERROR has to tell which.
        if (errno == EINPROGRESS) {
            m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
            connect(m_writable, &QSocketNotifier::activated, this, [this] {
                if (m_connected) {
                    flush();
                    return;
                }
                int error = 0;
                socklen_t size = sizeof(error);
                if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                    established();
                else
                    tryNext();
            });
            return;
        }
        close();
    }
    fail();
}

void PlainSocket::established()
{
    m_connected = true;
    const int on = 1;
    (void)::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    // A connect that succeeded at once never made a write notifier, yet flush() needs one when the
    // send buffer fills.
    if (!m_writable) {
        m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        connect(m_writable, &QSocketNotifier::activated, this, [this] { flush(); });
    }
    // An idle connection is nearly always writable, so an enabled notifier would wake the event
    // loop without pause.
    m_writable->setEnabled(false);
    m_readable = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_readable->setEnabled(m_watching);
    connect(m_readable, &QSocketNotifier::activated, this, &PlainSocket::readyRead);
    Q_EMIT connected();
    // Sends what was queued before the connection stood.
    flush();
}

void PlainSocket::write(const QByteArray &bytes)
{
    m_out += bytes;
    if (m_connected)
        flush();
}

// Sends until the queue is empty or the kernel takes no more. If 4000 of 10000 queued bytes go
// out, the other 6000 are tried at once; on EAGAIN the write notifier brings control back here.
void PlainSocket::flush()
{
    while (!m_out.isEmpty() && m_fd >= 0) {
        // MSG_NOSIGNAL turns a write to a broken connection into an error instead of a SIGPIPE
        // that would end the process.
        const ssize_t sent = ::send(m_fd, m_out.constData(), size_t(m_out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            m_out.remove(0, sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writable->setEnabled(true);
            return;
        }
        fail();
        return;
    }
    if (m_writable)
        m_writable->setEnabled(false);
}

qsizetype PlainSocket::read(char *into, qsizetype size)
{
    if (m_fd < 0 || !m_connected)
        return 0;
    while (true) {
        const ssize_t got = ::recv(m_fd, into, size_t(size), MSG_DONTWAIT);
        if (got > 0)
            return qsizetype(got);
        if (got == 0) {
            m_atEnd = true;
            return 0;
        }
        if (errno == EINTR)
            continue;
        // A read error is only recorded, without failed(), so the caller must check hasFailed()
        // after a 0.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            m_failed = true;
        return 0;
    }
}

void PlainSocket::watchReads(bool watch)
{
    m_watching = watch;
    if (m_readable)
        m_readable->setEnabled(watch);
}

void PlainSocket::fail()
{
    m_failed = true;
    // Closed before the signal, so handlers find the socket already down.
    close();
    Q_EMIT failed();
}

void PlainSocket::close()
{
    // Perhaps from a notifier's own signal: they go once it has returned.
    for (QSocketNotifier *notifier : {std::exchange(m_readable, nullptr), std::exchange(m_writable, nullptr)}) {
        if (notifier) {
            // Disabled before the descriptor closes, since the system may give its number to
            // another file while the notifier still awaits deletion.
            notifier->setEnabled(false);
            notifier->disconnect(this);
            notifier->deleteLater();
        }
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_connected = false;
}

} // namespace nemba::agent
