#pragma once

#include "NotificationKeyProviding.h"

#include "foundation/data/Json.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace nemba {

class Keychain;

// The notification key's lines ("notifications").
NEMBA_DECLARE_LOGGING_CATEGORY(lcNotifications)

// What a push really says, sealed for one device: the visible alert is always
// the same placeholder.
struct PushNotificationContent
{
    QString title;
    QString body;
    QString sessionID;
    QString backendID;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static PushNotificationContent fromJson(const JsonNode &node);
    friend bool operator==(const PushNotificationContent &, const PushNotificationContent &) = default;

    // The APNs payload (compact JSON) with this content sealed under `notificationKey`
    // in its "data"; throws the errors of NotificationCrypto::seal.
    [[nodiscard]] QByteArray sealedPayload(const QByteArray &notificationKey) const;
};

// The content is sealed into a fixed-size envelope, so its length says nothing:
// a 4-byte big-endian length, the content JSON and zeros up to 1,024 bytes;
// then salt (16), AES-GCM nonce (12), ciphertext (1,024) and tag (16), the key
// derived by HKDF-SHA256 from the device's notification key, the salt and infoText.
namespace NotificationCrypto {

class CryptoError : public NembaError
{
public:
    enum class Kind { plaintextTooLarge, invalidEnvelope };

    explicit CryptoError(Kind kind)
        : m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
};

inline constexpr qsizetype paddedLength = 1'024;
inline constexpr qsizetype contentCeiling = paddedLength - 4;
inline constexpr qsizetype saltLength = 16;
inline constexpr qsizetype envelopeLength = 1'068;
// Every device that opens an envelope uses the same text.
inline constexpr char infoText[] = "com.quellbrook.nemba.push-content";

[[nodiscard]] QByteArray pad(const QByteArray &content);
[[nodiscard]] QByteArray seal(const QByteArray &content, const QByteArray &notificationKey);

} // namespace NotificationCrypto

// Where the notification key is kept.
class NotificationKeyStorage
{
public:
    virtual ~NotificationKeyStorage() = default;
    [[nodiscard]] virtual std::optional<QByteArray> load() = 0;
    // True when the key is stored.
    virtual bool save(const QByteArray &key) = 0;

protected:
    NotificationKeyStorage() = default;
    NotificationKeyStorage(const NotificationKeyStorage &) = delete;
    NotificationKeyStorage &operator=(const NotificationKeyStorage &) = delete;
};

// One plain keyring item.
class KeychainNotificationKeyStorage final : public NotificationKeyStorage
{
public:
    static constexpr auto service = "com.quellbrook.nemba.notifications";
    static constexpr auto account = "notification-key";

    explicit KeychainNotificationKeyStorage(std::shared_ptr<Keychain> keychain);

    [[nodiscard]] std::optional<QByteArray> load() override;
    bool save(const QByteArray &key) override;

private:
    std::shared_ptr<Keychain> m_keychain;
};

class NotificationKeyStore
{
public:
    static constexpr qsizetype keyLength = 32;

    explicit NotificationKeyStore(std::shared_ptr<NotificationKeyStorage> storage);

    // The stored 32-byte key, or a new one once it is saved; none when a new
    // key cannot be saved (a key the device could never read back is useless).
    [[nodiscard]] std::optional<QByteArray> loadOrCreate();

private:
    std::shared_ptr<NotificationKeyStorage> m_storage;
};

// This computer's notification key for the back-end registry, kept in the keyring.
class RealNotificationKeyProvider final : public NotificationKeyProviding
{
public:
    explicit RealNotificationKeyProvider(std::shared_ptr<Keychain> keychain);
    explicit RealNotificationKeyProvider(std::shared_ptr<NotificationKeyStorage> storage);

    [[nodiscard]] std::optional<QByteArray> notificationKey() override { return m_store.loadOrCreate(); }

private:
    NotificationKeyStore m_store;
};

} // namespace nemba
