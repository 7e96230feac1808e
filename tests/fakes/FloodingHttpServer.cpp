#include "FloodingHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    QByteArray request;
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
            if (counted)
                m_sent.fetch_add(put);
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
        client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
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
