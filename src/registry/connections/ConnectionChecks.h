#pragma once

#include "ConnectionTarget.h"
#include "PairedComputer.h"

#include "BackendConfiguration.h"

#include <QList>
#include <QSet>
#include <QString>

#include <exception>

namespace nemba {

// The sentence a paired computer's offline status shows after a failed check.
[[nodiscard]] QString computerOfflineText(const std::exception &error);
[[nodiscard]] QString computerOfflineText(std::exception_ptr error);

// The targets to supervise: every paired computer and every configured bot.
// The connection manager passes the registry's published lists.
[[nodiscard]] QSet<ConnectionTarget> currentTargets(const QList<PairedComputer> &pairedComputers,
                                                    const QList<BackendConfiguration> &configurations);

// False for a bot on this computer: managed on "local", or a direct endpoint on
// a loopback host ("127.0.0.1", "localhost", "::1"). An endpoint that does not
// parse counts as remote.
[[nodiscard]] bool dependsOnNetwork(const BackendConfiguration &configuration);

} // namespace nemba
