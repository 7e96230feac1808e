#include "UiLog.h"

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcUi, "ui")

} // namespace nemba
