#pragma once

#include "foundation/system/Log.h"

#include <QByteArray>
#include <QString>

namespace nemba {

// The gateway service's lines ("gateway" of the gateway subsystem).
NEMBA_DECLARE_LOGGING_CATEGORY(lcGateway)
// The endpoint run's lines.
NEMBA_DECLARE_LOGGING_CATEGORY(lcGatewayRun)

// How log lines name a device: the first 4 bytes of its node id in lower-case
// hex (fewer digits for a shorter id).
[[nodiscard]] QString shortID(const QByteArray &nodeID);

} // namespace nemba
