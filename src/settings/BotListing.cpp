/*
 * Prepares the registry's bots for display in settings: which to list, in what order and groups,
 * and with what title, status dot and menu. The functions keep no state and read the registry
 * afresh on each call, so callers must ask again after it changes.
 */
#include "BotListing.h"

#include "BackendRegistry.h"
#include "Bot.h"

#include <QCollator>

#include <algorithm>

namespace nemba::BotListing {

QList<BackendConfiguration> syncedBots(const BackendRegistry &registry)
{
    QList<BackendConfiguration> remote;
    for (const BackendConfiguration &configuration : registry.configurations()) {
        // Only managed bots on another computer pass, so the loops below can dereference
        // asManaged() without a check.
        const BackendLocation::Managed *managed = configuration.location.asManaged();
        if (managed && managed->computerID != localComputerID)
            remote.append(configuration);
    }
    QList<BackendConfiguration> result;
    // Orders bots by their computer's place among the paired ones, keeping registry order within
    // each. With computers A, B and bots b1 (B), x1 (unpaired X), a1 (A), the result is a1, b1,
    // x1.
    for (const PairedComputer &computer : registry.pairedComputers()) {
        for (const BackendConfiguration &configuration : remote) {
            if (configuration.location.asManaged()->computerID == computer.id)
                result.append(configuration);
        }
    }
    // Bots whose computer is no longer paired go last instead of vanishing from the list.
    for (const BackendConfiguration &configuration : remote) {
        if (!registry.pairedComputer(configuration.location.asManaged()->computerID))
            result.append(configuration);
    }
    return result;
}

QList<AgentGroup> directGroups(const BackendRegistry &registry)
{
    QList<AgentGroup> groups;
    for (const BackendConfiguration &configuration : registry.configurations()) {
        if (!configuration.isDirect())
            continue;
        const EndpointIdentity identity = endpointIdentity(configuration);
        const QString id = QStringLiteral("direct.") + identity.key;
        auto group = std::find_if(groups.begin(), groups.end(), [&id](const AgentGroup &g) { return g.id == id; });
        // The first bot of an endpoint creates the group and gives it its title; later ones with
        // the same identity key join it in registry order.
        if (group == groups.end())
            groups.append(AgentGroup{id, identity.displayName, {configuration}});
        else
            group->configurations.append(configuration);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(groups.begin(), groups.end(), [&collator](const AgentGroup &a, const AgentGroup &b) {
        // Titles that differ only in case compare as equal here, so "API" and "api" fall through
        // to the id. Ids are unique among the groups, which makes the order independent of the
        // registry's.
        const int order = collator.compare(a.title, b.title);
        if (order != 0)
            return order < 0;
        return a.id < b.id;
    });
    return groups;
}

StatusDotColor statusColor(BackendConnectionStatus::Kind kind)
{
    switch (kind) {
    case BackendConnectionStatus::Kind::connected:
        return StatusDotColor::none;
    case BackendConnectionStatus::Kind::offline:
    case BackendConnectionStatus::Kind::unavailable:
    case BackendConnectionStatus::Kind::connecting:
        return StatusDotColor::orange;
    case BackendConnectionStatus::Kind::notConfigured:
        return StatusDotColor::secondary;
    }
    // Reached only by a value outside the enumerators; with no default label, compilers can warn
    // when a new kind is not handled above.
    return StatusDotColor::secondary;
}

BotRowPresentation row(const BackendConfiguration &configuration, const BackendRegistry &registry)
{
    const std::optional<Bot> bot = Bot::make(configuration.id, registry);
    // A configuration that yields no Bot still gets a row, with the registry's status and without
    // a badge.
    const BackendConnectionStatus status = bot ? bot->status : registry.status(configuration.id);
    BotRowPresentation result;
    result.title = configuration.name;
    result.detail = Bot::statusText(configuration, status);
    result.status = statusColor(status.kind());
    if (bot && configuration.kind != BackendKind::nemba())
        result.badge = configuration.kind.displayName();
    return result;
}

// The first match wins: direct bots are settled before computers are considered, and a missing
// computer takes precedence over managing. If no Bot can be made either, the result is a default
// BotMenu.
BotMenu menu(const BackendConfiguration &configuration, const BackendRegistry &registry)
{
    if (configuration.isDirect())
        return {BotMenu::Kind::direct, {}};
    if (registry.hasMissingComputer(configuration))
        return {BotMenu::Kind::missingComputer, {}};
    if (const std::optional<Bot> bot = Bot::make(configuration.id, registry))
        return {BotMenu::Kind::manage, QStringLiteral("Manage on %1").arg(bot->host)};
    return {};
}

} // namespace nemba::BotListing
