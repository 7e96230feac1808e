/*
 * Listens on a netlink socket for address changes and calls the handler once things have settled.
 * The notifier wakes drain, which empties the socket and restarts a single-shot timer if an
 * address came or went; the timer then calls the handler.
 */
#include "LocalAddressWatcher.h"

#include "GatewayLog.h"

#include <QSocketNotifier>
#include <QTimer>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nemba {

NetlinkAddressWatcher::NetlinkAddressWatcher(std::chrono::milliseconds settle, QObject *parent)
    : QObject(parent)
    , m_settle(settle)
{
}

NetlinkAddressWatcher::~NetlinkAddressWatcher()
{
    // The notifier must go before its descriptor is closed, or it would watch a number the system
    // may reuse.
    m_notifier.reset();
    if (m_socket >= 0)
        ::close(m_socket);
}

void NetlinkAddressWatcher::start(ChangeHandler handler)
{
    // A second call while running is ignored, new handler included. After a failure m_socket is
    // still -1, so start can be called again.
    if (m_socket >= 0)
        return;
    m_handler = std::move(handler);
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        logWarning(QStringLiteral("cannot watch this computer's addresses: ") + QString::fromLocal8Bit(strerror(errno)),
                   lcGateway());
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        logWarning(QStringLiteral("cannot watch this computer's addresses: ") + QString::fromLocal8Bit(strerror(errno)),
                   lcGateway());
        ::close(fd);
        return;
    }
    m_socket = fd;
    m_settleTimer = std::make_unique<QTimer>();
    m_settleTimer->setSingleShot(true);
    m_settleTimer->setInterval(m_settle);
    connect(m_settleTimer.get(), &QTimer::timeout, this, [this] {
        if (m_handler)
            m_handler();
    });
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });
}

void NetlinkAddressWatcher::drain()
{
    // Aligned because the bytes are read in place as nlmsghdr.
    alignas(nlmsghdr) char buffer[8192];
    bool changed = false;
    for (;;) {
        // The socket is non-blocking, so once it is empty recv fails with EAGAIN and the loop
        // ends.
        const ssize_t length = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (length < 0) {
            // ENOBUFS: events were lost, so something changed.
            if (errno == ENOBUFS)
                changed = true;
            if (errno == EINTR || errno == ENOBUFS)
                continue;
            break;
        }
        if (length == 0)
            break;
        auto remaining = static_cast<unsigned int>(length);
        for (auto *message = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_type == RTM_NEWADDR || message->nlmsg_type == RTM_DELADDR)
                changed = true;
        }
    }
    // Starting a running timer restarts it: with 500 ms, events at 0, 200 and 400 ms give one call
    // at about 900 ms.
    if (changed)
        m_settleTimer->start();
}

} // namespace nemba
