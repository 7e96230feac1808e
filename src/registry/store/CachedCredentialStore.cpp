/*
 * Answers credential calls from m_known and passes what it lacks to the wrapped store. A miss on
 * the UI thread goes through prefetch() and fetch() to the pool thread, whose answer returns by
 * keepFetched() and tellLoaded(); a miss on another thread reads the wrapped store directly.
 * Writes and deletions change m_known first and are then queued. Where both locks are needed, the
 * liveness gate is taken before m_mutex; keep that order, or two threads can deadlock.
 */
#include "CachedCredentialStore.h"

#include "KeyringQuit.h"

#include <QCoreApplication>
#include <QThread>

namespace nemba {

namespace {

// False as well when no application object exists; readItems() then reads through to the wrapped
// store.
bool onUiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

CachedCredentialStore::CachedCredentialStore(std::shared_ptr<CredentialStore> stored, const QStringList &prefetch)
    : m_stored(std::move(stored))
{
    // Functors posted to m_uiContext run on the thread it lives on, so it is moved in case the
    // store is built on another thread.
    if (const QCoreApplication *app = QCoreApplication::instance())
        m_uiContext.moveToThread(app->thread());
    m_thread->setMaxThreadCount(1);
    m_thread->setExpiryTimeout(-1);
    this->prefetch(prefetch);
}

CachedCredentialStore::~CachedCredentialStore()
{
    if (keyringQuit::finish(m_thread))
        return;
    // Taking the gate waits for a job already past its check to finish with the members; a job
    // that gets there later sees false and returns.
    const QMutexLocker lock(&m_liveness->gate);
    m_liveness->alive = false;
}

void CachedCredentialStore::setLoadedHook(std::function<void()> loaded)
{
    m_loaded = std::move(loaded);
}

void CachedCredentialStore::setWriteFailedHook(std::function<void(const QString &)> failed)
{
    m_writeFailed = std::move(failed);
}

void CachedCredentialStore::prefetch(const QStringList &accounts)
{
    QStringList wanted;
    {
        const QMutexLocker lock(&m_mutex);
        for (const QString &account : accounts) {
            // Skips accounts that are known, on their way or repeated: asked for a, a and b with b
            // known, only a is fetched. Marking them under the same lock keeps two threads from
            // fetching one account twice.
            if (!m_known.contains(account) && !m_fetching.contains(account) && !wanted.contains(account))
                wanted.append(account);
        }
        for (const QString &account : std::as_const(wanted))
            m_fetching.insert(account);
    }
    if (!wanted.isEmpty())
        fetch(wanted);
}

void CachedCredentialStore::fetch(const QStringList &accounts)
{
    m_thread->start([this, liveness = m_liveness, stored = m_stored, accounts] {
        // The slow read runs before the gate is taken, so the destructor does not wait at the gate
        // for a keyring. Until the check below, only the captured copies may be used, not the
        // members.
        const QList<CredentialRead> reads = stored->readCredentials(accounts);
        const QMutexLocker lock(&liveness->gate);
        if (!liveness->alive)
            return;
        keepFetched(accounts, reads);
        tellLoaded();
    });
}

void CachedCredentialStore::keepFetched(const QStringList &accounts, const QList<CredentialRead> &reads)
{
    const QMutexLocker lock(&m_mutex);
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const QString &account = accounts.at(i);
        // Cleared even when the read failed; otherwise prefetch() would skip the account from then
        // on.
        m_fetching.remove(account);
        const CredentialRead read = reads.value(i, CredentialRead::unreadable());
        // A write made meanwhile is newer; an unreadable answer is asked again next time.
        if (!m_known.contains(account) && !read.isUnreadable())
            m_known.insert(account, read);
    }
}

void CachedCredentialStore::tellLoaded()
{
    // Queued, so the hook runs from the event loop and not inside the job, which still holds the
    // gate here.
    QMetaObject::invokeMethod(&m_uiContext, [this] {
        if (m_loaded)
            m_loaded();
    }, Qt::QueuedConnection);
}

void CachedCredentialStore::tellWriteFailed(const QString &account)
{
    QMetaObject::invokeMethod(&m_uiContext, [this, account] {
        if (m_writeFailed)
            m_writeFailed(account);
    }, Qt::QueuedConnection);
}

CredentialRead CachedCredentialStore::readItem(const QString &account)
{
    return readItems({account}).value(0, CredentialRead::unreadable());
}

QList<CredentialRead> CachedCredentialStore::readItems(const QStringList &accounts)
{
    // Unreadable until proven otherwise, so an account not answered below is not mistaken for an
    // empty one.
    QList<CredentialRead> results(accounts.size(), CredentialRead::unreadable());
    QStringList unknown;
    QList<qsizetype> unknownIndexes;
    {
        const QMutexLocker lock(&m_mutex);
        for (qsizetype i = 0; i < accounts.size(); ++i) {
            const auto known = m_known.constFind(accounts.at(i));
            if (known != m_known.constEnd()) {
                results[i] = *known;
            } else {
                unknown.append(accounts.at(i));
                unknownIndexes.append(i);
            }
        }
    }
    if (unknown.isEmpty())
        return results;
    // m_mutex is released by now, which prefetch() needs since it locks it again. Accounts already
    // known keep their answers in the returned list.
    if (onUiThread()) {
        // Answered later: the loaded hook tells the views to ask again.
        prefetch(unknown);
        return results;
    }
    const QList<CredentialRead> reads = m_stored->readCredentials(unknown);
    keepFetched(unknown, reads);
    // Puts each answer back in its caller's place: for a, b and c with b known, unknownIndexes is
    // 0 and 2, so the second read lands in results[2].
    for (qsizetype j = 0; j < unknown.size(); ++j)
        results[unknownIndexes.at(j)] = reads.value(j, CredentialRead::unreadable());
    return results;
}

bool CachedCredentialStore::writeItem(const QString &secret, const QString &account)
{
    {
        const QMutexLocker lock(&m_mutex);
        // Kept before the job is queued, so a read right after the write sees the new secret, and
        // a fetch finishing later does not replace it.
        m_known.insert(account, CredentialRead::found(secret));
    }
    m_thread->start([this, liveness = m_liveness, stored = m_stored, secret, account] {
        if (stored->storeCredential(secret, account))
            return;
        const QMutexLocker gate(&liveness->gate);
        if (!liveness->alive)
            return;
        {
            // What the keyring still holds is asked again; a newer write stands.
            const QMutexLocker lock(&m_mutex);
            const auto known = m_known.constFind(account);
            // If "one" fails after "two" was written, the entry holds "two" and stays; only an
            // entry still equal to the failed secret is dropped.
            if (known != m_known.constEnd() && *known == CredentialRead::found(secret))
                m_known.erase(known);
        }
        tellWriteFailed(account);
    });
    // Means accepted, not stored: a failure is reported later through tellWriteFailed().
    return true;
}

bool CachedCredentialStore::deleteItem(const QString &account)
{
    {
        const QMutexLocker lock(&m_mutex);
        m_known.insert(account, CredentialRead::missing());
    }
    // The job uses only the captured store and no member, so it needs no gate.
    m_thread->start([stored = m_stored, account] { stored->delete_(account); });
    return true;
}

} // namespace nemba
