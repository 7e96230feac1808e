#include "GatewayKeychainCredentialStore.h"

#include "SystemKeychain.h"

namespace nemba {

GatewayKeychainCredentialStore::GatewayKeychainCredentialStore()
    : GatewayKeychainCredentialStore(SystemKeychain::shared())
{
}

GatewayKeychainCredentialStore::GatewayKeychainCredentialStore(std::shared_ptr<Keychain> keychain)
    : m_keychain(std::move(keychain))
{
}

CredentialRead GatewayKeychainCredentialStore::readItem(const QString &account)
{
    const KeychainRead current = m_keychain->read(currentService, account);
    if (current.status == KeychainRead::Status::found)
        return CredentialRead::found(QString::fromUtf8(current.data));
    // A current item may exist behind the failure: an older copy must not replace it.
    if (current.status == KeychainRead::Status::failed)
        return CredentialRead::unreadable();

    const KeychainRead legacy = m_keychain->read(legacyService, account);
    if (legacy.status == KeychainRead::Status::missing)
        return CredentialRead::missing();
    if (legacy.status == KeychainRead::Status::failed)
        return CredentialRead::unreadable();
    // Only a copy that landed lets the old item go; otherwise the next read tries again.
    if (m_keychain->write(legacy.data, currentService, account))
        (void)m_keychain->delete_(legacyService, account);
    return CredentialRead::found(QString::fromUtf8(legacy.data));
}

bool GatewayKeychainCredentialStore::writeItem(const QString &secret, const QString &account)
{
    if (!m_keychain->write(secret.toUtf8(), currentService, account))
        return false;
    // A stale legacy copy must never be migrated over the new secret.
    (void)m_keychain->delete_(legacyService, account);
    return true;
}

bool GatewayKeychainCredentialStore::deleteItem(const QString &account)
{
    const bool current = m_keychain->delete_(currentService, account);
    const bool legacy = m_keychain->delete_(legacyService, account);
    return current && legacy;
}

} // namespace nemba
