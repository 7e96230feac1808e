#include "AppLog.h"

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcApp, "app")

} // namespace nemba
