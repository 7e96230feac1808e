#pragma once

#include "foundation/Log.h"

#include <QMutex>
#include <QStringList>

namespace nemba::test {

// Collects the warning and error lines the log facade forwards while it lives,
// as "<category>: <message>".
class ErrorLogCapture
{
public:
    ErrorLogCapture()
    {
        LogForwarding::install({}, [this](LogLevel level, const char *category, const QString &message) {
            if (level == LogLevel::info)
                return;
            QMutexLocker lock(&m_mutex);
            m_lines.append(QString::fromUtf8(category) + QStringLiteral(": ") + message);
        });
    }
    ~ErrorLogCapture() { LogForwarding::install({}, {}); }
    ErrorLogCapture(const ErrorLogCapture &) = delete;
    ErrorLogCapture &operator=(const ErrorLogCapture &) = delete;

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
