#pragma once

#include "foundation/system/Log.h"

namespace nemba {

// Start-up, windows, the gateway side's launch and the desktop hooks.
NEMBA_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace nemba
