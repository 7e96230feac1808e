#pragma once

#include <QCoro/QCoroTask>

#include <utility>

class QLoggingCategory;

namespace nemba {

// For a failure the work goes on without (a best-effort close, a refresh
// that the next one repeats). Called inside a catch block: logs "<intent>
// failed: <reason>" under `category`; a cancellation is no failure and logs
// nothing. `intent` names what was tried ("Closing the session").
void setAside(const QLoggingCategory &category, const char *intent) noexcept;

// Awaits work whose end is its cancellation (a pump, a watch, a loop that
// was cancelled, or the task a restart replaced): that end is quiet, and any
// other failure is set aside as `intent`.
template <typename Awaitable>
QCoro::Task<> untilCancelled(Awaitable work, const QLoggingCategory &category, const char *intent)
{
    try {
        co_await std::move(work);
    } catch (...) {
        setAside(category, intent);
    }
}

} // namespace nemba
