/*
 * Turns keychain items into credential reads, with the current service as the home of each secret
 * and the legacy one as a fallback. A read asks the current service for all accounts in one batch,
 * then asks the legacy service only about those definitely missing there, and copies across what
 * it finds. Writes and deletes reach the legacy service too, because a copy left there would be
 * moved back by a later read once the current item is gone.
 */
#include "KeychainCredentialStore.h"

#include "SystemKeychain.h"

#include "foundation/text/Utf8.h"

namespace nemba {

namespace {

CredentialRead credentialFrom(const QByteArray &data)
{
    if (auto text = strictUtf8Decoded(data))
        return CredentialRead::found(std::move(*text));
    return CredentialRead::unreadable();
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore()
    : KeychainCredentialStore(SystemKeychain::shared())
{
}

KeychainCredentialStore::KeychainCredentialStore(std::shared_ptr<Keychain> keychain)
    : m_keychain(std::move(keychain))
{
}

void KeychainCredentialStore::watchOpening(QObject *context, std::function<void()> opened)
{
    m_keychain->watchUnlocks(context, std::move(opened));
}

CredentialRead KeychainCredentialStore::readItem(const QString &account)
{
    return readItems({account}).value(0, CredentialRead::unreadable());
}

QList<CredentialRead> KeychainCredentialStore::readItems(const QStringList &accounts)
{
    const QList<KeychainRead> current = m_keychain->readAll(currentService, accounts);
    // Answers are matched to accounts by position, so a list of another length makes every account
    // unreadable rather than missing.
    if (current.size() != accounts.size())
        return QList<CredentialRead>(accounts.size(), CredentialRead::unreadable());

    // Only accounts the current service has nothing for look at the legacy one.
    QList<CredentialRead> results(accounts.size(), CredentialRead::unreadable());
    QStringList legacyAccounts;
    QList<qsizetype> legacyIndexes;
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        if (const auto read = resolvedCurrent(current.at(i))) {
            results[i] = *read;
        } else {
            legacyAccounts.append(accounts.at(i));
            // For accounts a, b, c where only b is missing, legacyAccounts is {b} and
            // legacyIndexes is {1}, so legacy answer 0 lands in results[1].
            legacyIndexes.append(i);
        }
    }
    if (legacyAccounts.isEmpty())
        return results;
    const QList<KeychainRead> legacy = m_keychain->readAll(legacyService, legacyAccounts);
    // A legacy list that is too short reads as failed here, which moves nothing and leaves the
    // account unreadable.
    for (qsizetype j = 0; j < legacyAccounts.size(); ++j)
        results[legacyIndexes.at(j)] = fromLegacy(legacy.value(j, KeychainRead::failed()), legacyAccounts.at(j));
    return results;
}

std::optional<CredentialRead> KeychainCredentialStore::resolvedCurrent(const KeychainRead &current)
{
    switch (current.status) {
    case KeychainRead::Status::found:
        return credentialFrom(current.data);
    case KeychainRead::Status::failed:
        // The current item may exist; an older copy must not stand in for it.
        return CredentialRead::unreadable();
    case KeychainRead::Status::missing:
        break;
    }
    return std::nullopt;
}

CredentialRead KeychainCredentialStore::fromLegacy(const KeychainRead &legacy, const QString &account)
{
    switch (legacy.status) {
    case KeychainRead::Status::missing:
        return CredentialRead::missing();
    case KeychainRead::Status::failed:
        return CredentialRead::unreadable();
    case KeychainRead::Status::found:
        break;
    }
    // Only a copy that landed lets the old item go; otherwise the next read tries again.
    if (m_keychain->write(legacy.data, currentService, account))
        (void)m_keychain->delete_(legacyService, account);
    // The secret is returned even when the move failed. The move copies raw bytes, so an item that
    // is not UTF-8 changes service too and still reads as unreadable.
    return credentialFrom(legacy.data);
}

bool KeychainCredentialStore::writeItem(const QString &secret, const QString &account)
{
    // The new secret must be stored before the legacy copy goes, so a failed write leaves that
    // copy in place.
    if (!m_keychain->write(secret.toUtf8(), currentService, account))
        return false;
    (void)m_keychain->delete_(legacyService, account);
    return true;
}

bool KeychainCredentialStore::deleteItem(const QString &account)
{
    // Both deletes run before their results are combined; joining the calls with && would skip the
    // legacy one after a failure.
    const bool current = m_keychain->delete_(currentService, account);
    const bool legacy = m_keychain->delete_(legacyService, account);
    return current && legacy;
}

} // namespace nemba
