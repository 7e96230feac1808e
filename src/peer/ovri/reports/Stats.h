#pragma once

#include "RecordHasher.h"

#include <QString>

#include <cstdint>

namespace nemba::ovri {

// The headline counters of one connection; the library's unsigned counters
// are carried bit for bit in signed fields.
struct ConnectionStats
{
    std::int64_t udp_tx_datagrams = 0;
    std::int64_t udp_tx_bytes = 0;
    std::int64_t udp_rx_datagrams = 0;
    std::int64_t udp_rx_bytes = 0;
    std::int64_t lost_packets = 0;
    std::int64_t lost_bytes = 0;

    friend bool operator==(const ConnectionStats &, const ConnectionStats &) = default;
};

// One endpoint metric.
struct CounterStats
{
    std::uint32_t value = 0;
    QString description;

    friend bool operator==(const CounterStats &, const CounterStats &) = default;
};

// The headline numbers of one network path.
struct PathStatsRecord
{
    std::uint64_t rtt_ms = 0;
    std::uint64_t udp_tx_datagrams = 0;
    std::uint64_t udp_tx_bytes = 0;
    std::uint64_t udp_rx_datagrams = 0;
    std::uint64_t udp_rx_bytes = 0;
    std::uint64_t cwnd = 0;
    std::uint64_t congestion_events = 0;
    std::uint64_t lost_packets = 0;
    std::uint64_t lost_bytes = 0;
    std::uint32_t current_mtu = 0;

    friend bool operator==(const PathStatsRecord &, const PathStatsRecord &) = default;
};

// One open network path of a connection.
struct PathSnapshot
{
    QString id;
    bool is_selected = false;
    QString remote_addr; // IP and port, or the relay URL
    bool is_ip = false;
    bool is_relay = false;
    std::uint64_t rtt_ms = 0;
    PathStatsRecord stats;

    friend bool operator==(const PathSnapshot &, const PathSnapshot &) = default;
};

[[nodiscard]] inline size_t qHash(const ConnectionStats &s, size_t seed = 0)
{
    return qHashMulti(seed, s.udp_tx_datagrams, s.udp_tx_bytes, s.udp_rx_datagrams, s.udp_rx_bytes, s.lost_packets,
                      s.lost_bytes);
}

[[nodiscard]] inline size_t qHash(const CounterStats &s, size_t seed = 0)
{
    return qHashMulti(seed, s.value, s.description);
}

[[nodiscard]] inline size_t qHash(const PathStatsRecord &s, size_t seed = 0)
{
    return qHashMulti(seed, s.rtt_ms, s.udp_tx_datagrams, s.udp_tx_bytes, s.udp_rx_datagrams, s.udp_rx_bytes, s.cwnd,
                      s.congestion_events, s.lost_packets, s.lost_bytes, s.current_mtu);
}

[[nodiscard]] inline size_t qHash(const PathSnapshot &s, size_t seed = 0)
{
    return qHashMulti(seed, s.id, s.is_selected, s.remote_addr, s.is_ip, s.is_relay, s.rtt_ms, s.stats);
}

} // namespace nemba::ovri
