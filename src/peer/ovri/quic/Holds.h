#pragma once

#include "AsyncMutex.h"
#include "ChangeSignal.h"
#include "NetworkMonitor.h"
#include "PathFeed.h"
#include "OvriError.h"
#include "QuicCore.h"
#include "RelayMap.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <mutex>

namespace nemba::ovri::quic {

// What every library object of one connection shares: when the last of them
// goes while the connection is open, the connection closes ("closed").
struct ConnectionHold
{
    explicit ConnectionHold(std::shared_ptr<ConnectionCore> core);
    ~ConnectionHold() { core->close(0, {}); }
    ConnectionHold(const ConnectionHold &) = delete;
    ConnectionHold &operator=(const ConnectionHold &) = delete;

    // Publishes a path event; every event but Lagged changes the path list.
    void publishPathEvent(const PathEvent &event);
    // Ends the path list and the event feed once the connection has closed;
    // the first connection watcher asks for it.
    void followClose();

    std::shared_ptr<ConnectionCore> core;
    std::shared_ptr<PathFeed> pathEvents = std::make_shared<PathFeed>();
    std::shared_ptr<ChangeSignal> pathsChanged = std::make_shared<ChangeSignal>();

private:
    std::once_flag m_followingClose;
};

// One half of a stream and its lock, shared by every object for that half.
struct StreamHalf
{
    StreamHalf(std::shared_ptr<ConnectionHold> connection, std::int64_t id, bool send)
        : connection(std::move(connection))
        , id(id)
        , send(send)
    {
    }
    ~StreamHalf()
    {
        if (send)
            connection->core->releaseSend(id);
        else
            connection->core->releaseRecv(id);
    }
    StreamHalf(const StreamHalf &) = delete;
    StreamHalf &operator=(const StreamHalf &) = delete;

    [[nodiscard]] ConnectionCore &core() const { return *connection->core; }

    std::shared_ptr<ConnectionHold> connection;
    const std::int64_t id;
    const bool send;
    std::shared_ptr<AsyncMutex> lock = std::make_shared<AsyncMutex>();
};

// What every library object of one endpoint shares; the endpoint closes when
// the last of them goes.
struct EndpointHold
{
    explicit EndpointHold(std::shared_ptr<EndpointCore> core)
        : core(std::move(core))
    {
    }
    ~EndpointHold()
    {
        if (monitor)
            monitor->stop();
        if (!core->isClosed())
            [[maybe_unused]] auto closing = core->close();
    }
    EndpointHold(const EndpointHold &) = delete;
    EndpointHold &operator=(const EndpointHold &) = delete;

    // Starts following the network on the calling thread (its namespace).
    void startMonitor(const TestSettings &test);
    // The endpoint's close has finished: the watched sources end.
    void markClosed();

    std::shared_ptr<EndpointCore> core;
    RelayMap relays = RelayMap::empty();
    // One change per settled burst of network reports.
    std::shared_ptr<ChangeSignal> network = std::make_shared<ChangeSignal>();
    // Network bursts and external-address changes: the address may differ.
    std::shared_ptr<ChangeSignal> address = std::make_shared<ChangeSignal>();
    // The home-relay list, which never changes here: it only ends.
    std::shared_ptr<ChangeSignal> homeRelays = std::make_shared<ChangeSignal>();
    std::shared_ptr<NetworkMonitor> monitor;
    // No relay servers on this platform: nothing ever brings the endpoint online.
    AsyncResult<> online;
};

// Closes the endpoint through the stack and ends its watched sources.
[[nodiscard]] QCoro::Task<> closeEndpoint(std::shared_ptr<EndpointHold> hold);

// A failure of the stack as the library's error of `kind`.
[[nodiscard]] inline OvriError stackError(OvriErrorKind kind, const StackError &error)
{
    return OvriError(kind, error.text());
}

// Awaits `result`, turning a stack failure into an error of `kind`.
template<typename T>
[[nodiscard]] QCoro::Task<T> awaitStack(AsyncResult<T> result, OvriErrorKind kind)
{
    std::optional<StackError> failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await result;
            co_return;
        } else {
            co_return co_await result;
        }
    } catch (const StackError &error) {
        failure = error;
    }
    throw stackError(kind, *failure);
}

// 2^62 - 1, the largest QUIC variable-length integer.
inline constexpr std::uint64_t maxVarInt = (std::uint64_t(1) << 62) - 1;

// "client bidirectional stream 0"
[[nodiscard]] QString streamIdText(std::int64_t id);

} // namespace nemba::ovri::quic
