#pragma once

#include "foundation/system/Log.h"

namespace nemba {

// The registry's logger, "com.quellbrook.nemba.backends".
NEMBA_DECLARE_LOGGING_CATEGORY(lcBackends)

} // namespace nemba
