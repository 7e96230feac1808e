#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace nemba {

namespace detail {
struct CancellationState;
}

// Keeps a cancellation callback registered; unregisters it when destroyed.
// Once the destructor returns the callback is not running and will not run,
// unless it is the callback itself that destroys its registration.
class CancellationRegistration
{
public:
    CancellationRegistration() = default;
    ~CancellationRegistration();
    CancellationRegistration(CancellationRegistration &&other) noexcept;
    CancellationRegistration &operator=(CancellationRegistration &&other) noexcept;
    CancellationRegistration(const CancellationRegistration &) = delete;
    CancellationRegistration &operator=(const CancellationRegistration &) = delete;

    // Unregisters now.
    void reset();

private:
    friend class CancellationToken;
    explicit CancellationRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id);

    std::weak_ptr<detail::CancellationState> m_state;
    std::uint64_t m_id = 0;
};

// A cheap, copyable, thread-safe handle to one cancellation flag; copies share
// it. A default-constructed token can never be cancelled; create() makes one
// that can. Whoever holds a token may cancel it: hand a sub-operation a child()
// when it must not be able to cancel its caller.
class CancellationToken
{
public:
    CancellationToken() = default;

    [[nodiscard]] static CancellationToken create();

    // A new cancellable token that is cancelled when this one is; cancelling
    // the child leaves this one alone. The child of a token that can never be
    // cancelled is a fresh independent token.
    [[nodiscard]] CancellationToken child() const;

    // Idempotent. Runs the registered callbacks on the calling thread, in
    // registration order, before returning. No effect on a default token.
    void cancel() const;

    [[nodiscard]] bool isCancelled() const;
    [[nodiscard]] bool canBeCancelled() const;

    // Throws CancellationError when cancelled.
    void throwIfCancelled() const;

    // Runs `callback` once when the token is cancelled, on the cancelling
    // thread; right away, before returning, if it already is. The callback
    // must be quick and must not throw (a throw is logged and swallowed).
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

private:
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state);

    std::shared_ptr<detail::CancellationState> m_state;
};

} // namespace nemba
