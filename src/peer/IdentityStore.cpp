/*
 * Hands out this computer's identity key. It tries the current keychain entry, then the legacy
 * one, and generates a key only when both reads report missing. Failures leave as an
 * IdentityStoreError, whose kind picks the text to show.
 */
#include "IdentityStore.h"

#include "OvriError.h"
#include "SecretKey.h"

namespace nemba {

QString IdentityStoreError::description() const
{
    switch (m_kind) {
    case Kind::unavailable: return QStringLiteral("Nemba could not read its saved connection identity.");
    case Kind::invalid: return QStringLiteral("Nemba's saved connection identity is invalid.");
    case Kind::notSaved: break;
    }
    return QStringLiteral("Nemba could not save its connection identity.");
}

IdentityStore::IdentityStore(std::shared_ptr<Keychain> keychain)
    : m_keychain(std::move(keychain))
{
}

QByteArray IdentityStore::loadOrCreateIdentityKey()
{
    // A round trip through SecretKey proves that the stored bytes form a key.
    const auto validated = [](const QByteArray &bytes) {
        try {
            return ovri::SecretKey::from_bytes(bytes).to_bytes();
        } catch (const ovri::OvriError &) {
            throw IdentityStoreError(IdentityStoreError::Kind::invalid);
        }
    };

    const KeychainRead current = m_keychain->read(service, account);
    switch (current.status) {
    // A failed read must not pass for a missing entry: going on would write a new key over one
    // that may still be there, and change the endpoint id.
    case KeychainRead::Status::failed: throw IdentityStoreError(IdentityStoreError::Kind::unavailable);
    case KeychainRead::Status::found: return validated(current.data);
    case KeychainRead::Status::missing: break;
    }

    const KeychainRead legacy = m_keychain->read(legacyService, account);
    switch (legacy.status) {
    case KeychainRead::Status::failed: throw IdentityStoreError(IdentityStoreError::Kind::unavailable);
    case KeychainRead::Status::found:
        // A failed copy leaves the legacy item, so the next launch tries again.
        if (m_keychain->write(legacy.data, service, account))
            (void)m_keychain->delete_(legacyService, account);
        return validated(legacy.data);
    case KeychainRead::Status::missing: break;
    }

    const QByteArray fresh = ovri::SecretKey::generate().to_bytes();
    // Saved before it is returned, since a key lost by the next launch would give the computer
    // another endpoint id.
    if (!m_keychain->write(fresh, service, account))
        throw IdentityStoreError(IdentityStoreError::Kind::notSaved);
    (void)m_keychain->delete_(legacyService, account);
    return fresh;
}

} // namespace nemba
