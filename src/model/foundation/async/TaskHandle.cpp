/*
 * Logs, as a task's shared state is destroyed, the error no handle asked for; null errors and
 * cancellations stay quiet.
 */
#include "TaskHandle.h"

#include "foundation/async/Cancellation.h"

#include "foundation/system/Log.h"

namespace nemba::detail {

NEMBA_LOGGING_CATEGORY(lcTasks, "shared")

void reportUnobservedError(std::exception_ptr error)
{
    if (!error || isCancellation(error))
        return;
    logWarning(QStringLiteral("A task failed and nobody awaited it: ") + describeError(error), lcTasks());
}

} // namespace nemba::detail
