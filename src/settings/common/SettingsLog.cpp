/*
 * Defines the logging category that the header declares for settings code.
 */
#include "SettingsLog.h"

namespace nemba {

NEMBA_LOGGING_CATEGORY(settingsLog, "settings")

} // namespace nemba
