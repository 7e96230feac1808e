/*
 * Reduces the registry or one status to a chat connection: no connected configuration gives
 * needsSetup, and a status that is not connected gives notConnected.
 */
#include "ChatConnection.h"

#include "BackendRegistry.h"

namespace nemba {

// Placeholder bodies until the connection rules land.

ChatConnection chatConnectionForRegistry(const BackendRegistry &registry)
{
    return registry.connectedConfigurations().isEmpty() ? ChatConnection::needsSetup : ChatConnection::ready;
}

ChatConnection chatConnectionForStatus(const BackendConnectionStatus &status)
{
    return status.isConnected() ? ChatConnection::ready : ChatConnection::notConnected;
}

} // namespace nemba
