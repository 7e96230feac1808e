/*
 * Defines the logging categories that the header declares.
 */
#include "TelemetryLog.h"

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcFeedback, "feedback")
NEMBA_LOGGING_CATEGORY(lcMetricKit, "metrickit")

} // namespace nemba
