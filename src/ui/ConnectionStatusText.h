#pragma once

#include <QString>

#include <optional>

namespace nemba {

enum class ConnectionTextState { connected, connecting, failed };

// The short sentence for a connection's state, naming its route when given.
[[nodiscard]] QString connectionStatusText(const std::optional<QString> &routeLabel, ConnectionTextState state);

} // namespace nemba
