/*
 * Wraps the storage primitives readItem, writeItem and deleteItem with a memory of which accounts
 * could not be read. Reads record or clear that mark, and successful writes and deletions clear
 * it. The mutex guards only this set, not the storage calls.
 */
#include "CredentialStore.h"

#include "foundation/Log.h"

#include <QMutexLocker>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcCredentials, "keychain")

QString CredentialStore::read(const QString &account)
{
    return readCredential(account).secret();
}

void CredentialStore::write(const QString &secret, const QString &account)
{
    // An empty secret means deletion, unless the last read failed: the caller may then hold an
    // empty value only because read returned no secret.
    if (!secret.isEmpty()) {
        (void)storeCredential(secret, account);
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        if (m_failedReads.contains(account)) {
            lock.unlock();
            logWarning(QStringLiteral("keeping credential %1: it could not be read, so an empty value is no reason to delete it")
                           .arg(account),
                       lcCredentials());
            return;
        }
    }
    // The lock is released by now, which matters because delete_ takes it again through noteRead.
    delete_(account);
}

void CredentialStore::delete_(const QString &account)
{
    if (deleteItem(account))
        noteRead(account, false);
}

CredentialRead CredentialStore::readCredential(const QString &account)
{
    CredentialRead result = readItem(account);
    noteRead(account, result.isUnreadable());
    return result;
}

bool CredentialStore::storeCredential(const QString &secret, const QString &account)
{
    if (secret.isEmpty())
        return false;
    const bool stored = writeItem(secret, account);
    if (stored)
        noteRead(account, false);
    return stored;
}

void CredentialStore::noteRead(const QString &account, bool failed)
{
    QMutexLocker lock(&m_mutex);
    if (failed)
        m_failedReads.insert(account);
    else
        m_failedReads.remove(account);
}

} // namespace nemba
