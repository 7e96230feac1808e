/*
 * Builds the encrypted push payload for a device and keeps the key it is encrypted with. Content
 * is encoded as JSON, padded to a fixed length, sealed under a key derived from the notification
 * key, and placed as Base64 beside a fixed alert text. The notification key comes from a provider
 * that asks a store, which reads the keyring or creates and saves a new key. Sealing reports
 * trouble by throwing, while key loading logs it and returns nothing.
 */
#include "PushContent.h"

#include "Keychain.h"

#include "foundation/system/Crypto.h"

#include <QtEndian>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcNotifications, "notifications")

QJsonObject PushNotificationContent::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("title"), title)
        .set(QStringLiteral("body"), body)
        .set(QStringLiteral("sessionID"), sessionID)
        .set(QStringLiteral("backendID"), backendID)
        .object();
}

PushNotificationContent PushNotificationContent::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    PushNotificationContent content;
    content.title = object.required<QString>(QStringLiteral("title"));
    content.body = object.required<QString>(QStringLiteral("body"));
    content.sessionID = object.required<QString>(QStringLiteral("sessionID"));
    content.backendID = object.required<QString>(QStringLiteral("backendID"));
    return content;
}

QByteArray PushNotificationContent::sealedPayload(const QByteArray &notificationKey) const
{
    // Content whose JSON is over 1,020 bytes throws here, before a payload exists. The 1,068-byte
    // envelope always becomes 1,424 Base64 characters.
    const QByteArray envelope = NotificationCrypto::seal(encodeJson(*this), notificationKey);
    const QJsonObject alert{{QStringLiteral("title"), QStringLiteral("Nemba")},
                            {QStringLiteral("body"), QStringLiteral("New activity in one of your chats")}};
    // mutable-content lets the receiving app's notification service extension replace the
    // placeholder alert before it is shown. Without it the system would display the placeholder as
    // it is.
    const QJsonObject aps{{QStringLiteral("alert"), alert},
                          {QStringLiteral("mutable-content"), 1},
                          {QStringLiteral("sound"), QStringLiteral("default")}};
    const QJsonObject payload{{QStringLiteral("aps"), aps},
                              {QStringLiteral("data"), QString::fromLatin1(envelope.toBase64())}};
    return serializeJson(payload);
}

namespace NotificationCrypto {

QString CryptoError::description() const
{
    switch (m_kind) {
    case Kind::plaintextTooLarge:
        return QStringLiteral("The notification content is too large to seal.");
    case Kind::invalidEnvelope:
        break;
    }
    return QStringLiteral("The sealed notification could not be laid out.");
}

QByteArray pad(const QByteArray &content)
{
    // Four of the 1,024 bytes hold the length, so 1,020 bytes of content still fit and 1,021
    // throw.
    if (content.size() > contentCeiling)
        throw CryptoError(CryptoError::Kind::plaintextTooLarge);
    QByteArray padded(paddedLength, '\0');
    // The length tells the reader where the content ends and the zeros begin. For 300 bytes the
    // buffer starts 00 00 01 2C, then come the 300 bytes and 720 zeros left from the fill above.
    qToBigEndian(quint32(content.size()), padded.data());
    std::copy(content.cbegin(), content.cend(), padded.begin() + 4);
    return padded;
}

QByteArray seal(const QByteArray &content, const QByteArray &notificationKey)
{
    const QByteArray padded = pad(content);
    // A new salt for each call gives each envelope its own AES key, though the notification key
    // stays the same. The salt travels in the envelope because the receiver needs it to derive
    // that key again.
    const QByteArray salt = crypto::randomBytes(saltLength);
    const QByteArray key = crypto::hkdfSha256(notificationKey, salt, QByteArray(infoText), crypto::aesGcmKeyLength);
    const QByteArray nonce = crypto::randomBytes(crypto::aesGcmNonceLength);
    const QByteArray sealed = crypto::aes256GcmSeal(key, nonce, padded);
    // The reader finds the parts by position, so their order and sizes are part of the format: 16
    // + 12 + (1,024 + 16) = 1,068. The check below stops an envelope of another size from being
    // sent.
    const QByteArray envelope = salt + nonce + sealed;
    if (envelope.size() != envelopeLength)
        throw CryptoError(CryptoError::Kind::invalidEnvelope);
    return envelope;
}

} // namespace NotificationCrypto

KeychainNotificationKeyStorage::KeychainNotificationKeyStorage(std::shared_ptr<Keychain> keychain)
    : m_keychain(std::move(keychain))
{
}

std::optional<QByteArray> KeychainNotificationKeyStorage::load()
{
    const KeychainRead read = m_keychain->read(QString::fromLatin1(service), QString::fromLatin1(account));
    switch (read.status) {
    case KeychainRead::Status::found:
        return read.data;
    case KeychainRead::Status::missing:
        return std::nullopt;
    case KeychainRead::Status::failed:
        break;
    }
    // Callers get the same empty answer for a missing item and a failed read; only the failure
    // leaves a log line.
    logError(QStringLiteral("notification key load failed"), lcNotifications());
    return std::nullopt;
}

bool KeychainNotificationKeyStorage::save(const QByteArray &key)
{
    if (m_keychain->write(key, QString::fromLatin1(service), QString::fromLatin1(account)))
        return true;
    logError(QStringLiteral("notification key save failed"), lcNotifications());
    return false;
}

NotificationKeyStore::NotificationKeyStore(std::shared_ptr<NotificationKeyStorage> storage)
    : m_storage(std::move(storage))
{
}

std::optional<QByteArray> NotificationKeyStore::loadOrCreate()
{
    // A stored key of another length counts as no key and is replaced below; a 16-byte item, for
    // example, is overwritten by a 32-byte one.
    if (const std::optional<QByteArray> stored = m_storage->load(); stored && stored->size() == keyLength)
        return stored;
    QByteArray key;
    try {
        key = crypto::randomBytes(keyLength);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    // The new key is handed out only after a successful save, so that the next call returns the
    // same one.
    if (m_storage->save(key))
        return key;
    logError(QStringLiteral("notification key could not be saved; it will not survive to the next call"),
             lcNotifications());
    return std::nullopt;
}

RealNotificationKeyProvider::RealNotificationKeyProvider(std::shared_ptr<Keychain> keychain)
    : RealNotificationKeyProvider(std::make_shared<KeychainNotificationKeyStorage>(std::move(keychain)))
{
}

RealNotificationKeyProvider::RealNotificationKeyProvider(std::shared_ptr<NotificationKeyStorage> storage)
    : m_store(std::move(storage))
{
}

} // namespace nemba
