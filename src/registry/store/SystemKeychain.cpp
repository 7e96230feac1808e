#include "SystemKeychain.h"

#include "KeyringUnlockWatch.h"

#include "foundation/system/Log.h"
#include "foundation/text/Utf8.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <utility>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcKeychain, "keychain")

namespace {

// QtKeychain's Secret Service back end talks over GLib's shared session-bus
// connection, which by default raises SIGTERM in the whole process when the
// bus goes away: losing the keyring would end the app unsaved. The connection
// is taken here first, before any job can make it, and kept with that turned
// off; jobs over a lost bus then fail, which reads as unreadable. A session
// that ends and begins again (a new login under the same address) brings a
// new bus: the closed connection is let go before the next job, so that the
// job's connection is a new one. Keychain thread only.
GDBusConnection *keychainSessionBus = nullptr;
bool keychainBusMissingLogged = false;

void keepTheAppOnBusLoss()
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (!std::exchange(keychainBusMissingLogged, true))
            logWarning(QStringLiteral("keychain: no session bus: %1").arg(QString::fromUtf8(error ? error->message : "")),
                       lcKeychain());
        g_clear_error(&error);
        return;
    }
    keychainBusMissingLogged = false;
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    keychainSessionBus = bus;
}

void renewLostBus()
{
    if (keychainSessionBus && !g_dbus_connection_is_closed(keychainSessionBus))
        return;
    static GDBusConnection *toldClosed = nullptr;
    if (keychainSessionBus) {
        if (std::exchange(toldClosed, keychainSessionBus) != keychainSessionBus)
            logWarning(QStringLiteral("keychain: the session bus went away; connecting to the current one"), lcKeychain());
        g_object_unref(keychainSessionBus);
        keychainSessionBus = nullptr;
    }
    keepTheAppOnBusLoss();
}

// The session bus the lock state is asked on: a connection of its own, made
// again once the one held has lost its bus.
QDBusConnection lockStateBus()
{
    static QMutex mutex;
    const QMutexLocker lock(&mutex);
    const QString name = QStringLiteral("nemba-keychain-lock-state");
    if (QDBusConnection held(name); held.isConnected())
        return held;
    QDBusConnection::disconnectFromBus(name);
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

// QtKeychain queues its jobs in one process-wide object that belongs to the
// thread that first used it, so every job of the process runs on this thread.
class KeychainThread
{
public:
    static KeychainThread &instance()
    {
        static KeychainThread thread;
        return thread;
    }

    ~KeychainThread()
    {
        m_thread.quit();
        m_thread.wait();
        delete m_context;
    }

    KeychainThread(const KeychainThread &) = delete;
    KeychainThread &operator=(const KeychainThread &) = delete;

    [[nodiscard]] QObject *context() const { return m_context; }
    [[nodiscard]] bool isCurrent() const { return QThread::currentThread() == &m_thread; }

private:
    KeychainThread()
        : m_context(new QObject)
    {
        m_thread.setObjectName(QStringLiteral("keychain"));
        m_context->moveToThread(&m_thread);
        m_thread.start();
        // Queued first, so it runs before any job.
        QMetaObject::invokeMethod(m_context, &keepTheAppOnBusLoss, Qt::QueuedConnection);
    }

    QThread m_thread;
    QObject *m_context;
};

struct JobResult
{
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QByteArray data;
};

// Shared with the jobs, which may finish after a caller that timed out has gone.
struct BatchState
{
    QSemaphore done;
    QList<JobResult> results;
};

using JobMaker = std::function<QKeychain::Job *()>;

// Starts the job at `index` of `makers` on the keychain thread; each finished
// job starts the next, and the last one wakes the caller.
void startJob(std::shared_ptr<BatchState> state, std::shared_ptr<const QList<JobMaker>> makers, qsizetype index)
{
    if (index == makers->size()) {
        state->done.release();
        return;
    }
    if (index == 0)
        renewLostBus();
    QKeychain::Job *job = makers->at(index)();
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [state, makers, index](QKeychain::Job *finished) {
        JobResult &result = state->results[index];
        result.error = finished->error();
        result.errorString = finished->errorString();
        if (const auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
            result.data = read->binaryData();
        startJob(state, makers, index + 1);
    });
    job->start();
}

// Runs the jobs `makers` make, one after another, on the keychain thread and
// waits once for all of them. None when they did not all finish in time.
std::optional<QList<JobResult>> runJobs(QList<JobMaker> makers, std::chrono::milliseconds timeout)
{
    KeychainThread &thread = KeychainThread::instance();
    if (thread.isCurrent()) {
        // Waiting here would wait on ourselves.
        return QList<JobResult>(makers.size(), JobResult{QKeychain::OtherError, QStringLiteral("called on the keychain thread"), {}});
    }
    auto state = std::make_shared<BatchState>();
    state->results.resize(makers.size());
    auto shared = std::make_shared<const QList<JobMaker>>(std::move(makers));
    QMetaObject::invokeMethod(
        thread.context(), [state, shared] { startJob(state, shared, 0); }, Qt::QueuedConnection);
    if (!state->done.tryAcquire(1, int(timeout.count())))
        return std::nullopt;
    return state->results;
}

std::optional<JobResult> runJob(JobMaker makeJob, std::chrono::milliseconds timeout)
{
    auto results = runJobs({std::move(makeJob)}, timeout);
    if (!results)
        return std::nullopt;
    return results->value(0);
}

// Whether the default collection is known to be unlocked. A locked collection
// answers "no such item" to a lookup it cannot prompt for, so that answer is
// believed only when this says yes. Reading the property raises no prompt.
bool defaultCollectionIsUnlocked(std::chrono::milliseconds timeout)
{
    QDBusConnection bus = lockStateBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                       QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        logError(QStringLiteral("keychain: the lock state of the default collection is unknown: %1")
                     .arg(reply.errorMessage()),
                 lcKeychain());
        return false;
    }
    const QVariant locked = reply.arguments().constFirst().value<QDBusVariant>().variant();
    if (locked.typeId() != QMetaType::Bool) {
        logError(QStringLiteral("keychain: the lock state of the default collection is unknown"), lcKeychain());
        return false;
    }
    if (locked.toBool())
        logWarning(QStringLiteral("keychain: the default collection is locked; its items count as unreadable"),
                   lcKeychain());
    return !locked.toBool();
}

QString timeoutText(std::chrono::milliseconds timeout)
{
    return QStringLiteral("no answer within %1 ms").arg(timeout.count());
}

QString errorText(const JobResult &result)
{
    return QStringLiteral("%1 (error %2)").arg(result.errorString).arg(int(result.error));
}

} // namespace

SystemKeychain::SystemKeychain(std::chrono::milliseconds jobTimeout)
    : m_jobTimeout(jobTimeout)
{
}

std::shared_ptr<SystemKeychain> SystemKeychain::shared()
{
    static const auto instance = std::make_shared<SystemKeychain>();
    return instance;
}

KeychainRead SystemKeychain::read(const QString &service, const QString &account)
{
    return readAll(service, {account}).value(0, KeychainRead::failed());
}

QList<KeychainRead> SystemKeychain::readAll(const QString &service, const QStringList &accounts)
{
    QList<JobMaker> makers;
    makers.reserve(accounts.size());
    for (const QString &account : accounts) {
        makers.append([service, account]() -> QKeychain::Job * {
            auto *job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        });
    }
    const auto results = runJobs(std::move(makers), m_jobTimeout);
    if (!results) {
        logError(QStringLiteral("keychain load %1 failed: %2").arg(accounts.join(QStringLiteral(", ")), timeoutText(m_jobTimeout)),
                 lcKeychain());
        return QList<KeychainRead>(accounts.size(), KeychainRead::failed());
    }
    QList<KeychainRead> reads;
    reads.reserve(accounts.size());
    std::optional<bool> unlocked; // asked once, at the first "no such item"
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const JobResult &result = results->at(i);
        if (result.error == QKeychain::NoError) {
            reads.append(KeychainRead::found(result.data));
        } else if (result.error == QKeychain::EntryNotFound) {
            if (!unlocked)
                unlocked = defaultCollectionIsUnlocked(m_jobTimeout);
            reads.append(*unlocked ? KeychainRead::missing() : KeychainRead::failed());
        } else {
            logError(QStringLiteral("keychain load %1 failed: %2").arg(accounts.at(i), errorText(result)), lcKeychain());
            reads.append(KeychainRead::failed());
        }
    }
    return reads;
}

bool SystemKeychain::write(const QByteArray &data, const QString &service, const QString &account)
{
    const auto result = runJob(
        [data, service, account]() -> QKeychain::Job * {
            auto *job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            // Text stays readable as text to other Secret Service clients.
            if (strictUtf8Decoded(data))
                job->setTextData(QString::fromUtf8(data));
            else
                job->setBinaryData(data);
            return job;
        },
        m_jobTimeout);
    if (!result) {
        logError(QStringLiteral("keychain update %1 failed: %2").arg(account, timeoutText(m_jobTimeout)), lcKeychain());
        return false;
    }
    if (result->error == QKeychain::NoError)
        return true;
    logError(QStringLiteral("keychain update %1 failed: %2").arg(account, errorText(*result)), lcKeychain());
    return false;
}

bool SystemKeychain::delete_(const QString &service, const QString &account)
{
    const auto result = runJob(
        [service, account]() -> QKeychain::Job * {
            auto *job = new QKeychain::DeletePasswordJob(service);
            job->setKey(account);
            return job;
        },
        m_jobTimeout);
    if (!result) {
        logError(QStringLiteral("keychain delete %1 failed: %2").arg(account, timeoutText(m_jobTimeout)), lcKeychain());
        return false;
    }
    if (result->error == QKeychain::NoError)
        return true;
    // As with reads, "no such item" from a locked collection says nothing.
    if (result->error == QKeychain::EntryNotFound)
        return defaultCollectionIsUnlocked(m_jobTimeout);
    logError(QStringLiteral("keychain delete %1 failed: %2").arg(account, errorText(*result)), lcKeychain());
    return false;
}

void SystemKeychain::watchUnlocks(QObject *context, std::function<void()> unlocked)
{
    // Owned by `context`, and on its thread: the bus delivers there.
    (void)new KeyringUnlockWatch(std::move(unlocked), context);
}

} // namespace nemba
