/*
 * Holds the phones, the secret key and the port behind one mutex, so each call reads or replaces a
 * whole value. Saves always report success, and a key or port not saved yet reads as missing.
 */
#include "TestPairingStorage.h"

#include <QMutexLocker>

namespace nemba {

PairingLoad TestPairingStorage::loadPhones()
{
    QMutexLocker lock(&m_mutex);
    return {m_phones, PairingLoadOutcome::loaded};
}

bool TestPairingStorage::savePhones(const QList<PairedPhone> &phones)
{
    QMutexLocker lock(&m_mutex);
    m_phones = phones;
    return true;
}

// Empties the phone list alone; the secret key and the port keep their values.
bool TestPairingStorage::removeAll()
{
    QMutexLocker lock(&m_mutex);
    m_phones.clear();
    return true;
}

KeychainRead TestPairingStorage::loadSecretKey()
{
    QMutexLocker lock(&m_mutex);
    return m_secretKey ? KeychainRead::found(*m_secretKey) : KeychainRead::missing();
}

bool TestPairingStorage::saveSecretKey(const QByteArray &key)
{
    QMutexLocker lock(&m_mutex);
    m_secretKey = key;
    return true;
}

KeychainRead TestPairingStorage::loadPort()
{
    QMutexLocker lock(&m_mutex);
    // The port is handed out as decimal text: 8080 is found as the four bytes "8080".
    return m_port ? KeychainRead::found(QByteArray::number(*m_port)) : KeychainRead::missing();
}

bool TestPairingStorage::savePort(quint16 port)
{
    QMutexLocker lock(&m_mutex);
    m_port = port;
    return true;
}

} // namespace nemba
