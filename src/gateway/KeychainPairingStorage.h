#pragma once

#include "GatewayPairingStorage.h"

#include <QString>

#include <memory>
#include <optional>

namespace nemba {

// The paired devices and the endpoint key as keyring items. Items that an
// older build left under the legacy service are moved over when first read;
// two older forms of the device list are converted. Stateless apart from the
// keyring; every call blocks on it.
class KeychainPairingStorage final : public GatewayPairingStorage
{
public:
    static inline const QString service = QStringLiteral("com.quellbrook.nemba.gateway");
    static inline const QString legacyService = QStringLiteral("com.quellbrook.client.gateway");
    static inline const QString phonesAccount = QStringLiteral("paired-node-ids");
    static inline const QString secretKeyAccount = QStringLiteral("ovri-secret-key");
    static inline const QString portAccount = QStringLiteral("ovri-port");
    static inline const QString pinnedAccount = QStringLiteral("pinned-node-id");
    static inline const QString pairingSecretAccount = QStringLiteral("pairing-secret");
    // An unreadable device list is copied here (numbered from 1, never
    // overwritten) before anything replaces it.
    static inline const QString unreadablePrefix = QStringLiteral("paired-node-ids.unreadable.");

    explicit KeychainPairingStorage(std::shared_ptr<Keychain> keychain);

    [[nodiscard]] PairingLoad loadPhones() override;
    bool savePhones(const QList<PairedPhone> &phones) override;
    bool removeAll() override;
    [[nodiscard]] KeychainRead loadSecretKey() override;
    bool saveSecretKey(const QByteArray &key) override;
    [[nodiscard]] KeychainRead loadPort() override;
    bool savePort(quint16 port) override;
    void removeLegacyPairingSecret() override;

private:
    // The item from the current service, else from the legacy one, moved over.
    [[nodiscard]] KeychainRead readMoving(const QString &account);
    void deleteEverywhere(const QString &account);
    // Keeps content that reads in no known form under a numbered account
    // before it is overwritten. False when that could not be made sure.
    [[nodiscard]] bool keepUnreadableList();

    std::shared_ptr<Keychain> m_keychain;
};

// The list content in its older form: a JSON array of Base64 endpoint ids,
// distinct and in ascending byte order. None when it is not that.
[[nodiscard]] std::optional<QList<QByteArray>> legacyPairedIDs(const QByteArray &content);

} // namespace nemba
