#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace nemba::ovri {

// How much of the library's log output is written; each level writes itself
// and everything less verbose. Numbered as they cross the interface.
enum class LogLevel : std::uint8_t { Trace = 1, Debug, Info, Warn, Error, Off };

// Human-readable lines for one process: each record at or above the level
// becomes "<time> <LEVEL> <target>: <text>", the level coloured with terminal
// escapes unless asked not to, and goes to the sink. Lines pass the log
// scrubber first.
class LogOutput
{
public:
    using Sink = std::function<void(const QByteArray &line)>;

    LogOutput(LogLevel level, bool coloured, Sink sink);

    // Records of `level` would be written. Never true for `Off`.
    [[nodiscard]] bool enabled(LogLevel level) const;
    void write(LogLevel level, const QString &target, const QString &text) const;

private:
    LogLevel m_level;
    bool m_coloured;
    Sink m_sink;
};

// Installs the library's log output for the whole process: lines on standard
// output, coloured unless NO_COLOR is set to a non-empty value, at `level`.
// It installs once: a second call throws BindingInternalError "failed to set
// global default subscriber: …" and leaves the first output in place.
void set_log_level(LogLevel level);

// Where the library's own code writes its records; nothing happens until
// set_log_level has installed an output.
void logRecord(LogLevel level, const QString &target, const QString &text);

// Tests only: also hands every record, whatever the level and whether an
// output is installed, to `observer` (unscrubbed); an empty function removes it.
using LogObserver = std::function<void(LogLevel level, const QString &target, const QString &text)>;
void setLogObserverForTests(LogObserver observer);

} // namespace nemba::ovri
