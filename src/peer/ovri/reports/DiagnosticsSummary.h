#pragma once

#include "RecordHasher.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace nemba::ovri {

// The flattened summary of a network diagnostics report.
struct DiagnosticsSummary
{
    QString endpoint_id;
    QStringList direct_addrs;
    QString ovri_version;
    QString ovri_services_version;
    bool has_net_report = false;
    // Present only when a port-mapping probe ran.
    std::optional<bool> upnp;
    std::optional<bool> pcp;
    std::optional<bool> nat_pmp;

    friend bool operator==(const DiagnosticsSummary &, const DiagnosticsSummary &) = default;
};

[[nodiscard]] inline size_t qHash(const DiagnosticsSummary &s, size_t seed = 0)
{
    return RecordHasher(seed)
        .add(s.endpoint_id)
        .add(s.direct_addrs)
        .add(s.ovri_version)
        .add(s.ovri_services_version)
        .add(s.has_net_report)
        .add(s.upnp)
        .add(s.pcp)
        .add(s.nat_pmp)
        .value();
}

// How a services client is built; exactly one of api_secret,
// api_secret_from_env (true) and ssh_key_pem supplies the credential.
struct ServicesOptions
{
    std::optional<QString> api_secret;
    std::optional<bool> api_secret_from_env;
    std::optional<QString> ssh_key_pem;
    std::optional<QString> name; // 2 to 128 bytes of UTF-8 when present
    // 0 turns automatic metric pushes off; absent keeps the client's default.
    std::optional<std::uint64_t> metrics_interval_ms;

    friend bool operator==(const ServicesOptions &, const ServicesOptions &) = default;
};

[[nodiscard]] inline size_t qHash(const ServicesOptions &s, size_t seed = 0)
{
    return RecordHasher(seed)
        .add(s.api_secret)
        .add(s.api_secret_from_env)
        .add(s.ssh_key_pem)
        .add(s.name)
        .add(s.metrics_interval_ms)
        .value();
}

} // namespace nemba::ovri
