#pragma once

#include "CredentialStore.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace nemba {

// A credential store that answers the UI thread from memory, over one that
// may wait (a keyring waiting for its unlock prompt).
//
// What it has read or been given is kept for the run. The UI thread never
// reaches the wrapped store: a read of an account not known yet answers
// "unreadable" at once and fetches the account on the store's own thread, and
// writes and deletions are kept at once and reach the wrapped store there, in
// the order they were made. Other threads read through when an account is not
// known yet. `loaded` is told on the UI thread each time a fetch has finished,
// so that views asking again see what it found.
class CachedCredentialStore final : public CredentialStore
{
public:
    // The app's event loop must exist; `prefetch` accounts are read at once, in one pass.
    explicit CachedCredentialStore(std::shared_ptr<CredentialStore> stored, const QStringList &prefetch = {});
    // Waits for the writes still queued (a key on its way to the keyring is not
    // dropped), during a quit no longer than the quit allows (keyringQuit).
    ~CachedCredentialStore() override;

    // Reads the accounts not known yet, in one pass on the store's thread.
    void prefetch(const QStringList &accounts);
    void setLoadedHook(std::function<void()> loaded);
    // Told on the UI thread when a write the caller was answered for did not reach the store.
    // The account is then read from the store again, unless it was written anew meanwhile.
    void setWriteFailedHook(std::function<void(const QString &account)> failed);

protected:
    CredentialRead readItem(const QString &account) override;
    QList<CredentialRead> readItems(const QStringList &accounts) override;
    bool writeItem(const QString &secret, const QString &account) override;
    bool deleteItem(const QString &account) override;

private:
    void fetch(const QStringList &accounts);
    void keepFetched(const QStringList &accounts, const QList<CredentialRead> &reads);
    void tellLoaded();
    void tellWriteFailed(const QString &account);

    std::shared_ptr<CredentialStore> m_stored;
    QObject m_uiContext; // lives on the UI thread; hooks are posted to it
    std::function<void()> m_loaded;
    std::function<void(const QString &)> m_writeFailed;

    QMutex m_mutex; // guards m_known and m_fetching
    QHash<QString, CredentialRead> m_known;
    QSet<QString> m_fetching;

    // Held by the calls on the store's thread: one left running when a quit
    // stops waiting touches nothing of this store once `alive` is false.
    struct Liveness
    {
        QMutex gate;
        bool alive = true;
    };
    std::shared_ptr<Liveness> m_liveness = std::make_shared<Liveness>();
    // One thread: a deletion queued after a write never overtakes it.
    std::unique_ptr<QThreadPool> m_thread = std::make_unique<QThreadPool>();
};

} // namespace nemba
