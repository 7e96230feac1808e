/*
 * Keeps credentials as UTF-8 under the current service and moves items found under the legacy
 * service across when they are read. The current item takes precedence, and the legacy one is
 * consulted only when the current one is reported missing. Failed reads and undecodable bytes
 * become unreadable, not missing, which the base class relies on to protect them from deletion.
 */
#include "KeychainCredentialStore.h"

#include "SystemKeychain.h"

#include <QStringDecoder>

#include <optional>

namespace nemba {

namespace {

std::optional<QString> decodeUtf8(const QByteArray &data)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held for
    // more input; the other flag keeps a leading byte order mark as part of the secret.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

CredentialRead credentialFrom(const QByteArray &data)
{
    if (auto text = decodeUtf8(data))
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

CredentialRead KeychainCredentialStore::readItem(const QString &account)
{
    const KeychainRead current = m_keychain->read(currentService, account);
    switch (current.status) {
    case KeychainRead::Status::found:
        return credentialFrom(current.data);
    case KeychainRead::Status::failed:
        // The current item may exist; an older copy must not stand in for it.
        return CredentialRead::unreadable();
    case KeychainRead::Status::missing:
        break;
    }

    const KeychainRead legacy = m_keychain->read(legacyService, account);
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
    return credentialFrom(legacy.data);
}

bool KeychainCredentialStore::writeItem(const QString &secret, const QString &account)
{
    // The legacy item is removed only after the new one is written, so a failed write loses
    // nothing. A leftover legacy copy is harmless to reads, which prefer the current item.
    if (!m_keychain->write(secret.toUtf8(), currentService, account))
        return false;
    (void)m_keychain->delete_(legacyService, account);
    return true;
}

bool KeychainCredentialStore::deleteItem(const QString &account)
{
    // Both deletions run before the results are combined; a short-circuit could leave a legacy
    // item that the next read would bring back.
    const bool current = m_keychain->delete_(currentService, account);
    const bool legacy = m_keychain->delete_(legacyService, account);
    return current && legacy;
}

} // namespace nemba
