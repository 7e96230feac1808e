#pragma once

#include "CredentialRead.h"

#include <QList>
#include <QObject>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace nemba {

// Secret texts filed under account names (API keys under "backend.<bot id>").
// Every operation is synchronous, may be called from any thread and never
// fails towards its caller.
//
// read() folds "missing" and "unreadable" into the empty text, and writing the
// empty text deletes. So that a caller that writes back what it read (an editor
// saving a key it showed, a migration moving keys) cannot destroy a secret that
// merely failed to load, the store remembers the accounts whose latest read
// failed and refuses to delete them through write(""), until a later read or
// store of that account succeeds. An explicit delete_() always goes through.
//
// Every secret read or written here is noted with the log scrubber, so that it
// never reaches a log line, whatever shape it has.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    // The secret; the empty text when the account holds nothing or cannot be read.
    [[nodiscard]] QString read(const QString &account);
    // Stores the secret; the empty text removes it (see above for the one exception).
    void write(const QString &secret, const QString &account);
    // Removes the account's secret.
    void delete_(const QString &account);

    // The three-way result that read() folds into one text.
    [[nodiscard]] CredentialRead readCredential(const QString &account);
    // readCredential() of each account, in order, in one pass: a keychain that
    // waits on another thread is waited on once, not once per account.
    [[nodiscard]] QList<CredentialRead> readCredentials(const QStringList &accounts);
    // Stores a non-empty secret and tells whether it was stored; for callers
    // that must not drop another copy until this one is safe. An empty secret
    // stores nothing and gives false.
    [[nodiscard]] bool storeCredential(const QString &secret, const QString &account);

    // Whether every call returns at once (an in-memory store); one that may
    // wait on a keyring is never called on the UI thread after start-up.
    [[nodiscard]] virtual bool answersAtOnce() const { return false; }

    // Calls `opened` on `context`'s thread, while `context` lives, each time
    // the store may have become readable after it was not (a keyring
    // unlocked). By default never.
    virtual void watchOpening(QObject *context, std::function<void()> opened);

protected:
    CredentialStore() = default;
    CredentialStore(const CredentialStore &) = delete;
    CredentialStore &operator=(const CredentialStore &) = delete;

    virtual CredentialRead readItem(const QString &account) = 0;
    // readItem() of each account, in order; by default one by one.
    virtual QList<CredentialRead> readItems(const QStringList &accounts);
    // `secret` is never empty. True when stored.
    virtual bool writeItem(const QString &secret, const QString &account) = 0;
    // True when the account holds nothing afterwards.
    virtual bool deleteItem(const QString &account) = 0;

private:
    void noteRead(const QString &account, const CredentialRead &result);
    void noteReadSucceeded(const QString &account);

    QMutex m_mutex; // guards m_failedReads
    QSet<QString> m_failedReads;
};

} // namespace nemba
