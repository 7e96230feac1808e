#pragma once

#include "foundation/system/NembaError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nemba {

class Keychain;
struct KeychainRead;

// The Ed25519 key this installation signs OpenClaw handshakes with; one for
// every gateway, created on first use and kept in the keyring.
class OpenClawDeviceIdentity
{
public:
    static inline const QString keychainService = QStringLiteral("com.quellbrook.nemba.openclaw");
    static inline const QString keychainAccount = QStringLiteral("device-private-key");

    class IdentityError : public NembaError
    {
    public:
        enum class Kind { unavailable, invalid, notSaved };
        explicit IdentityError(Kind kind)
            : m_kind(kind)
        {
        }
        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] QString description() const override;

    private:
        Kind m_kind;
    };

    // From the 32 raw bytes of a private key; none for any other bytes.
    [[nodiscard]] static std::optional<OpenClawDeviceIdentity> fromPrivateKey(const QByteArray &bytes);

    // Reads the stored key, or makes and stores one when there is none. A
    // failed read is unavailable (never a new key), bytes that are no key
    // are invalid, a refused write is notSaved.
    [[nodiscard]] static OpenClawDeviceIdentity loadOrCreate(const std::function<KeychainRead()> &read,
                                                             const std::function<bool(const QByteArray &)> &write);

    [[nodiscard]] const QByteArray &privateKey() const { return m_privateKey; }
    [[nodiscard]] const QByteArray &publicKey() const { return m_publicKey; }
    // Hex SHA-256 of the raw public key, 64 lower-case digits.
    [[nodiscard]] QString deviceID() const;
    [[nodiscard]] QByteArray sign(const QByteArray &message) const;

private:
    OpenClawDeviceIdentity(QByteArray privateKey, QByteArray publicKey)
        : m_privateKey(std::move(privateKey))
        , m_publicKey(std::move(publicKey))
    {
    }

    QByteArray m_privateKey;
    QByteArray m_publicKey;
};

// Where connections get the device identity: loads or creates it once under a
// lock shared by the whole process, so two connections built together cannot
// each store a key, and keeps it for the run (failures are tried again).
// Reads the keyring: call it off the UI thread.
class OpenClawDeviceIdentityStore
{
public:
    explicit OpenClawDeviceIdentityStore(std::shared_ptr<Keychain> keychain);

    [[nodiscard]] OpenClawDeviceIdentity identity();

private:
    std::shared_ptr<Keychain> m_keychain;
    std::mutex m_mutex;
    std::optional<OpenClawDeviceIdentity> m_identity;
};

} // namespace nemba
