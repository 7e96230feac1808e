#pragma once

#include "CallbackTraits.h"
#include "RelayMode.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace nemba::ovri {

// How an endpoint is bound; every field may be left out. No equality: it
// holds callback and relay-mode objects.
struct EndpointOptions
{
    // Absent: the library's default preset.
    std::shared_ptr<Preset> preset;
    std::optional<QString> bind_addr;
    // A port a bind address with port 0 takes while it is free (the gateway
    // keeps its port across restarts).
    std::optional<quint16> preferred_port;
    // How soon an idle link is pinged and how soon one gone silent is given
    // up (EndpointBuilder::keep_alive); the library's 10 s and 30 s when absent.
    std::optional<std::chrono::milliseconds> keep_alive;
    std::optional<std::chrono::milliseconds> idle_timeout;
    // 32 bytes (SecretKey::to_bytes); absent: a new identity.
    std::optional<QByteArray> secret_key;
    std::optional<QList<QByteArray>> alpns;
    std::optional<RelayMode> relay_mode;
    // ALPN to the creator of its handler.
    std::optional<QMap<QByteArray, std::shared_ptr<ProtocolCreator>>> protocols;
};

} // namespace nemba::ovri
