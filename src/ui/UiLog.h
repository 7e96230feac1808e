#pragma once

#include "foundation/system/Log.h"

namespace nemba {

// Shared view pieces: fonts, icons, the desktop's appearance.
NEMBA_DECLARE_LOGGING_CATEGORY(lcUi)

} // namespace nemba
