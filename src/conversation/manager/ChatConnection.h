#pragma once

#include "BackendConnectionStatus.h"

#include <optional>

namespace nemba {

class BackendRegistry;

// Whether a chat can send a message now.
enum class ChatConnection { ready, connecting, notConnected, needsSetup };

// The state across every bot and paired computer of the registry. Main thread.
[[nodiscard]] ChatConnection chatConnectionForRegistry(const BackendRegistry &registry);

// The state of a chat bound to the bot with this status.
[[nodiscard]] ChatConnection chatConnectionForStatus(const BackendConnectionStatus &status);
// The same for a bot the registry may hold no status for (needsSetup then).
[[nodiscard]] ChatConnection chatConnectionForStatus(const std::optional<BackendConnectionStatus> &status);

} // namespace nemba
