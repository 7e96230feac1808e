/*
 * Turns each credential call into a job whose outcome, a value or an exception, settles the
 * AsyncResult handed to the caller. The constructor decides once whether jobs go to a pool thread
 * or run inline, and run() alone acts on that choice. Jobs capture the store or provider by shared
 * pointer and not the queue itself, so they read none of its members.
 */
#include "CredentialQueue.h"

#include "KeyringQuit.h"

#include <exception>
#include <type_traits>

namespace nemba {

CredentialQueue::CredentialQueue(std::shared_ptr<CredentialStore> store)
    : m_store(std::move(store))
{
    if (m_store && !m_store->answersAtOnce()) {
        m_thread = std::make_unique<QThreadPool>();
        // One thread: a delete queued after a write must not overtake it.
        m_thread->setMaxThreadCount(1);
        // A negative timeout keeps the idle thread from expiring between calls.
        m_thread->setExpiryTimeout(-1);
    }
}

CredentialQueue::~CredentialQueue()
{
    (void)keyringQuit::finish(m_thread);
}

template<typename T, typename Work>
AsyncResult<T> CredentialQueue::run(Work work)
{
    AsyncResult<T> result;
    auto settle = [result, work = std::move(work)]() mutable {
        try {
            // A void call has no value to pass on, so it is run first and the result then resolved
            // empty.
            if constexpr (std::is_void_v<T>) {
                work();
                result.resolve();
            } else {
                result.resolve(work());
            }
        } catch (...) {
            // An exception must not leave a pool job, where nothing could catch it; the awaiting
            // caller gets it instead, in the inline case too.
            result.fail(std::current_exception());
        }
    };
    if (m_thread)
        m_thread->start(std::move(settle));
    else
        settle();
    return result;
}

AsyncResult<CredentialRead> CredentialQueue::read(const QString &account)
{
    return run<CredentialRead>([store = m_store, account] { return store->readCredential(account); });
}

AsyncResult<QList<CredentialRead>> CredentialQueue::readAll(const QStringList &accounts)
{
    return run<QList<CredentialRead>>([store = m_store, accounts] { return store->readCredentials(accounts); });
}

AsyncResult<std::optional<QByteArray>> CredentialQueue::notificationKey(std::shared_ptr<NotificationKeyProviding> provider)
{
    // Runs in the same order as the store's calls. The return type is spelled out because the two
    // returns would not deduce to one type; without a provider the result is nullopt.
    return run<std::optional<QByteArray>>([provider = std::move(provider)]() -> std::optional<QByteArray> {
        if (!provider)
            return std::nullopt;
        return provider->notificationKey();
    });
}

AsyncResult<bool> CredentialQueue::store(const QString &secret, const QString &account)
{
    return run<bool>([store = m_store, secret, account] { return store->storeCredential(secret, account); });
}

AsyncResult<> CredentialQueue::write(const QString &secret, const QString &account)
{
    // Settles when write() returns and does not tell whether the secret was kept; store() does.
    return run<void>([store = m_store, secret, account] { store->write(secret, account); });
}

AsyncResult<> CredentialQueue::remove(const QString &account)
{
    return run<void>([store = m_store, account] { store->delete_(account); });
}

} // namespace nemba
