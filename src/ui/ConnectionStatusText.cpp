/*
 * Builds the short status sentence for a connection, naming the route in it when a label is given
 * and using a separate wording when none is.
 */
#include "ConnectionStatusText.h"

namespace nemba {

QString connectionStatusText(const std::optional<QString> &routeLabel, ConnectionTextState state)
{
    switch (state) {
    case ConnectionTextState::connected:
        return routeLabel ? QStringLiteral("Connected via ") + *routeLabel : QStringLiteral("Connected");
    case ConnectionTextState::connecting:
        return routeLabel ? QStringLiteral("Connecting via ") + *routeLabel + QChar(0x2026)
                          : QStringLiteral("Connecting") + QChar(0x2026);
    case ConnectionTextState::failed:
        return routeLabel ? QStringLiteral("Could not connect via ") + *routeLabel : QStringLiteral("Not connected");
    }
    // All three enumerators have returned by here, so only a value outside the enum could arrive.
    Q_UNREACHABLE();
    return {};
}

} // namespace nemba
