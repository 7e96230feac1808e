/*
 * Keeps one cancelled flag and a map of callbacks in a state shared by tokens and weakly held by
 * registrations. onCancel() stores a callback under a fresh id and returns a registration that
 * removes it when destroyed. The first cancel() sets the flag, then runs the callbacks in order of
 * registration on the calling thread. A child has its own state, reached from the parent through
 * an ordinary callback, so cancelling the child leaves the parent alone.
 */
#include "CancellationToken.h"

#include "foundation/async/Cancellation.h"

#include "foundation/system/Log.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace nemba {

namespace {
NEMBA_LOGGING_CATEGORY(lcCancellation, "shared")
} // namespace

namespace detail {

namespace {

void runCallback(const std::function<void()> &callback)
{
    try {
        callback();
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("A cancellation callback threw: ") + QString::fromUtf8(e.what()), lcCancellation());
    } catch (...) {
        logWarning(QStringLiteral("A cancellation callback threw."), lcCancellation());
    }
}

} // namespace

struct CancellationState
{
    void cancel()
    {
        std::unique_lock lock(mutex);
        if (cancelled)
            return;
        // Set before the callbacks run: from here on onCancel() runs its callback itself instead
        // of adding to the map, and a second cancel() returns at once, even if callbacks are still
        // running.
        cancelled = true;
        // One at a time with the lock released, so a callback may register,
        // unregister others, or cancel further tokens.
        while (!callbacks.empty()) {
            auto node = callbacks.extract(callbacks.begin());
            runningId = node.key();
            runningThread = std::this_thread::get_id();
            lock.unlock();
            runCallback(node.mapped());
            // Destroyed before the lock is taken again: it may own anything.
            node.mapped() = nullptr;
            lock.lock();
            runningId = 0;
            callbackDone.notify_all();
        }
    }

    void unregister(std::uint64_t id)
    {
        // Carries the callback out of the map so its captures are destroyed after the unlock;
        // their destructors may call back into this state.
        std::function<void()> dropped;
        std::unique_lock lock(mutex);
        if (auto it = callbacks.find(id); it != callbacks.end()) {
            dropped = std::move(it->second);
            callbacks.erase(it);
            lock.unlock();
            return;
        }
        // The owner of a registration usually frees what its callback uses
        // right after unregistering, so wait out a run on another thread.
        if (runningId == id && runningThread != std::this_thread::get_id())
            callbackDone.wait(lock, [&] { return runningId != id; });
    }

    std::mutex mutex;
    std::condition_variable callbackDone;
    bool cancelled = false;
    std::uint64_t lastId = 0;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    // Zero means no callback is running. Ids start at 1 because lastId is incremented before use.
    std::uint64_t runningId = 0;
    std::thread::id runningThread;
    // A child's link to its parent, dropped with the child.
    CancellationRegistration parentLink;
};

} // namespace detail

CancellationRegistration::CancellationRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id)
    : m_state(std::move(state))
    , m_id(id)
{
}

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

CancellationRegistration::CancellationRegistration(CancellationRegistration &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{
}

CancellationRegistration &CancellationRegistration::operator=(CancellationRegistration &&other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

// May block while the callback runs on another thread, so the caller must not hold a lock that
// callback needs. Clearing both members first makes a repeated call do nothing.
void CancellationRegistration::reset()
{
    const auto id = std::exchange(m_id, 0);
    auto state = std::exchange(m_state, {}).lock();
    if (state && id != 0)
        state->unregister(id);
}

CancellationToken::CancellationToken(std::shared_ptr<detail::CancellationState> state)
    : m_state(std::move(state))
{
}

CancellationToken CancellationToken::create()
{
    return CancellationToken(std::make_shared<detail::CancellationState>());
}

CancellationToken CancellationToken::child() const
{
    auto child = create();
    if (m_state) {
        // Weak, so a parent that lives long does not keep its children alive.
        std::weak_ptr<detail::CancellationState> weakChild = child.m_state;
        // If the parent is already cancelled, this runs immediately and the child is returned
        // cancelled.
        child.m_state->parentLink = onCancel([weakChild] {
            if (auto state = weakChild.lock())
                state->cancel();
        });
    }
    return child;
}

void CancellationToken::cancel() const
{
    if (m_state)
        m_state->cancel();
}

bool CancellationToken::isCancelled() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

bool CancellationToken::canBeCancelled() const
{
    return m_state != nullptr;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancellationError();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    if (!m_state)
        return {};
    {
        // The check and the insertion share one lock, so a concurrent cancel() either finds the
        // callback in the map or has already set the flag; it cannot be missed.
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            const auto id = ++m_state->lastId;
            m_state->callbacks.emplace(id, std::move(callback));
            return CancellationRegistration(m_state, id);
        }
    }
    // Runs after the lock is released, so the callback may use this same token.
    detail::runCallback(callback);
    return {};
}

} // namespace nemba
