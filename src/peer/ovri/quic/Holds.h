#pragma once

#include "AsyncMutex.h"
#include "OvriError.h"
#include "QuicCore.h"
#include "RelayMap.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace nemba::ovri::quic {

// What every library object of one connection shares: when the last of them
// goes while the connection is open, the connection closes ("closed").
struct ConnectionHold
{
    explicit ConnectionHold(std::shared_ptr<ConnectionCore> core)
        : core(std::move(core))
    {
    }
    ~ConnectionHold() { core->close(0, {}); }
    ConnectionHold(const ConnectionHold &) = delete;
    ConnectionHold &operator=(const ConnectionHold &) = delete;

    std::shared_ptr<ConnectionCore> core;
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
        if (!core->isClosed())
            [[maybe_unused]] auto closing = core->close();
    }
    EndpointHold(const EndpointHold &) = delete;
    EndpointHold &operator=(const EndpointHold &) = delete;

    std::shared_ptr<EndpointCore> core;
    RelayMap relays = RelayMap::empty();
    // No relay servers on this platform: nothing ever brings the endpoint online.
    AsyncResult<> online;
};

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
