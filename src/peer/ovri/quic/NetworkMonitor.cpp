/*
 * Turns bursts of kernel network reports into single callbacks. start() opens the source on the
 * caller's thread and posts the rest to the I/O loop, where reading a report pushes a settle timer
 * forward and the timer's expiry calls back. Closing the socket happens on the I/O thread too,
 * through stop() or the destructor.
 */
#include "NetworkMonitor.h"

#include "IoLoop.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace nemba::ovri::quic {

namespace {

int openRouteSocket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    // The groups choose which reports the kernel sends here: links, and addresses and routes of
    // both IP versions.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::shared_ptr<NetworkMonitor> NetworkMonitor::start(std::function<void()> onChange, std::optional<int> sourceFd,
                                                      std::uint64_t settleMs)
{
    const int fd = sourceFd ? *sourceFd : openRouteSocket();
    std::shared_ptr<NetworkMonitor> monitor(new NetworkMonitor(std::move(onChange), fd, settleMs));
    if (fd >= 0) {
        IoLoop::instance().post([weak = std::weak_ptr<NetworkMonitor>(monitor)] {
            auto self = weak.lock();
            // stop() may have been posted before this ran, or the monitor may be gone; then
            // nothing is watched.
            if (!self || self->m_stopped)
                return;
            self->m_timer = IoLoop::instance().addTimer([weak] {
                if (auto self = weak.lock())
                    self->onSettled();
            });
            IoLoop::instance().watch(self->m_fd, [weak] {
                if (auto self = weak.lock())
                    self->onReadable();
            });
        });
    }
    return monitor;
}

NetworkMonitor::NetworkMonitor(std::function<void()> onChange, int fd, std::uint64_t settleMs)
    : m_onChange(std::move(onChange))
    , m_fd(fd)
    , m_settleNs(settleMs * 1000000)
{
}

NetworkMonitor::~NetworkMonitor()
{
    // The I/O thread's callbacks hold only weak references, so this runs after
    // the last of them; a socket still open is closed there, where it is watched.
    if (m_fd >= 0) {
        IoLoop::instance().post([fd = m_fd, timer = m_timer] {
            IoLoop::instance().unwatch(fd);
            if (timer != 0)
                IoLoop::instance().removeTimer(timer);
            ::close(fd);
        });
    }
}

void NetworkMonitor::stop()
{
    // Without a source there is nothing to stop.
    if (m_fd < 0)
        return;
    IoLoop::instance().post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->m_stopped)
            return;
        self->m_stopped = true;
        IoLoop::instance().unwatch(self->m_fd);
        // Leaving -1 and 0 behind tells the destructor that the socket and the timer are already
        // gone.
        if (self->m_timer != 0)
            IoLoop::instance().removeTimer(std::exchange(self->m_timer, 0));
        ::close(std::exchange(self->m_fd, -1));
    });
}

void NetworkMonitor::onReadable()
{
    // Drain the whole burst; what the reports say does not matter, only that
    // something changed.
    std::array<char, 8192> buffer{};
    bool any = false;
    for (;;) {
        // The contents are ignored, so a report cut off by the buffer does no harm.
        const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // ENOBUFS: the kernel dropped reports, which is a change too.
            any = any || errno == ENOBUFS;
            break;
        }
        if (got == 0) {
            // A stand-in whose writer went away: nothing more will come.
            IoLoop::instance().unwatch(m_fd);
            break;
        }
        any = true;
    }
    // Arming again moves the one deadline: with a delay of 100 ms, reports at 0 and 60 ms give one
    // call just after 160 ms.
    if (any && m_timer != 0)
        IoLoop::instance().armTimer(m_timer, nowNs() + m_settleNs + 1);
}

void NetworkMonitor::onSettled()
{
    // A timer already gathered as due in this pass could otherwise still call after a stop.
    if (!m_stopped && m_onChange)
        m_onChange();
}

} // namespace nemba::ovri::quic
