#pragma once

#include "BackendConfiguration.h"
#include "BackendConnectionStatus.h"
#include "BackendID.h"

#include <QList>
#include <QString>

#include <optional>

namespace nemba {

class BackendRegistry;

// A bot as every list shows it: its configuration, its connection status and
// where it runs. A snapshot of the registry at the time it was made; identified
// by the configuration's id.
struct Bot
{
    BackendConfiguration configuration;
    BackendConnectionStatus status = BackendConnectionStatus::notConfigured();
    QString host;

    [[nodiscard]] const BackendID &id() const { return configuration.id; }

    // The bot of `id` with the registry's status for it (not configured when it
    // has none); none when the registry has no such bot. Main thread.
    [[nodiscard]] static std::optional<Bot> make(const BackendID &id, const BackendRegistry &registry);
    // One bot per configuration, in the registry's order. Main thread.
    [[nodiscard]] static QList<Bot> all(const BackendRegistry &registry);
    // "This computer", the paired computer's name ("Paired computer" when it is
    // no longer paired), or a direct bot's endpoint name. Main thread.
    [[nodiscard]] static QString hostLabel(const BackendConfiguration &configuration, const BackendRegistry &registry);
    // The one-line status sentence of the lists.
    [[nodiscard]] static QString statusText(const BackendConfiguration &configuration,
                                            const BackendConnectionStatus &status);

    friend bool operator==(const Bot &, const Bot &) = default;
};

// How a direct bot's endpoint is grouped and named.
struct EndpointIdentity
{
    // "label:<label>", "host:<host>" or "endpoint:<endpoint>".
    QString key;
    QString displayName;

    friend bool operator==(const EndpointIdentity &, const EndpointIdentity &) = default;
};

// A label that is not blank, else the endpoint URL's host, else the endpoint
// text ("Bot" when blank). A managed bot counts as an empty endpoint.
[[nodiscard]] EndpointIdentity endpointIdentity(const BackendConfiguration &configuration);

} // namespace nemba
