#pragma once

#include "BackendProcessTarget.h"

#include <QMap>
#include <QString>

namespace nemba {

// Starting a Hermes gateway for a home the way Hermes' own clients start one
// when none runs: detached from Nemba, its output in the home's
// "logs/gateway-stdio.log", ending itself once nobody uses it. It is Hermes'
// gateway, not Nemba's: the person's own `hermes` attaches to it as Nemba does.
//
// Every call touches the file system or starts a process: run it off the UI thread.
namespace HermesGatewayRuntime {

// Whether the Hermes `interpreter` runs has a gateway a client may start and
// attach to (its package holds "hermes_cli/gateway_runtime.py"), looked for in
// its source checkout and in its virtual environment's site packages. An
// older Hermes only runs its gateway over standard streams.
[[nodiscard]] bool isAvailable(const QString &interpreter);

// The gateway's command for the home and interpreter of `stdio`, the target
// of that Hermes' gateway over standard streams: "-m hermes_cli.main
// [--profile default] gateway run --quiet --idle-exit", with the same
// interpreter environment, and none of a client's own launch settings.
[[nodiscard]] BackendProcessTarget startTarget(const BackendProcessTarget &stdio);

// Starts `target` detached over `baseEnvironment`; its process id. Throws
// BackendSpawnError::launchFailed when it cannot be started.
[[nodiscard]] qint64 start(const BackendProcessTarget &target, const QMap<QString, QString> &baseEnvironment);

// Whether the process `pid` still runs (a zombie does not).
[[nodiscard]] bool isRunning(qint64 pid);

} // namespace HermesGatewayRuntime

} // namespace nemba
