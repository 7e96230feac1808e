/*
 * Formats log records and sends them to one process-wide output. Library code calls logRecord,
 * which passes each record to the test observer if there is one, then to the installed output,
 * where LogOutput filters by level, scrubs and hands a finished line to its sink. The output is
 * published through an atomic pointer, so logging takes no install lock.
 */
#include "LogLevel.h"

#include "OvriError.h"

#include "foundation/system/Log.h"

#include <QDateTime>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

namespace nemba::ovri {

namespace {

// Names are padded to five characters so that the targets line up.
const char *levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return " INFO";
    case LogLevel::Warn: return " WARN";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Off: break;
    }
    return "  OFF";
}

const char *levelColour(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace: return "\x1b[35m";
    case LogLevel::Debug: return "\x1b[34m";
    case LogLevel::Info: return "\x1b[32m";
    case LogLevel::Warn: return "\x1b[33m";
    case LogLevel::Error: return "\x1b[31m";
    case LogLevel::Off: break;
    }
    return "";
}

std::atomic<const LogOutput *> installedOutput{nullptr};
std::mutex installLock;

void writeToStandardOutput(const QByteArray &line)
{
    // Keeps lines from different threads whole; the flush makes each one appear at once.
    static std::mutex lock;
    const std::lock_guard guard(lock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

LogOutput::LogOutput(LogLevel level, bool coloured, Sink sink)
    : m_level(level)
    , m_coloured(coloured)
    , m_sink(std::move(sink))
{
}

bool LogOutput::enabled(LogLevel level) const
{
    // Higher numbers are less verbose: at Warn (4), Error (5) passes and Info (3) does not.
    return level != LogLevel::Off && m_level != LogLevel::Off && level >= m_level;
}

void LogOutput::write(LogLevel level, const QString &target, const QString &text) const
{
    if (!enabled(level))
        return;
    QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    line += ' ';
    if (m_coloured)
        line += levelColour(level);
    line += levelName(level);
    if (m_coloured)
        line += "\x1b[0m";
    line += ' ';
    // Target and text are joined before scrubbing, so both go through it; the time and level are
    // added outside it.
    line += LogScrubber::scrub(target + QLatin1String(": ") + text).toUtf8();
    line += '\n';
    m_sink(line);
}

void set_log_level(LogLevel level)
{
    // Held across the check and the store, so of two simultaneous calls exactly one installs and
    // the other throws.
    const std::lock_guard guard(installLock);
    if (installedOutput.load() != nullptr) {
        throw BindingInternalError(
            QStringLiteral("failed to set global default subscriber: a global default log output has already been set"));
    }
    const bool coloured = qEnvironmentVariable("NO_COLOR").isEmpty();
    // Kept until the process ends, as records may arrive from any thread at any time.
    static std::optional<LogOutput> output;
    // Built before its pointer is stored, so logRecord on another thread sees either null or a
    // finished output.
    output.emplace(level, coloured, writeToStandardOutput);
    installedOutput.store(&*output);
}

namespace {

std::mutex observerMutex;
LogObserver testObserver;

} // namespace

void setLogObserverForTests(LogObserver observer)
{
    std::lock_guard lock(observerMutex);
    testObserver = std::move(observer);
}

void logRecord(LogLevel level, const QString &target, const QString &text)
{
    {
        // The observer runs under this lock, so once setLogObserverForTests returns, the previous
        // observer is no longer running.
        std::lock_guard lock(observerMutex);
        if (testObserver)
            testObserver(level, target, text);
    }
    if (const LogOutput *output = installedOutput.load())
        output->write(level, target, text);
}

} // namespace nemba::ovri
