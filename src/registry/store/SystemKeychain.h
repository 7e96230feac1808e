#pragma once

#include "Keychain.h"

#include <chrono>
#include <memory>

namespace nemba {

// The desktop's keychain through QtKeychain (the Secret Service on Linux),
// with QtKeychain's plaintext fallback off.
//
// QtKeychain's jobs need an event loop, so they all run on one thread of their
// own, shared by the whole process; a caller posts its job there and blocks
// until the job finishes. The caller's thread never runs a nested event loop.
// A job that has not finished within `jobTimeout` counts as failed (a keyring
// that waits for an unlock prompt must not hang the caller for ever). The
// keychain thread runs an event loop, so a QCoreApplication must exist.
class SystemKeychain final : public Keychain
{
public:
    static constexpr std::chrono::milliseconds defaultJobTimeout = std::chrono::seconds(30);

    explicit SystemKeychain(std::chrono::milliseconds jobTimeout = defaultJobTimeout);

    // The process-wide instance the live credential stores share.
    [[nodiscard]] static std::shared_ptr<SystemKeychain> shared();

    // "No such item" is believed only while the default collection is known to
    // be unlocked (asked over the session bus); otherwise it reads as failed.
    [[nodiscard]] KeychainRead read(const QString &service, const QString &account) override;
    // All of the accounts' jobs run back to back on the keychain thread, with one
    // wait of at most the job time-out for the lot.
    [[nodiscard]] QList<KeychainRead> readAll(const QString &service, const QStringList &accounts) override;
    bool write(const QByteArray &data, const QString &service, const QString &account) override;
    // "No such item" counts as deleted only while the default collection is known to be unlocked.
    bool delete_(const QString &service, const QString &account) override;
    // Over the session bus: the Secret Service tells of every change of its collections.
    void watchUnlocks(QObject *context, std::function<void()> unlocked) override;

private:
    std::chrono::milliseconds m_jobTimeout;
};

} // namespace nemba
