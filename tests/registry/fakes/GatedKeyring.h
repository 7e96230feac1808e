/*
 * Holds keyring calls at a semaphore so that a test decides when each one finishes. The overridden
 * read, write and delete operations go through pass(), which logs the call and then blocks its
 * thread until a permit is there; only afterwards do they look at the flags or reach the in-memory
 * store. put() and peek() name the base class directly, so they neither wait nor appear in the
 * log.
 */
#pragma once

#include "InMemoryCredentialStore.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <utility>

namespace nemba::test {

// Each call waits for one release; calls are logged with whether the UI thread made them.
// While locked, reads answer "unreadable", as a locked keyring's do once its
// unlock prompt is dismissed; unlock() tells the watchers, as the keyring does.
class GatedKeyring final : public InMemoryCredentialStore
{
public:
    [[nodiscard]] bool answersAtOnce() const override { return false; }

    void watchOpening(QObject *context, std::function<void()> opened) override
    {
        m_watchers.append({QPointer<QObject>(context), std::move(opened)});
    }
    void unlock()
    {
        // Cleared before the watchers are told, so one that reads again finds the store open.
        // Their callbacks are queued and need a running event loop in the context's thread.
        locked = false;
        for (const auto &[context, opened] : std::as_const(m_watchers)) {
            if (context)
                QMetaObject::invokeMethod(context, opened, Qt::QueuedConnection);
        }
    }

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
    std::atomic<bool> locked = false;

protected:
    CredentialRead readItem(const QString &account) override
    {
        pass(QStringLiteral("read ") + account);
        // Looked at after the wait, so a change made while the call is held decides its answer.
        return locked ? CredentialRead::unreadable() : InMemoryCredentialStore::readItem(account);
    }
    QList<CredentialRead> readItems(const QStringList &accounts) override
    {
        // A batch is one call: reading a and b logs "read a,b" and uses one permit, not two.
        pass(QStringLiteral("read ") + accounts.join(QLatin1Char(',')));
        QList<CredentialRead> reads;
        for (const QString &account : accounts)
            reads.append(locked ? CredentialRead::unreadable() : InMemoryCredentialStore::readItem(account));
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
        // The call is already logged here, so a test can see it in calls() and then release it.
        // The mutex is free again by now; otherwise calls() would block while the gate is shut.
        // Permits add up, so an early release() is not lost.
        m_gate.acquire();
    }

    QSemaphore m_gate;
    QMutex m_mutex;
    QStringList m_calls;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_watchers;
};

} // namespace nemba::test
