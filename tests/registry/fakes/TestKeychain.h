/*
 * Keeps keychain items in a hash keyed by service and account, so a caller's reads, writes and
 * deletes act on real state without the system keychain. An operation logs its line first, then
 * consults the failure switches, and touches the items last; a refused call therefore shows in the
 * log but changes nothing.
 */
#pragma once

#include "Keychain.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

namespace nemba::test {

// Keychain items in memory, with failures chosen per service and account.
// Every operation is logged as "<op> <service> <account>".
class TestKeychain final : public Keychain
{
public:
    using Item = QPair<QString, QString>; // service, account

    QHash<Item, QByteArray> items;
    // An item listed here reads as failed even when it is stored, which keeps a failed read apart
    // from a missing item.
    QSet<Item> failingReads;
    QSet<Item> failingWrites;
    QSet<Item> failingDeletes;
    bool everythingFails = false; // like a process without a session bus
    QStringList log;

    KeychainRead read(const QString &service, const QString &account) override
    {
        log.append(QStringLiteral("read %1 %2").arg(service, account));
        const Item item{service, account};
        if (everythingFails || failingReads.contains(item))
            return KeychainRead::failed();
        const auto it = items.constFind(item);
        return it == items.constEnd() ? KeychainRead::missing() : KeychainRead::found(*it);
    }

    bool write(const QByteArray &data, const QString &service, const QString &account) override
    {
        log.append(QStringLiteral("write %1 %2").arg(service, account));
        const Item item{service, account};
        if (everythingFails || failingWrites.contains(item))
            return false;
        items.insert(item, data);
        return true;
    }

    bool delete_(const QString &service, const QString &account) override
    {
        log.append(QStringLiteral("delete %1 %2").arg(service, account));
        const Item item{service, account};
        if (everythingFails || failingDeletes.contains(item))
            return false;
        // Deleting an item that was not stored still returns true; only the failure switches
        // produce false.
        items.remove(item);
        return true;
    }
};

} // namespace nemba::test
