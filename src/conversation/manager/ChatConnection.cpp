/*
 * Reduces the state of bots and paired computers to one value that says whether a chat can send.
 * The registry version tests the most useful state first and returns at the first match, while the
 * status versions map a single bot.
 */
#include "ChatConnection.h"

#include "BackendRegistry.h"

#include <algorithm>

namespace nemba {

ChatConnection chatConnectionForRegistry(const BackendRegistry &registry)
{
    // One connected bot is enough, so this must come before the connecting tests: with one bot
    // connected and another still connecting, the chat is ready.
    if (!registry.connectedConfigurations().isEmpty())
        return ChatConnection::ready;
    if (registry.isReconcilingConnections())
        return ChatConnection::connecting;
    const BackendRegistry::Statuses &statuses = registry.statuses();
    const QList<BackendConfiguration> &configurations = registry.configurations();
    const bool botConnecting = std::any_of(configurations.cbegin(), configurations.cend(),
                                           [&statuses](const BackendConfiguration &configuration) {
                                               const auto status = statuses.constFind(configuration.id);
                                               // A configuration without a status entry counts as
                                               // not connecting, and the end check keeps the
                                               // iterator from being dereferenced.
                                               return status != statuses.cend()
                                                   && status->kind() == BackendConnectionStatus::Kind::connecting;
                                           });
    if (botConnecting)
        return ChatConnection::connecting;
    const BackendRegistry::ComputerStatuses &computers = registry.pairedComputerStatuses();
    if (std::any_of(computers.cbegin(), computers.cend(), [](const PairedComputerStatus &status) {
            return status.kind() == PairedComputerStatus::Kind::connecting;
        }))
        return ChatConnection::connecting;
    // Reached only when nothing is connected or on its way. A bot already set up or a paired
    // computer needs reconnecting, not setup.
    if (registry.hasSetUpConfiguration() || !registry.pairedComputers().isEmpty())
        return ChatConnection::notConnected;
    return ChatConnection::needsSetup;
}

ChatConnection chatConnectionForStatus(const BackendConnectionStatus &status)
{
    switch (status.kind()) {
    case BackendConnectionStatus::Kind::connected:
        return ChatConnection::ready;
    case BackendConnectionStatus::Kind::connecting:
        return ChatConnection::connecting;
    case BackendConnectionStatus::Kind::offline:
        return ChatConnection::notConnected;
    case BackendConnectionStatus::Kind::unavailable:
    case BackendConnectionStatus::Kind::notConfigured:
        break;
    }
    // Unavailable and notConfigured both land here and ask for setup, unlike offline, which counts
    // as set up but not connected.
    return ChatConnection::needsSetup;
}

ChatConnection chatConnectionForStatus(const std::optional<BackendConnectionStatus> &status)
{
    return status ? chatConnectionForStatus(*status) : ChatConnection::needsSetup;
}

} // namespace nemba
