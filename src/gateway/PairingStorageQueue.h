#pragma once

#include "GatewayPairingStorage.h"

#include "KeyringQuit.h"

#include "foundation/async/AsyncResult.h"

#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>

namespace nemba {

// The pairing storage's calls, kept off the UI thread: one thread of their
// own, one call at a time in the order they were made (a save never overtakes
// an earlier one), each caller awaiting its result.
class PairingStorageQueue
{
public:
    explicit PairingStorageQueue(std::shared_ptr<GatewayPairingStorage> storage)
        : m_storage(std::move(storage))
    {
        m_thread->setMaxThreadCount(1);
        m_thread->setExpiryTimeout(-1);
    }
    // Waits for queued calls (a list on its way to the keyring is not dropped),
    // during a quit no longer than the quit allows (keyringQuit).
    ~PairingStorageQueue() { (void)keyringQuit::finish(m_thread); }

    PairingStorageQueue(const PairingStorageQueue &) = delete;
    PairingStorageQueue &operator=(const PairingStorageQueue &) = delete;

    // Runs `work(storage)` on the storage thread.
    template<typename Work>
    auto run(Work work) -> AsyncResult<std::invoke_result_t<Work &, GatewayPairingStorage &>>
    {
        using T = std::invoke_result_t<Work &, GatewayPairingStorage &>;
        AsyncResult<T> result;
        m_thread->start([result, storage = m_storage, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    work(*storage);
                    result.resolve();
                } else {
                    result.resolve(work(*storage));
                }
            } catch (...) {
                result.fail(std::current_exception());
            }
        });
        return result;
    }

    [[nodiscard]] GatewayPairingStorage &storage() const { return *m_storage; }

private:
    std::shared_ptr<GatewayPairingStorage> m_storage;
    std::unique_ptr<QThreadPool> m_thread = std::make_unique<QThreadPool>();
};

} // namespace nemba
