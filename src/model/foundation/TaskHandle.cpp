/*
 * Logs the error of a task nobody awaited, staying silent for null errors and cancellations.
 */
#include "TaskHandle.h"

#include "Cancellation.h"

#include <QDebug>

namespace nemba::detail {

void reportUnobservedError(std::exception_ptr error)
{
    if (!error || isCancellation(error))
        return;
    qWarning().noquote() << "A task failed and nobody awaited it:" << describeError(error);
}

} // namespace nemba::detail
