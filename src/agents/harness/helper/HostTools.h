#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace nemba::agent {

// The helper's standard streams: lines for the app on standard output (the
// readiness line, host-tool requests), the app's answers on standard input.
// Standard input closing is the app telling the helper to end.
class HostTools : public QObject
{
    Q_OBJECT

public:
    // What a tool answered: its "result", or its error's message.
    struct Answer
    {
        bool ok = false;
        QJsonObject result;
        QString message;
    };
    using Completion = std::function<void(const Answer &)>;

    // An answer line longer than this is dropped unread; none comes near it.
    static constexpr qsizetype lineLimit = 1024 * 1024;

    // `enabled`: whether the app answers host tools at all (NEMBA_HOST_TOOLS).
    explicit HostTools(bool enabled, QObject *parent = nullptr);

    [[nodiscard]] bool isEnabled() const { return m_enabled; }

    // Writes one compact JSON line to standard output.
    static void writeLine(const QJsonObject &line);

    // Asks the app for a tool; `done` gets its answer, if one comes.
    void request(const QString &name, const QJsonObject &arguments, Completion done = {});

Q_SIGNALS:
    void inputClosed();

private:
    void readInput();
    void handleLine(const QByteArray &line);

    bool m_enabled;
    QSocketNotifier *m_notifier;
    QByteArray m_pending;
    bool m_skipping = false;
    quint64 m_nextID = 1;
    QHash<QString, Completion> m_waiting;
};

} // namespace nemba::agent
