#pragma once

#include "CredentialStore.h"
#include "Keychain.h"

#include <memory>
#include <optional>

namespace nemba {

// The live credential store: each secret is the UTF-8 text of a keychain item
// of the service "com.quellbrook.nemba.credentials" under its account. Secrets
// an older release kept under "com.quellbrook.tarvel" move to the current
// service when they are first read.
class KeychainCredentialStore final : public CredentialStore
{
public:
    static inline const QString currentService = QStringLiteral("com.quellbrook.nemba.credentials");
    static inline const QString legacyService = QStringLiteral("com.quellbrook.tarvel");

    // Over the system keychain.
    KeychainCredentialStore();
    explicit KeychainCredentialStore(std::shared_ptr<Keychain> keychain);

    void watchOpening(QObject *context, std::function<void()> opened) override;

protected:
    // Bytes that are not UTF-8 count as unreadable: something is stored there,
    // so it must not be mistaken for nothing.
    CredentialRead readItem(const QString &account) override;
    QList<CredentialRead> readItems(const QStringList &accounts) override;
    bool writeItem(const QString &secret, const QString &account) override;
    bool deleteItem(const QString &account) override;

private:
    // What the current service's answer settles; none when the legacy service must be asked.
    [[nodiscard]] static std::optional<CredentialRead> resolvedCurrent(const KeychainRead &current);
    // The legacy service's answer; a copy found there moves to the current service.
    [[nodiscard]] CredentialRead fromLegacy(const KeychainRead &legacy, const QString &account);

    std::shared_ptr<Keychain> m_keychain;
};

} // namespace nemba
