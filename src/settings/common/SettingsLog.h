#pragma once

#include "foundation/system/Log.h"

namespace nemba {

// "com.quellbrook.nemba.settings"
NEMBA_DECLARE_LOGGING_CATEGORY(settingsLog)

} // namespace nemba
