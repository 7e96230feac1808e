#pragma once

#include "RecordHasher.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace nemba::ovri {

// One relay server. A relay named by a bare URL has QUIC address discovery on
// port 7842 and no token.
struct RelayConfig
{
    static constexpr std::uint16_t defaultQuicPort = 7842;

    QString url;
    std::optional<std::uint16_t> quic_port;
    std::optional<QString> auth_token;

    friend bool operator==(const RelayConfig &, const RelayConfig &) = default;
};

[[nodiscard]] inline size_t qHash(const RelayConfig &config, size_t seed = 0)
{
    return RecordHasher(seed).add(config.url).add(config.quic_port).add(config.auth_token).value();
}

} // namespace nemba::ovri
