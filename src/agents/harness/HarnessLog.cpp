/*
 * Defines the logging category that lcHarness() hands to its callers.
 */
#include "HarnessLog.h"

namespace nemba {

Q_LOGGING_CATEGORY(lcHarness, "com.quellbrook.nemba.harness")

} // namespace nemba
