/*
 * Keeps secrets in memory, so a read finds a secret or reports it missing, and writes and
 * deletions succeed. Each method locks m_mutex itself, as the base class calls the item methods
 * without a lock.
 */
#include "InMemoryCredentialStore.h"

#include <QMutexLocker>

#include <algorithm>

namespace nemba {

QStringList InMemoryCredentialStore::accounts() const
{
    QMutexLocker lock(&m_mutex);
    QStringList result = m_secrets.keys();
    // Sorted so that the list does not depend on the container's order.
    std::sort(result.begin(), result.end());
    return result;
}

CredentialRead InMemoryCredentialStore::readItem(const QString &account)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_secrets.constFind(account);
    if (it == m_secrets.constEnd())
        return CredentialRead::missing();
    return CredentialRead::found(*it);
}

bool InMemoryCredentialStore::writeItem(const QString &secret, const QString &account)
{
    QMutexLocker lock(&m_mutex);
    m_secrets.insert(account, secret);
    return true;
}

bool InMemoryCredentialStore::deleteItem(const QString &account)
{
    QMutexLocker lock(&m_mutex);
    // Removing an absent account changes nothing and still counts as success.
    m_secrets.remove(account);
    return true;
}

} // namespace nemba
