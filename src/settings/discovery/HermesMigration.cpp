/*
 * Goes through the roster and changes each matching bot in two steps: a launch record must exist
 * first, then the bot gets its new namespace and loses its URL. The order matters, because the old
 * prefix is also the mark of work still to do: a bot renamed without a record would be passed over
 * by later runs.
 */
#include "HermesMigration.h"

#include "HermesLaunchStore.h"
#include "HermesLocation.h"
#include "HermesProfiles.h"

#include "GatewayAgentStore.h"

#include "foundation/system/Log.h"

namespace nemba {

namespace {

NEMBA_LOGGING_CATEGORY(hermesMigrationLog, "hermes-migration")

const QString olderPrefix = QStringLiteral("hermes-local-");

// The home the agent's launch record names, writing the record first when
// there is none; none when the agent has to stay as it is.
std::optional<QString> launchHome(HermesLaunchStore &launches, const QString &agentID, const QString &profile,
                                  const QString &root)
{
    // A record that exists already is taken as it is, with no look at the folder or interpreter.
    if (std::optional<HermesLaunch> launch = launches.launch(agentID))
        return launch->home;
    const std::optional<QString> home = hermesProfileHome(profile.isEmpty() ? std::optional<QString>() : profile, root);
    // An empty profile name names nothing (not the home itself).
    if (profile.isEmpty() || !home)
        return std::nullopt;
    const std::optional<QString> interpreter = hermesInterpreter(*home);
    if (!interpreter)
        return std::nullopt;
    // A failed save leaves the bot untouched, so its prefix still selects it next time.
    try {
        launches.save(*interpreter, *home, agentID);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    return home;
}

} // namespace

void migrateHermesAgents(GatewayAgentStore &store, HermesLaunchStore &launches, const HermesLocation &location)
{
    if (!store.isComplete())
        return;
    // The loop runs over its own list, so the updates made inside it cannot disturb the iteration.
    const QList<GatewayAgent> agents = store.agents();
    for (const GatewayAgent &agent : agents) {
        if (agent.kind != QLatin1String("hermes") || !agent.memoryNamespace.startsWith(olderPrefix))
            continue;
        // "hermes-local-work" gives "work", and the bot ends up as "hermes-launch-work".
        const QString profile = agent.memoryNamespace.mid(olderPrefix.size());
        const std::optional<QString> home = launchHome(launches, agent.id, profile, location.url);
        if (!home)
            continue;
        GatewayAgent migrated = agent;
        migrated.url.clear();
        migrated.memoryNamespace = QStringLiteral("hermes-launch-") + profile;
        store.update(migrated, std::nullopt);
        logInfo(QStringLiteral("migrated hermes agent %1 from %2 to %3").arg(agent.id, agent.url, *home),
                hermesMigrationLog());
    }
}

} // namespace nemba
