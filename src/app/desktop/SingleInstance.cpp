#include "SingleInstance.h"

#include "AppLog.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace nemba {

namespace {

const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_lock(dataFolder + QStringLiteral("/.lock"))
    , m_socketPath(socketPath(dataFolder))
{
    QDir().mkpath(dataFolder);
    // Held for the whole run, however long: only a holder that is gone makes it stale.
    m_lock.setStaleLockTime(0);
    if (m_lock.tryLock(0))
        return;
    if (m_lock.error() == QLockFile::LockFailedError) {
        m_isFirst = false;
        return;
    }
    // A folder that cannot hold the lock cannot hold chats either; the stores say so themselves.
    logWarning(QStringLiteral("single instance: the lock in %1 could not be made (error %2)")
                   .arg(dataFolder)
                   .arg(int(m_lock.error())),
               lcApp());
}

QString SingleInstance::socketPath(const QString &dataFolder)
{
    // A socket path has room for about 100 bytes, so the folder is named by its hash.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    const QByteArray hash = QCryptographicHash::hash(QDir(dataFolder).absolutePath().toUtf8(), QCryptographicHash::Sha256);
    return runtime + QStringLiteral("/nemba-") + QString::fromLatin1(hash.toHex().left(16)) + QStringLiteral(".socket");
}

void SingleInstance::listen()
{
    // Whatever is left at the path belongs to a run that is gone: this one holds the lock.
    QLocalServer::removeServer(m_socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_socketPath)) {
        logWarning(QStringLiteral("single instance: a later start cannot reach this one: %1").arg(m_server.errorString()),
                   lcApp());
        return;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == kShow) {
                    logInfo(QStringLiteral("single instance: another start asked for the main window"), lcApp());
                    if (m_show)
                        m_show();
                    socket->write(kShown);
                }
                socket->disconnectFromServer();
            });
        }
    });
}

void SingleInstance::stopListening()
{
    m_server.close();
}

SingleInstance::Outcome SingleInstance::askFirstToShow(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    const auto left = [&deadline] { return int(qMax<qint64>(1, deadline.remainingTime())); };
    // The first instance may still be starting (its socket shows up shortly)
    // or quitting (it hangs up unanswered, then lets its lock go).
    while (!deadline.hasExpired()) {
        if (m_lock.tryLock(0)) {
            m_isFirst = true;
            logInfo(QStringLiteral("single instance: the running one had quit; this start goes on"), lcApp());
            return Outcome::tookOver;
        }
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(qMin(left(), 1000))) {
            socket.write(kShow);
            socket.waitForBytesWritten(left());
            QByteArray reply;
            while (!reply.endsWith('\n') && socket.waitForReadyRead(left()))
                reply += socket.readAll();
            if (reply == kShown)
                return Outcome::shown;
        }
        QThread::msleep(100);
    }
    return Outcome::noAnswer;
}

} // namespace nemba
