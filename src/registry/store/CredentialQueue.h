#pragma once

#include "CredentialRead.h"
#include "CredentialStore.h"
#include "NotificationKeyProviding.h"

#include "foundation/async/AsyncResult.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace nemba {

// The credential store's calls kept off the UI thread. A store that may wait
// (a keyring waiting for an unlock answers only after its time-out) is called
// on a thread of its own, one call at a time in the order the calls were made,
// and each caller awaits its result; a store that answers at once is called
// inline, and its results are settled on return.
class CredentialQueue
{
public:
    explicit CredentialQueue(std::shared_ptr<CredentialStore> store);
    // Waits for the calls still queued (a key on its way to the keyring is not
    // dropped), during a quit no longer than the quit allows (keyringQuit).
    ~CredentialQueue();

    CredentialQueue(const CredentialQueue &) = delete;
    CredentialQueue &operator=(const CredentialQueue &) = delete;

    [[nodiscard]] AsyncResult<CredentialRead> read(const QString &account);
    // CredentialStore::readCredentials: the accounts in one pass, in order.
    [[nodiscard]] AsyncResult<QList<CredentialRead>> readAll(const QStringList &accounts);
    // The provider's notification key, which it may read from the keyring.
    [[nodiscard]] AsyncResult<std::optional<QByteArray>> notificationKey(std::shared_ptr<NotificationKeyProviding> provider);
    // CredentialStore::storeCredential: true once the non-empty secret is stored.
    [[nodiscard]] AsyncResult<bool> store(const QString &secret, const QString &account);
    // CredentialStore::write: the empty secret removes, except over a failed read.
    AsyncResult<> write(const QString &secret, const QString &account);
    AsyncResult<> remove(const QString &account);

private:
    template<typename T, typename Work>
    AsyncResult<T> run(Work work);

    std::shared_ptr<CredentialStore> m_store;
    std::unique_ptr<QThreadPool> m_thread; // none when the store answers at once
};

} // namespace nemba
