/*
 * Turns the registry's configurations and statuses into what a list shows: which bot it is, where
 * it runs and how it is doing. Both factories copy what the registry holds at the time of the
 * call, fall back to a not configured status, and take the place from hostLabel. That function
 * names a computer for a managed bot and leaves a direct bot to endpointIdentity, whose key groups
 * bots that share an endpoint. Nothing here keeps state or changes the registry, so a list has to
 * make its bots again to see newer values.
 */
#include "Bot.h"

#include "BackendRegistry.h"
#include "foundation/text/Text.h"

#include <QUrl>

namespace nemba {

namespace {

const QString kThisComputer = QStringLiteral("This computer");
const QString kPairedComputer = QStringLiteral("Paired computer");
const QString kNeedsKey = QStringLiteral("Needs its API key");

// False for a direct bot, whose location has no managed part, so statusText tests isDirect()
// separately.
bool isLocal(const BackendConfiguration &configuration)
{
    const auto *managed = configuration.location.asManaged();
    return managed && managed->computerID == localComputerID;
}

} // namespace

std::optional<Bot> Bot::make(const BackendID &id, const BackendRegistry &registry)
{
    const auto configuration = registry.configuration(id);
    if (!configuration)
        return std::nullopt;
    return Bot{*configuration, registry.statuses().value(id, BackendConnectionStatus::notConfigured()),
               hostLabel(*configuration, registry)};
}

QList<Bot> Bot::all(const BackendRegistry &registry)
{
    QList<Bot> bots;
    bots.reserve(registry.configurations().size());
    for (const BackendConfiguration &configuration : registry.configurations()) {
        bots.append(Bot{configuration,
                        registry.statuses().value(configuration.id, BackendConnectionStatus::notConfigured()),
                        hostLabel(configuration, registry)});
    }
    return bots;
}

QString Bot::hostLabel(const BackendConfiguration &configuration, const BackendRegistry &registry)
{
    const auto *managed = configuration.location.asManaged();
    if (!managed)
        return endpointIdentity(configuration).displayName;
    if (managed->computerID == localComputerID)
        return kThisComputer;
    if (const auto computer = registry.pairedComputer(managed->computerID))
        return computer->name;
    return kPairedComputer;
}

QString Bot::statusText(const BackendConfiguration &configuration, const BackendConnectionStatus &status)
{
    switch (status.kind()) {
    case BackendConnectionStatus::Kind::connected:
        return QStringLiteral("Connected");
    case BackendConnectionStatus::Kind::offline:
    case BackendConnectionStatus::Kind::unavailable:
        return status.text();
    case BackendConnectionStatus::Kind::connecting:
        return QStringLiteral("Connecting…");
    case BackendConnectionStatus::Kind::notConfigured:
        if (configuration.isDirect() || isLocal(configuration))
            return kNeedsKey;
        return QStringLiteral("Waiting for its computer");
    }
    Q_UNREACHABLE();
    return {};
}

EndpointIdentity endpointIdentity(const BackendConfiguration &configuration)
{
    const auto *direct = configuration.location.asDirect();
    // The prefix keeps the kinds apart: a label and a host that both read desk give label:desk and
    // host:desk and are not grouped.
    if (direct && direct->label && !isBlank(*direct->label))
        return {QStringLiteral("label:") + *direct->label, *direct->label};
    const QString endpoint = direct ? direct->endpoint : QString();
    const QUrl url(endpoint, QUrl::StrictMode);
    // An endpoint without a scheme, such as desk-7, parses as a path with no host and falls
    // through to its own text. The host leaves out port and path, so two endpoints on one host
    // share a key.
    if (url.isValid() && !url.host().isEmpty())
        return {QStringLiteral("host:") + url.host(), url.host()};
    return {QStringLiteral("endpoint:") + endpoint, isBlank(endpoint) ? QStringLiteral("Bot") : endpoint};
}

} // namespace nemba
