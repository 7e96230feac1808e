#pragma once

#include <QString>

namespace nemba {

// What reading one credential found. "Missing" means the store answered that
// the account holds nothing; "unreadable" means the store could not answer
// (locked keyring, no session bus, damaged item), so a secret may well exist.
class CredentialRead
{
public:
    enum class Status { found, missing, unreadable };

    [[nodiscard]] static CredentialRead found(QString secret) { return {Status::found, std::move(secret)}; }
    [[nodiscard]] static CredentialRead missing() { return {Status::missing, QString()}; }
    [[nodiscard]] static CredentialRead unreadable() { return {Status::unreadable, QString()}; }

    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] bool isFound() const { return m_status == Status::found; }
    [[nodiscard]] bool isMissing() const { return m_status == Status::missing; }
    [[nodiscard]] bool isUnreadable() const { return m_status == Status::unreadable; }
    // The secret when found; the empty text otherwise.
    [[nodiscard]] const QString &secret() const { return m_secret; }

    friend bool operator==(const CredentialRead &, const CredentialRead &) = default;

private:
    CredentialRead(Status status, QString secret)
        : m_status(status)
        , m_secret(std::move(secret))
    {
    }

    Status m_status;
    QString m_secret;
};

} // namespace nemba
