#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace nemba {

// What a fatal signal left behind: which signal and when.
struct FatalSignalRecord
{
    int signal = 0;
    QDateTime time;

    // "SIGSEGV", "SIGBUS", ...; "signal <n>" for another.
    [[nodiscard]] QString signalName() const;
};

// Writes one small record when the process dies of SIGSEGV, SIGBUS, SIGILL,
// SIGFPE or SIGABRT, then lets the signal end the process as it would have.
// The handler uses only async-signal-safe calls (open, write, close,
// clock_gettime, sigaction, raise) and runs on its own stack, so a stack
// overflow is recorded too.
namespace FatalSignalRecorder {

// Installs the handlers for the process, writing to `path`; a later call
// changes the path. Main thread, before other threads may crash.
void install(const QString &path);
// The record at `path`; none when there is none or it does not read.
[[nodiscard]] std::optional<FatalSignalRecord> read(const QString &path);

} // namespace FatalSignalRecorder

} // namespace nemba
