#pragma once

#include "AgentBackend.h"
#include "GatewayAgent.h"

#include <memory>

namespace nemba {

// The back end of a built-in bot (runtime "nemba") over its helper's address
// in the roster and the agent's key ("agent-key.<id>", empty when none).
// Fails with "nemba:agent_starting" while the helper has published no
// address, and with the transport's error for an address that is not http
// or https with a host.
[[nodiscard]] std::shared_ptr<AgentBackend> makeHarnessBackend(const GatewayAgent &agent, const BackendID &id,
                                                               const BackendDescriptor &descriptor,
                                                               const QString &apiKey);

} // namespace nemba
