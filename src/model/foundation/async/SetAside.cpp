#include "SetAside.h"

#include "foundation/async/Cancellation.h"
#include "foundation/system/Log.h"

namespace nemba {

void setAside(const QLoggingCategory &category, const char *intent) noexcept
{
    try {
        const std::exception_ptr failure = std::current_exception();
        if (!failure || isCancellation(failure))
            return;
        logInfo(QStringLiteral("%1 failed: %2").arg(QString::fromUtf8(intent), describeError(failure)), category);
    } catch (...) {
        // Setting a failure aside never fails its caller, not even for want of memory.
    }
}

} // namespace nemba
