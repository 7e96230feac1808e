#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

// The log facade. Lines go to Qt's logging under categories named
// "com.quellbrook.nemba.<area>", and, while a forwarder is installed (the crash
// reporter), each line is also handed on after scrubbing secrets from it.

namespace nemba {

enum class LogLevel { info, warning, error };

// Declares a category "com.quellbrook.nemba.<area>"; define it once with NEMBA_LOGGING_CATEGORY.
#define NEMBA_DECLARE_LOGGING_CATEGORY(name) Q_DECLARE_LOGGING_CATEGORY(name)
#define NEMBA_LOGGING_CATEGORY(name, area) Q_LOGGING_CATEGORY(name, "com.quellbrook.nemba." area)

// Writes at error level; never fails.
void logError(const QString &message, const QLoggingCategory &category);
// Writes at warning level; never fails.
void logWarning(const QString &message, const QLoggingCategory &category);
// Writes at info level when the category has info enabled; forwarded either way.
void logInfo(const QString &message, const QLoggingCategory &category);

struct LogForwarding
{
    using Scrubber = std::function<QString(const QString &)>;
    using Sink = std::function<void(LogLevel, const char *category, const QString &scrubbedMessage)>;

    // Installs the forwarder; `scrub` runs on every line before `sink` sees it.
    // Pass empty functions to stop forwarding. Thread-safe.
    static void install(Scrubber scrub, Sink sink);
};

} // namespace nemba
