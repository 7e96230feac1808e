#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace nemba {

// Turns SIGTERM (a logout, a service manager) and SIGINT (Ctrl+C in a
// terminal) into QCoreApplication::quit(), so that a signalled app ends the
// way a quit from the menu does: aboutToQuit runs and queued writes land. The
// handler only writes a byte to a pipe that the event loop watches. A second
// signal, once the first has been taken, ends the process at once.
class QuitOnSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    // Puts the default handling of both signals back.
    ~QuitOnSignals() override;

    QuitOnSignals(const QuitOnSignals &) = delete;
    QuitOnSignals &operator=(const QuitOnSignals &) = delete;

private:
    void take();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace nemba
