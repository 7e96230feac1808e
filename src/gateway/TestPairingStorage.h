#pragma once

#include "GatewayPairingStorage.h"

#include <QMutex>

#include <optional>

namespace nemba {

// The storage of a test host: kept in memory for the run, so nothing of the
// user's pairings is read or changed.
class TestPairingStorage final : public GatewayPairingStorage
{
public:
    [[nodiscard]] PairingLoad loadPhones() override;
    bool savePhones(const QList<PairedPhone> &phones) override;
    bool removeAll() override;
    [[nodiscard]] KeychainRead loadSecretKey() override;
    bool saveSecretKey(const QByteArray &key) override;
    [[nodiscard]] KeychainRead loadPort() override;
    bool savePort(quint16 port) override;

private:
    QMutex m_mutex;
    QList<PairedPhone> m_phones;
    std::optional<QByteArray> m_secretKey;
    std::optional<quint16> m_port;
};

} // namespace nemba
