#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace nemba {

// One running app per data folder: two would overwrite each other's chats,
// settings and media. The first start holds a lock file in the data folder and
// listens on a local socket named after that folder; a later start finds the
// lock held, asks the running one to show its main window, and ends. A first
// one that is quitting answers no more: the later start waits for its lock
// and goes on as the first once it has it.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // Takes the lock of `dataFolder` (made when missing). Needs no event loop.
    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);

    // False when another running app holds the folder's lock.
    [[nodiscard]] bool isFirst() const { return m_isFirst; }

    // The first instance: answers later starts from the event loop, each with
    // `show` once it is set.
    void listen();
    // The first instance is quitting: later starts find no one to ask.
    void stopListening();
    void setShow(std::function<void()> show) { m_show = std::move(show); }
    enum class Outcome {
        // The first one showed its window: this start has nothing more to do.
        shown,
        // The first one had quit: this one holds the lock now and is the first.
        tookOver,
        // Nothing within the time: the first one runs and does not answer.
        noAnswer,
    };
    // A later instance: asks the first one to show its main window or, once
    // the first one has gone, takes its lock, within `timeout`.
    [[nodiscard]] Outcome askFirstToShow(std::chrono::milliseconds timeout);

    // The local socket's path for a data folder.
    [[nodiscard]] static QString socketPath(const QString &dataFolder);

private:
    QLockFile m_lock;
    QString m_socketPath;
    QLocalServer m_server;
    std::function<void()> m_show;
    bool m_isFirst = true;
};

} // namespace nemba
