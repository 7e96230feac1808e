/*
 * Produces the Ed25519 identity from a saved private key, or makes and saves a fresh one. The
 * store binds two keychain callbacks and hands them to loadOrCreate, which throws an IdentityError
 * when reading, decoding or saving fails. The result is cached in the store, and later calls copy
 * it without reading the keychain. The public key is never stored: it is derived again from the
 * private key on each load.
 */
#include "OpenClawDeviceIdentity.h"

#include "Keychain.h"
#include "foundation/system/Crypto.h"

#include <QCryptographicHash>

namespace nemba {

namespace {

// Every store of the process takes it, so the keyring item is created at most once.
std::mutex &creationMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

QString OpenClawDeviceIdentity::IdentityError::description() const
{
    switch (m_kind) {
    case Kind::unavailable:
        return QStringLiteral("Nemba could not read its saved OpenClaw identity.");
    case Kind::invalid:
        return QStringLiteral("Nemba's saved OpenClaw identity is invalid.");
    case Kind::notSaved:
        return QStringLiteral("Nemba could not save its OpenClaw identity.");
    }
    return {};
}

std::optional<OpenClawDeviceIdentity> OpenClawDeviceIdentity::fromPrivateKey(const QByteArray &bytes)
{
    if (bytes.size() != crypto::ed25519KeyLength)
        return std::nullopt;
    // Deriving the public key can throw even for bytes of the right length; that too ends as
    // nullopt, which loadOrCreate reports as invalid.
    try {
        return OpenClawDeviceIdentity(bytes, crypto::ed25519PublicKey(bytes));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

OpenClawDeviceIdentity OpenClawDeviceIdentity::loadOrCreate(const std::function<KeychainRead()> &read,
                                                            const std::function<bool(const QByteArray &)> &write)
{
    const KeychainRead stored = read();
    switch (stored.status) {
    case KeychainRead::Status::found:
        if (auto identity = fromPrivateKey(stored.data))
            return *identity;
        throw IdentityError(IdentityError::Kind::invalid);
    case KeychainRead::Status::failed:
        throw IdentityError(IdentityError::Kind::unavailable);
    case KeychainRead::Status::missing:
        break;
    }
    const QByteArray seed = crypto::randomBytes(crypto::ed25519KeyLength);
    OpenClawDeviceIdentity identity(seed, crypto::ed25519PublicKey(seed));
    // The seed must be saved before the identity is handed out. Otherwise this run would use a
    // device ID that the next run could not reproduce.
    if (!write(seed))
        throw IdentityError(IdentityError::Kind::notSaved);
    return identity;
}

QString OpenClawDeviceIdentity::deviceID() const
{
    return QString::fromLatin1(QCryptographicHash::hash(m_publicKey, QCryptographicHash::Sha256).toHex());
}

QByteArray OpenClawDeviceIdentity::sign(const QByteArray &message) const
{
    return crypto::ed25519Sign(m_privateKey, message);
}

OpenClawDeviceIdentityStore::OpenClawDeviceIdentityStore(std::shared_ptr<Keychain> keychain)
    : m_keychain(std::move(keychain))
{
}

OpenClawDeviceIdentity OpenClawDeviceIdentityStore::identity()
{
    {
        // This lock is released before creationMutex is taken, so a cached identity never waits
        // for another store, and the two locks are nested in one order only.
        std::lock_guard lock(m_mutex);
        if (m_identity)
            return *m_identity;
    }
    std::lock_guard creation(creationMutex());
    std::lock_guard lock(m_mutex);
    // Checked again because another thread may have filled it between the two locks.
    if (!m_identity) {
        Keychain &keychain = *m_keychain;
        m_identity = OpenClawDeviceIdentity::loadOrCreate(
            [&keychain] {
                return keychain.read(OpenClawDeviceIdentity::keychainService, OpenClawDeviceIdentity::keychainAccount);
            },
            [&keychain](const QByteArray &bytes) {
                return keychain.write(bytes, OpenClawDeviceIdentity::keychainService, OpenClawDeviceIdentity::keychainAccount);
            });
    }
    return *m_identity;
}

} // namespace nemba
