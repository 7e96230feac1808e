/*
 * Writes each line to Qt's logging if its category allows that level, then hands it to the
 * installed forwarder whatever the category says. The scrubber and sink sit in one process-wide
 * object behind a mutex, which install() replaces and forward() reads.
 */
#include "Log.h"

#include <QMutex>
#include <QMutexLocker>

namespace nemba {

namespace {

struct Forwarder
{
    QMutex mutex;
    LogForwarding::Scrubber scrub;
    LogForwarding::Sink sink;
};

Forwarder &forwarder()
{
    static Forwarder instance;
    return instance;
}

void forward(LogLevel level, const QString &message, const QLoggingCategory &category)
{
    LogForwarding::Scrubber scrub;
    LogForwarding::Sink sink;
    {
        // Both functions are copied under the lock and called after its release, so a sink that
        // logs or calls install() does not deadlock on this non-recursive mutex.
        QMutexLocker lock(&forwarder().mutex);
        scrub = forwarder().scrub;
        sink = forwarder().sink;
    }
    if (!sink)
        return;
    try {
        // A throwing scrubber also lands in the catch, so the unscrubbed line is not sent instead.
        sink(level, category.categoryName(), scrub ? scrub(message) : message);
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace

void logError(const QString &message, const QLoggingCategory &category)
{
    if (category.isCriticalEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).critical("%s", qUtf8Printable(message));
    forward(LogLevel::error, message, category);
}

void logWarning(const QString &message, const QLoggingCategory &category)
{
    if (category.isWarningEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).warning("%s", qUtf8Printable(message));
    forward(LogLevel::warning, message, category);
}

void logInfo(const QString &message, const QLoggingCategory &category)
{
    if (category.isInfoEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).info("%s", qUtf8Printable(message));
    forward(LogLevel::info, message, category);
}

void LogForwarding::install(Scrubber scrub, Sink sink)
{
    QMutexLocker lock(&forwarder().mutex);
    forwarder().scrub = std::move(scrub);
    forwarder().sink = std::move(sink);
}

} // namespace nemba
