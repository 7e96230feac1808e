/*
 * Reads, writes and deletes secrets through QtKeychain behind plain blocking calls. Each public
 * method builds its job in a lambda; runJob() posts that to the single keychain thread and blocks
 * the caller until the job has finished or the timeout has passed. The result travels back in a
 * JobState shared by both sides, and the method turns its error code into a KeychainRead or a bool
 * and logs failures.
 */
#include "SystemKeychain.h"

#include "foundation/Log.h"

#include <QObject>
#include <QSemaphore>
#include <QStringDecoder>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <functional>
#include <optional>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcKeychain, "keychain")

namespace {

// QtKeychain queues its jobs in one process-wide object that belongs to the
// thread that first used it, so every job of the process runs on this thread.
class KeychainThread
{
public:
    // Created, and its thread started, on first use; C++ makes that initialisation safe against
    // concurrent first callers.
    static KeychainThread &instance()
    {
        static KeychainThread thread;
        return thread;
    }

    // The order matters: the event loop is told to stop, the thread is waited for, and only then
    // is the context deleted, since a QObject may not be deleted from outside while its thread
    // still runs.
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
    // The context has no parent because moveToThread() refuses objects that have one. Calls queued
    // to it run once the thread's event loop is up.
    KeychainThread()
        : m_context(new QObject)
    {
        m_thread.setObjectName(QStringLiteral("keychain"));
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }

    QThread m_thread;
    QObject *m_context;
};

// Starts as OtherError, so a result that was never filled in cannot pass for success. `data` is
// set by read jobs only.
struct JobResult
{
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QByteArray data;
};

// Shared with the job, which may finish after a caller that timed out has gone.
struct JobState
{
    // Starts at zero and is released once, after `result` is complete; the waiter must not read
    // `result` before it has acquired this.
    QSemaphore done;
    JobResult result;
};

// Runs the job made by `makeJob` on the keychain thread and waits for it.
// None when it did not finish in time.
std::optional<JobResult> runJob(std::function<QKeychain::Job *()> makeJob, std::chrono::milliseconds timeout)
{
    KeychainThread &thread = KeychainThread::instance();
    if (thread.isCurrent()) {
        // Waiting here would wait on ourselves.
        return JobResult{QKeychain::OtherError, QStringLiteral("called on the keychain thread"), {}};
    }
    auto state = std::make_shared<JobState>();
    // Returns at once. `makeJob` itself runs on the keychain thread too, so that the job is
    // created on the thread that will run it.
    QMetaObject::invokeMethod(
        thread.context(),
        [state, makeJob = std::move(makeJob)] {
            QKeychain::Job *job = makeJob();
            job->setAutoDelete(true);
            // Without secure storage the job fails instead of falling back to plain text.
            job->setInsecureFallback(false);
            // Connected before start() so that the signal cannot be missed. The captured `state`
            // keeps the result alive even if the caller has given up.
            QObject::connect(job, &QKeychain::Job::finished, job, [state](QKeychain::Job *finished) {
                state->result.error = finished->error();
                state->result.errorString = finished->errorString();
                if (const auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                    state->result.data = read->binaryData();
                // Must stay last: from here on the waiting thread may read the result.
                state->done.release();
            });
            job->start();
        },
        Qt::QueuedConnection);
    // The time includes waiting behind earlier jobs. Giving up does not cancel the job, so a write
    // or delete that timed out may still take effect later.
    if (!state->done.tryAcquire(1, int(timeout.count())))
        return std::nullopt;
    return state->result;
}

QString timeoutText(std::chrono::milliseconds timeout)
{
    return QStringLiteral("no answer within %1 ms").arg(timeout.count());
}

QString errorText(const JobResult &result)
{
    return QStringLiteral("%1 (error %2)").arg(result.errorString).arg(int(result.error));
}

bool isUtf8(const QByteArray &data)
{
    // Stateless makes a sequence cut off at the end an error, so a lone byte 0xC3 is not text.
    // Decoding happens only on conversion to QString, so that must precede hasError(). Empty data
    // counts as text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    (void)QString(decoder(data));
    return !decoder.hasError();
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
    // Captured by value: after a timeout the job may run when the caller's strings are gone.
    const auto result = runJob(
        [service, account]() -> QKeychain::Job * {
            auto *job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        },
        m_jobTimeout);
    if (!result) {
        logError(QStringLiteral("keychain load %1 failed: %2").arg(account, timeoutText(m_jobTimeout)), lcKeychain());
        return KeychainRead::failed();
    }
    if (result->error == QKeychain::NoError)
        return KeychainRead::found(result->data);
    // A missing entry is an ordinary answer, so it is not logged and stays distinct from a
    // failure.
    if (result->error == QKeychain::EntryNotFound)
        return KeychainRead::missing();
    logError(QStringLiteral("keychain load %1 failed: %2").arg(account, errorText(*result)), lcKeychain());
    return KeychainRead::failed();
}

bool SystemKeychain::write(const QByteArray &data, const QString &service, const QString &account)
{
    const auto result = runJob(
        [data, service, account]() -> QKeychain::Job * {
            auto *job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            // Text stays readable as text to other Secret Service clients.
            if (isUtf8(data))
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
    // An entry that does not exist is already in the wanted state, so deleting twice succeeds both
    // times.
    if (result->error == QKeychain::NoError || result->error == QKeychain::EntryNotFound)
        return true;
    logError(QStringLiteral("keychain delete %1 failed: %2").arg(account, errorText(*result)), lcKeychain());
    return false;
}

} // namespace nemba
