#pragma once

#include "EndpointId.h"
#include "PathEvent.h"
#include "Stats.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

namespace nemba::ovri {

class BiStream;
class RecvStream;
class PathChangeCallback;
class PathEventCallback;
class SendStream;
class WatchHandle;

namespace quic {
struct ConnectionHold;
}

// An established, authenticated QUIC connection to one remote endpoint.
// Synchronous reads answer from a snapshot; waits end when the connection
// closes. Failures are OvriError Connection, Datagram or InvalidInput.
class Connection
{
public:
    explicit Connection(std::shared_ptr<quic::ConnectionHold> hold);

    [[nodiscard]] QCoro::Task<std::shared_ptr<BiStream>> accept_bi();
    [[nodiscard]] QCoro::Task<std::shared_ptr<RecvStream>> accept_uni();
    [[nodiscard]] QByteArray alpn() const;
    // error_code from 0 to 2^62 - 1; otherwise InvalidInput and the
    // connection stays open.
    void close(std::int64_t error_code, const QByteArray &reason);
    [[nodiscard]] std::optional<QString> close_reason() const;
    [[nodiscard]] QCoro::Task<QString> closed();
    [[nodiscard]] std::uint64_t datagram_send_buffer_space() const;
    [[nodiscard]] std::optional<std::uint64_t> max_datagram_size() const;
    [[nodiscard]] QCoro::Task<std::shared_ptr<BiStream>> open_bi();
    [[nodiscard]] QCoro::Task<std::shared_ptr<SendStream>> open_uni();
    [[nodiscard]] QList<PathSnapshot> paths() const;
    [[nodiscard]] QCoro::Task<QByteArray> read_datagram();
    [[nodiscard]] EndpointId remote_id() const;
    [[nodiscard]] std::optional<std::uint64_t> rtt() const;
    void send_datagram(const QByteArray &data);
    [[nodiscard]] QCoro::Task<> send_datagram_wait(QByteArray data);
    void set_max_concurrent_bi_streams(std::uint64_t count);
    void set_max_concurrent_uni_streams(std::uint64_t count);
    void set_receive_window(std::uint64_t count);
    [[nodiscard]] Side side() const;
    [[nodiscard]] std::uint64_t stable_id() const;
    [[nodiscard]] ConnectionStats stats() const;

    // Watchers, which hold the connection until they end. The paths watcher
    // calls at once with the current list (one path: no multipath here), then
    // once per change; the path-event watcher calls only for events after
    // this call, reporting a backlog overflow as one Lagged. Both end when
    // the connection closes, when stopped, or after a failed call.
    [[nodiscard]] std::shared_ptr<WatchHandle> watch_paths(std::shared_ptr<PathChangeCallback> callback);
    [[nodiscard]] std::shared_ptr<WatchHandle> watch_path_events(std::shared_ptr<PathEventCallback> callback);

    // Tests only: a path event as if the stack had reported it.
    void test_publish_path_event(const PathEvent &event);

private:
    std::shared_ptr<quic::ConnectionHold> m_hold;
};

} // namespace nemba::ovri
