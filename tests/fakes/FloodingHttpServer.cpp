#include "FloodingHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <optional>
#include <stdexcept>

namespace nemba::test {

namespace {

// How often a waiting server looks whether it was stopped.
constexpr int floodingServerPollMs = 50;

// Waits until `fd` is ready for `events` or the server was stopped.
bool floodingServerWait(int fd, short events, const std::atomic<bool> &stopped)
{
    while (!stopped.load()) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, floodingServerPollMs);
        if (ready > 0)
            return (entry.revents & events) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

// The bytes that arrived at the TCP socket from `local` to `remote` and that its
// owner has not read yet, as the kernel's socket diagnostics tell; none when
// there is no such socket (any more).
std::optional<qint64> floodingServerUnreadAt(const sockaddr_in &local, const sockaddr_in &remote)
{
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return std::nullopt;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0U;
    query.request.id.idiag_sport = local.sin_port;
    query.request.id.idiag_dport = remote.sin_port;
    query.request.id.idiag_src[0] = local.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::optional<qint64> unread;
    alignas(nlmsghdr) char answer[1024];
    if (::send(diag, &query, sizeof query, 0) == ssize_t(sizeof query)) {
        const ssize_t got = ::recv(diag, answer, sizeof answer, 0);
        const auto *header = reinterpret_cast<const nlmsghdr *>(answer);
        if (got > 0 && NLMSG_OK(header, size_t(got)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY)
            unread = static_cast<const inet_diag_msg *>(NLMSG_DATA(header))->idiag_rqueue;
    }
    ::close(diag);
    return unread;
}

} // namespace

FloodingHttpServer::FloodingHttpServer(QByteArray head, QByteArray block, std::chrono::milliseconds answerAfter,
                                       std::chrono::milliseconds limit, Answers answers)
    : m_head(std::move(head))
    , m_block(std::move(block))
    , m_answers(std::move(answers))
    , m_answerAfter(answerAfter)
    , m_limit(limit)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 4) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("the flooding server could not listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

FloodingHttpServer::~FloodingHttpServer()
{
    stop();
    m_thread.join();
    ::close(m_listener);
}

void FloodingHttpServer::stop()
{
    m_stopped.store(true);
}

void FloodingHttpServer::run()
{
    int client = -1;
    sockaddr_in here{};
    sockaddr_in there{};
    QByteArray request;
    // What the client read so far: sent, less what waits in this end's send
    // queue (unacknowledged) and in the client's receive queue (unread). A
    // kernel that will not tell the receive queue counts it as read, so a
    // bound on the count is never met by a count that stays still.
    const auto noteTaken = [&] {
        int unsent = 0;
        if (::ioctl(client, SIOCOUTQ, &unsent) != 0)
            return;
        const qint64 unread = floodingServerUnreadAt(there, here).value_or(0);
        m_taken.store(std::max(m_taken.load(), m_sent.load() - unsent - unread));
    };
    const auto readHead = [&] {
        // The request is read up to the end of its head; its body is not looked at.
        request.clear();
        char buffer[4096];
        while (!request.contains("\r\n\r\n") && floodingServerWait(client, POLLIN, m_stopped)) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, got);
        }
    };
    const auto sendAll = [&](const QByteArray &bytes, bool counted) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            if (!floodingServerWait(client, POLLOUT, m_stopped))
                return false;
            const ssize_t put = ::send(client, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (put <= 0) {
                m_clientGone.store(true);
                return false;
            }
            done += put;
            if (counted) {
                m_sent.fetch_add(put);
                noteTaken();
            }
        }
        return true;
    };
    const auto scripted = [&]() -> const QByteArray * {
        for (const auto &[line, answer] : std::as_const(m_answers)) {
            if (request.startsWith(line))
                return &answer;
        }
        return nullptr;
    };
    while (true) {
        if (!floodingServerWait(m_listener, POLLIN, m_stopped))
            return;
        socklen_t length = sizeof there;
        client = ::accept4(m_listener, reinterpret_cast<sockaddr *>(&there), &length, SOCK_CLOEXEC);
        length = sizeof here;
        if (client < 0 || ::getsockname(client, reinterpret_cast<sockaddr *>(&here), &length) != 0)
            return;
        readHead();
        const QByteArray *answer = scripted();
        if (!answer)
            break;
        sendAll(*answer, false);
        ::shutdown(client, SHUT_WR);
        // Whatever the client still sends is drained until it closes its end.
        char drain[4096];
        while (floodingServerWait(client, POLLIN, m_stopped) && ::recv(client, drain, sizeof drain, 0) > 0) {
        }
        ::close(client);
    }
    std::this_thread::sleep_for(m_answerAfter);
    const auto end = std::chrono::steady_clock::now() + m_limit;
    if (request.contains("\r\n\r\n") && sendAll(m_head, false)) {
        while (std::chrono::steady_clock::now() < end && sendAll(m_block, true)) {
        }
    }
    ::close(client);
}

} // namespace nemba::test
