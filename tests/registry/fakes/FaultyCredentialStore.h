#pragma once

#include "InMemoryCredentialStore.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba::test {

// An in-memory credential store whose accounts can be made unreadable or
// unwritable, as a locked keyring would be, and that counts what reached it.
class FaultyCredentialStore : public InMemoryCredentialStore
{
public:
    QSet<QString> unreadable;    // reads of these accounts fail
    QSet<QString> unwritable;    // writes to these accounts fail
    QSet<QString> undeletable;   // deletes of these accounts fail
    bool everythingFails = false; // no keyring at all

    QStringList writes;  // accounts, in order
    QStringList deletes; // accounts, in order

    // What the store holds, without going through the read guard.
    [[nodiscard]] std::optional<QString> peek(const QString &account)
    {
        const CredentialRead read = InMemoryCredentialStore::readItem(account);
        return read.isFound() ? std::optional<QString>(read.secret()) : std::nullopt;
    }

    void put(const QString &secret, const QString &account) { (void)InMemoryCredentialStore::writeItem(secret, account); }

protected:
    CredentialRead readItem(const QString &account) override
    {
        if (everythingFails || unreadable.contains(account))
            return CredentialRead::unreadable();
        return InMemoryCredentialStore::readItem(account);
    }

    bool writeItem(const QString &secret, const QString &account) override
    {
        writes.append(account);
        if (everythingFails || unwritable.contains(account))
            return false;
        return InMemoryCredentialStore::writeItem(secret, account);
    }

    bool deleteItem(const QString &account) override
    {
        deletes.append(account);
        if (everythingFails || undeletable.contains(account))
            return false;
        return InMemoryCredentialStore::deleteItem(account);
    }
};

} // namespace nemba::test
