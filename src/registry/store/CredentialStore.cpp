/*
 * Wraps the virtual item calls of a concrete store with the bookkeeping they share: secrets are
 * noted with the log scrubber, and accounts whose read failed are remembered in m_failedReads.
 * Reads update that set through noteRead(), successful stores and deletions clear their account
 * from it, and write() consults it before an empty text deletes. m_mutex covers the set alone and
 * is not held during item calls, so a waiting keyring does not block other threads here.
 */
#include "CredentialStore.h"

#include "foundation/system/Log.h"

#include <QMutexLocker>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcCredentials, "keychain")

void CredentialStore::watchOpening(QObject *context, std::function<void()> opened)
{
    Q_UNUSED(context);
    Q_UNUSED(opened);
}

QString CredentialStore::read(const QString &account)
{
    return readCredential(account).secret();
}

void CredentialStore::write(const QString &secret, const QString &account)
{
    if (!secret.isEmpty()) {
        (void)storeCredential(secret, account);
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        // With a locked keyring, read() gives the empty text and marks the account, so writing
        // that text back ends here. Once a read answers found or missing, the same write deletes.
        if (m_failedReads.contains(account)) {
            lock.unlock();
            logWarning(QStringLiteral("keeping credential %1: it could not be read, so an empty value is no reason to delete it")
                           .arg(account),
                       lcCredentials());
            return;
        }
    }
    // Called after the lock's scope has closed: delete_() locks m_mutex again, which would
    // deadlock on this non-recursive mutex.
    delete_(account);
}

void CredentialStore::delete_(const QString &account)
{
    // A failed deletion leaves an earlier failed-read mark in place.
    if (deleteItem(account))
        noteReadSucceeded(account);
}

CredentialRead CredentialStore::readCredential(const QString &account)
{
    CredentialRead result = readItem(account);
    noteRead(account, result);
    return result;
}

QList<CredentialRead> CredentialStore::readCredentials(const QStringList &accounts)
{
    if (accounts.isEmpty())
        return {};
    QList<CredentialRead> results = readItems(accounts);
    // A store that answers for fewer accounts than asked answers nothing reliably.
    if (results.size() != accounts.size())
        results = QList<CredentialRead>(accounts.size(), CredentialRead::unreadable());
    // Sizes match by now. If two answers came for three accounts, all three are marked as failed
    // reads.
    for (qsizetype i = 0; i < accounts.size(); ++i)
        noteRead(accounts.at(i), results.at(i));
    return results;
}

QList<CredentialRead> CredentialStore::readItems(const QStringList &accounts)
{
    QList<CredentialRead> results;
    results.reserve(accounts.size());
    // Calls readItem() and not readCredential(), since readCredentials() notes the results itself.
    for (const QString &account : accounts)
        results.append(readItem(account));
    return results;
}

bool CredentialStore::storeCredential(const QString &secret, const QString &account)
{
    if (secret.isEmpty())
        return false;
    // Noted before the attempt: a failing write may log what it tried to store.
    LogScrubber::noteSecret(secret);
    const bool stored = writeItem(secret, account);
    if (stored)
        noteReadSucceeded(account);
    return stored;
}

void CredentialStore::noteRead(const QString &account, const CredentialRead &result)
{
    if (result.isFound())
        LogScrubber::noteSecret(result.secret());
    QMutexLocker lock(&m_mutex);
    // Missing clears the mark too, because the store did answer.
    if (result.isUnreadable())
        m_failedReads.insert(account);
    else
        m_failedReads.remove(account);
}

void CredentialStore::noteReadSucceeded(const QString &account)
{
    QMutexLocker lock(&m_mutex);
    m_failedReads.remove(account);
}

} // namespace nemba
