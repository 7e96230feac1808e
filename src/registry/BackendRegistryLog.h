#pragma once

#include "foundation/Log.h"

namespace nemba {

// The registry's logger, "com.quellbrook.nemba.backends".
NEMBA_DECLARE_LOGGING_CATEGORY(lcBackends)

} // namespace nemba
