#pragma once

#include "InMemoryCredentialStore.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace nemba::test {

// Each call waits for one release; calls are logged with whether the UI thread made them.
class GatedKeyring final : public InMemoryCredentialStore
{
public:
    [[nodiscard]] bool answersAtOnce() const override { return false; }

    void put(const QString &secret, const QString &account) { (void)InMemoryCredentialStore::writeItem(secret, account); }
    [[nodiscard]] QString peek(const QString &account) { return InMemoryCredentialStore::readItem(account).secret(); }
    void release(int calls = 1) { m_gate.release(calls); }
    // Lets every call through from now on.
    void open() { m_gate.release(1 << 20); }
    [[nodiscard]] QStringList calls()
    {
        const QMutexLocker lock(&m_mutex);
        return m_calls;
    }

    std::atomic<int> uiThreadCalls = 0;
    std::atomic<bool> failWrites = false;

protected:
    CredentialRead readItem(const QString &account) override
    {
        pass(QStringLiteral("read ") + account);
        return InMemoryCredentialStore::readItem(account);
    }
    QList<CredentialRead> readItems(const QStringList &accounts) override
    {
        pass(QStringLiteral("read ") + accounts.join(QLatin1Char(',')));
        QList<CredentialRead> reads;
        for (const QString &account : accounts)
            reads.append(InMemoryCredentialStore::readItem(account));
        return reads;
    }
    bool writeItem(const QString &secret, const QString &account) override
    {
        pass(QStringLiteral("write ") + account);
        return !failWrites && InMemoryCredentialStore::writeItem(secret, account);
    }
    bool deleteItem(const QString &account) override
    {
        pass(QStringLiteral("delete ") + account);
        return InMemoryCredentialStore::deleteItem(account);
    }

private:
    void pass(const QString &call)
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++uiThreadCalls;
        {
            const QMutexLocker lock(&m_mutex);
            m_calls.append(call);
        }
        m_gate.acquire();
    }

    QSemaphore m_gate;
    QMutex m_mutex;
    QStringList m_calls;
};

} // namespace nemba::test
