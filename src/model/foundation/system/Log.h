#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

// The log facade. Lines go to Qt's logging under categories named
// "com.quellbrook.nemba.<area>", and, while a forwarder is installed (the crash
// reporter), each line is also handed on. Every line passes the scrubber first,
// whichever way it leaves.

namespace nemba {

enum class LogLevel { debug, info, warning, error };

// Declares a category "com.quellbrook.nemba.<area>"; define it once with NEMBA_LOGGING_CATEGORY.
#define NEMBA_DECLARE_LOGGING_CATEGORY(name) Q_DECLARE_LOGGING_CATEGORY(name)
#define NEMBA_LOGGING_CATEGORY(name, area) Q_LOGGING_CATEGORY(name, "com.quellbrook.nemba." area)

// Writes at error level; never fails.
void logError(const QString &message, const QLoggingCategory &category);
// Writes at warning level; never fails.
void logWarning(const QString &message, const QLoggingCategory &category);
// Writes at info level when the category has info enabled; forwarded either way.
void logInfo(const QString &message, const QLoggingCategory &category);
// Writes at debug level when the category has debug enabled; never forwarded.
void logDebug(const QString &message, const QLoggingCategory &category);

// The one scrubber every log line passes. It replaces with "[redacted]" what is
// shaped like a secret (authorization headers of any scheme, user-info in URLs,
// option-style arguments and named values or JSON members whose name says
// token, secret, password, key or auth, well-known token prefixes) and every
// secret value noted for this run, whatever its shape. Thread-safe.
class LogScrubber
{
public:
    // `text` with its secrets replaced.
    [[nodiscard]] static QString scrub(const QString &text);
    // `text` with only the noted secrets replaced, for text shown or stored
    // (a server's error message), where the shape patterns would blank out
    // ordinary words. A noted value is found also JSON-escaped ("\/"),
    // percent-encoded, in another letter case, and as a prefix of at least
    // minimumCutPrefix characters where the text was cut ("…" or its end).
    [[nodiscard]] static QString redactKnownSecrets(const QString &text);
    // Redacts `secret` wherever it appears from now until the process ends.
    // Values shorter than minimumSecretLength are ignored: redacting them would
    // blank out ordinary words.
    static void noteSecret(const QString &secret);

    static constexpr qsizetype minimumSecretLength = 4;
    static constexpr qsizetype minimumCutPrefix = 12;
};

struct LogForwarding
{
    using Sink = std::function<void(LogLevel, const char *category, const QString &scrubbedMessage)>;

    // Installs the forwarder, which sees every info, warning and error line
    // after scrubbing. Pass an empty function to stop forwarding. Thread-safe.
    static void install(Sink sink);
};

} // namespace nemba
