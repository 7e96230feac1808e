#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace nemba {

// What reading one keychain item found: the bytes, a definite "no such item",
// or a failure that says nothing about whether the item exists.
struct KeychainRead
{
    enum class Status { found, missing, failed };

    Status status = Status::failed;
    QByteArray data;

    [[nodiscard]] static KeychainRead found(QByteArray data) { return {Status::found, std::move(data)}; }
    [[nodiscard]] static KeychainRead missing() { return {Status::missing, {}}; }
    [[nodiscard]] static KeychainRead failed() { return {Status::failed, {}}; }

    friend bool operator==(const KeychainRead &, const KeychainRead &) = default;
};

// Generic-password items of the system keychain, by service and account.
// Synchronous and callable from any thread; failures are logged here.
class Keychain
{
public:
    virtual ~Keychain() = default;

    [[nodiscard]] virtual KeychainRead read(const QString &service, const QString &account) = 0;
    // read() of each account, in order; by default one by one.
    [[nodiscard]] virtual QList<KeychainRead> readAll(const QString &service, const QStringList &accounts)
    {
        QList<KeychainRead> results;
        results.reserve(accounts.size());
        for (const QString &account : accounts)
            results.append(read(service, account));
        return results;
    }
    // Replaces or adds the item. True on success.
    virtual bool write(const QByteArray &data, const QString &service, const QString &account) = 0;
    // True when the item was deleted or did not exist.
    virtual bool delete_(const QString &service, const QString &account) = 0;
    // Calls `unlocked` on `context`'s thread, while `context` lives, each time
    // the keychain is unlocked after it was seen locked. By default never.
    virtual void watchUnlocks(QObject *context, std::function<void()> unlocked)
    {
        Q_UNUSED(context);
        Q_UNUSED(unlocked);
    }

protected:
    Keychain() = default;
    Keychain(const Keychain &) = delete;
    Keychain &operator=(const Keychain &) = delete;
};

} // namespace nemba
