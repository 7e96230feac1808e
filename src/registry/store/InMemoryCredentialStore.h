#pragma once

#include "CredentialStore.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

namespace nemba {

// Credentials kept in memory only: for tests and the test host, which must
// never touch the user's keyring.
class InMemoryCredentialStore : public CredentialStore
{
public:
    InMemoryCredentialStore() = default;

    // The accounts that hold a secret, sorted.
    [[nodiscard]] QStringList accounts() const;

    [[nodiscard]] bool answersAtOnce() const override { return true; }

protected:
    CredentialRead readItem(const QString &account) override;
    bool writeItem(const QString &secret, const QString &account) override;
    bool deleteItem(const QString &account) override;

private:
    mutable QMutex m_mutex; // guards m_secrets
    QHash<QString, QString> m_secrets;
};

} // namespace nemba
