#pragma once

#include "CredentialStore.h"
#include "Keychain.h"

#include <memory>

namespace nemba {

// The secrets of the gateway side (each roster agent's key under
// "agent-key.<id>") as keyring items of the service
// "com.quellbrook.nemba.gateway". An item an older release kept under
// "com.quellbrook.client.gateway" moves to the current service when it is
// first read.
//
// Like every keyring store it may wait (a locked keyring answers only after
// its time-out): call it through a CredentialQueue, never on the UI thread.
class GatewayKeychainCredentialStore final : public CredentialStore
{
public:
    static inline const QString currentService = QStringLiteral("com.quellbrook.nemba.gateway");
    static inline const QString legacyService = QStringLiteral("com.quellbrook.client.gateway");

    // Over the system keyring.
    GatewayKeychainCredentialStore();
    explicit GatewayKeychainCredentialStore(std::shared_ptr<Keychain> keychain);

protected:
    // A read that fails, in the current service or the legacy one, reads as
    // unreadable and moves nothing: only a definite "no such item" in the
    // current service sends the read to the legacy one. Bytes that are not
    // UTF-8 are decoded with replacement characters.
    CredentialRead readItem(const QString &account) override;
    bool writeItem(const QString &secret, const QString &account) override;
    bool deleteItem(const QString &account) override;

private:
    std::shared_ptr<Keychain> m_keychain;
};

} // namespace nemba
