#pragma once

#include "Keychain.h"
#include "PairedPhone.h"

#include <QByteArray>
#include <QList>

namespace nemba {

// What loading the paired devices found, in the order of their numbers.
enum class PairingLoadOutcome {
    unavailable,           // a read failed; the empty list means nothing
    migrationNotPersisted, // older content converted, but the converted list was not saved
    unreadable,            // nothing readable and nothing older; the stored item is left alone
    loaded,
};

struct PairingLoad
{
    QList<PairedPhone> phones;
    PairingLoadOutcome outcome = PairingLoadOutcome::unavailable;
};

// Where the gateway keeps its paired devices and its endpoint's secret key.
// Every call may block (a keyring waiting for an unlock), so the gateway makes
// them on a thread of its own, never on the UI thread.
class GatewayPairingStorage
{
public:
    virtual ~GatewayPairingStorage() = default;

    [[nodiscard]] virtual PairingLoad loadPhones() = 0;
    // True when the whole list was written.
    virtual bool savePhones(const QList<PairedPhone> &phones) = 0;
    // True when every paired-device item is gone.
    virtual bool removeAll() = 0;
    // The key's bytes, missing, or failed.
    [[nodiscard]] virtual KeychainRead loadSecretKey() = 0;
    virtual bool saveSecretKey(const QByteArray &key) = 0;
    // The UDP port the endpoint last bound, so that tickets stay valid across
    // restarts: the port's decimal digits, missing, or failed.
    [[nodiscard]] virtual KeychainRead loadPort() = 0;
    virtual bool savePort(quint16 port) = 0;
    // Deletes the pairing secret older builds kept; only the keyring form has one.
    virtual void removeLegacyPairingSecret() {}

protected:
    GatewayPairingStorage() = default;
    GatewayPairingStorage(const GatewayPairingStorage &) = delete;
    GatewayPairingStorage &operator=(const GatewayPairingStorage &) = delete;
};

} // namespace nemba
