/*
 * Routes Qt's process-wide message handler through the one live capture, which the static handler
 * finds via instance(). Matching lines are stored under a mutex, because Qt calls the handler on
 * whichever thread logs; the rest go on to the handler installed before. Construction and
 * destruction both change global state, so two captures must not overlap.
 */
#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>

namespace nemba::test {

// Collects the debug and info lines of one logging category while it lives,
// with that category's debug and info output switched on.
class DebugLogCapture
{
public:
    explicit DebugLogCapture(const char *category)
        : m_category(category)
    {
        // Set before the handler goes in, since handle() drops a message while this is null.
        instance() = this;
        QLoggingCategory::setFilterRules(QString::fromUtf8(m_category) + QStringLiteral(".debug=true\n") + QString::fromUtf8(m_category)
                                         + QStringLiteral(".info=true"));
        m_previous = qInstallMessageHandler(&DebugLogCapture::handle);
    }

    ~DebugLogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        instance() = nullptr;
    }

    DebugLogCapture(const DebugLogCapture &) = delete;
    DebugLogCapture &operator=(const DebugLogCapture &) = delete;

    [[nodiscard]] QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static DebugLogCapture *&instance()
    {
        static DebugLogCapture *current = nullptr;
        return current;
    }

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        DebugLogCapture *capture = instance();
        if (!capture)
            return;
        // A warning of the captured category also goes to the previous handler; only debug and
        // info are kept.
        if ((type == QtDebugMsg || type == QtInfoMsg) && context.category && qstrcmp(context.category, capture->m_category) == 0) {
            QMutexLocker lock(&capture->m_mutex);
            capture->m_lines.append(message);
        } else if (capture->m_previous) {
            capture->m_previous(type, context, message);
        }
    }

    // Held as a bare pointer, so the string must outlive the capture; a literal does.
    const char *m_category;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace nemba::test
