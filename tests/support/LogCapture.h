#pragma once

#include "foundation/system/Log.h"

#include <QMutex>
#include <QStringList>

namespace nemba::test {

// Collects the warning and error lines the log facade forwards while it lives
// (with `everyLevel`, the info lines too); lines may come from any thread.
class LogCapture
{
public:
    explicit LogCapture(bool everyLevel = false)
    {
        LogForwarding::install([this, everyLevel](LogLevel level, const char *category, const QString &message) {
            if (level == LogLevel::info && !everyLevel)
                return;
            QMutexLocker lock(&m_mutex);
            m_lines.append(QString::fromUtf8(category) + QStringLiteral(": ") + message);
        });
    }
    ~LogCapture() { LogForwarding::install({}); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The lines so far, as "<category>: <message>".
    [[nodiscard]] QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace nemba::test
