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
// lock held, asks the running one to show its main window, and ends.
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
    void setShow(std::function<void()> show) { m_show = std::move(show); }
    // A later instance: asks the first one to show its main window; true once
    // it has answered within `timeout`.
    [[nodiscard]] bool askFirstToShow(std::chrono::milliseconds timeout) const;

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
