#pragma once

#include "OmpBackend.h"
#include "OmpLaunch.h"

#include "BackendProcessTarget.h"
#include "foundation/time/Clock.h"
#include "services/BackendSpawnCarrier.h"

#include <QMap>
#include <QString>

#include <memory>

namespace nemba {

// The omp back end of a roster agent of kind "omp", not yet started: a
// carrier over the agent's launch target (its explicit base environment,
// 5 s to stop, 0.25 s flush grace), a connection with 30 s and 120 s
// time-outs on `clock`, and the agent's state folder under `stateRoot`.
// Throws ResponsesTransportError "nemba:agent_not_configured" for an id
// that cannot name a folder. `clock` must outlive the back end.
[[nodiscard]] std::shared_ptr<OmpBackend> makeOmpBackend(
    const QString &agentID, BackendDescriptor descriptor, BackendProcessTarget target, const QString &stateRoot,
    Clock &clock, const QMap<QString, QString> &baseEnvironment = BackendSpawnCarrier::childBaseEnvironment());

// The same, with the target read from the agent's launch record; throws
// "nemba:agent_not_configured" when there is none, and the launch's own
// errors (a missing executable or project folder). Blocks on the file system.
[[nodiscard]] std::shared_ptr<OmpBackend> makeOmpBackend(
    const QString &agentID, BackendDescriptor descriptor, OmpLaunchStore &launches, const OmpLaunchPlaces &places,
    Clock &clock, const QMap<QString, QString> &baseEnvironment = BackendSpawnCarrier::childBaseEnvironment());

} // namespace nemba
