#pragma once

#include "foundation/system/Log.h"

namespace nemba {

// The feedback window's lines.
NEMBA_DECLARE_LOGGING_CATEGORY(lcFeedback)
// The last run's exits, reported at start.
NEMBA_DECLARE_LOGGING_CATEGORY(lcMetricKit)

} // namespace nemba
