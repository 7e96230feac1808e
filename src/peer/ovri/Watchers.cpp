/*
 * Runs the host's change callbacks, each watcher in a task of its own that ends when its handle is
 * stopped or dropped, when a callback fails, or when the watched source ends. The address, network
 * and path watchers note a signal's generation, read the state, deliver it and then wait for the
 * generation to move on, so several changes during a slow callback lead to one further look at the
 * latest state. Path events come from a subscription instead, one call for each event taken. The
 * tasks capture the hold and the callback by value and so do not depend on the Endpoint or
 * Connection object they were started from.
 */
#include "Connection.h"
#include "Endpoint.h"
#include "HostCall.h"
#include "LogLevel.h"
#include "WatchHandle.h"
#include "quic/Holds.h"

#include <QSet>

namespace nemba::ovri {

namespace {

const QString watchLogTarget = QStringLiteral("ovri::watch");

// Calls the host's callback; false when the call failed, after one warning.
// Cancellation (a stopped watcher) passes through.
template<typename Call>
QCoro::Task<bool> deliver(Call call, CancellationToken token, QString warningPrefix)
{
    // Only CallbackError is turned into false, which makes the watcher give up after its first
    // failed call. A CancellationError travels on to startWatcher, which ends the task without a
    // warning.
    try {
        co_await callHost(call, token);
        co_return true;
    } catch (const CallbackError &) {
    }
    // What the host threw is not the library's to show: every failure is "Error".
    logRecord(LogLevel::Warn, watchLogTarget, warningPrefix + QStringLiteral("Error"));
    co_return false;
}

// Waits for `signal` to move past `seen`: false once its source has ended.
QCoro::Task<bool> changed(std::shared_ptr<quic::ChangeSignal> signal, std::uint64_t seen, CancellationToken token)
{
    // Wraps the result in a task, the form handed to untilCancelled. The lambda captures nothing
    // and takes the result by value, so the coroutine frame owns all it needs after the lambda
    // object is gone.
    auto waiting = [](AsyncResult<bool> result) -> QCoro::Task<bool> { co_return co_await result; };
    auto changedNow = waiting(signal->changedAfter(seen));
    co_return co_await untilCancelled(std::move(changedNow), token);
}

// Runs `body` as a watcher of its own; cancellation is how a stopped watcher ends.
template<typename Body>
std::shared_ptr<WatchHandle> startWatcher(Body body)
{
    // The watcher bodies are coroutine lambdas that reach their captures through the lambda
    // object, not through a copy in their frame. Keeping `body` in this closure is what keeps the
    // hold and callback valid while it is awaited.
    auto task = startTask([body = std::move(body)](CancellationToken token) mutable -> QCoro::Task<> {
        try {
            // Never inside the watch call itself.
            co_await nextEventLoopTurn();
            // A stop that arrives before this turn ends the watcher here, so the host does not get
            // even the first call.
            token.throwIfCancelled();
            co_await body(token);
        } catch (const CancellationError &) {
        }
    });
    return std::make_shared<WatchHandle>(std::move(task));
}

// The snapshot has no relay URL, and its direct addresses stand in whatever order the core lists
// them.
EndpointAddr addrOf(const quic::EndpointHold &hold)
{
    QStringList direct;
    for (const IpSocketAddress &address : hold.core->directAddresses())
        direct << address.toString();
    return EndpointAddr(hold.core->id(), std::nullopt, direct);
}

// Compares the direct addresses as sets, so a list that is merely reordered is no change: [a, b]
// and [b, a] match here, though EndpointAddr's operator== tells them apart. The relay is left out
// because addrOf never sets one.
bool sameAddress(const EndpointAddr &a, const EndpointAddr &b)
{
    const QStringList da = a.direct_addresses();
    const QStringList db = b.direct_addresses();
    return a.id() == b.id() && QSet<QString>(da.begin(), da.end()) == QSet<QString>(db.begin(), db.end());
}

} // namespace

// --- WatchHandle --------------------------------------------------------------

WatchHandle::WatchHandle(TaskHandle<> watcher)
    : m_watcher(std::move(watcher))
{
}

WatchHandle::~WatchHandle()
{
    cancel();
}

// QCoro tasks start running at the call, so the watcher is cancelled before stop() returns its
// task, whether or not that task is awaited.
QCoro::Task<> WatchHandle::stop()
{
    cancel();
    co_return;
}

void WatchHandle::cancel()
{
    // The swap empties the member under the lock, so only one caller ever gets the watcher and
    // later calls find nothing. Cancelling waits until the lock is released: the mutex is not
    // recursive, and code run by the cancellation may come back into stop().
    std::optional<TaskHandle<>> watcher;
    {
        std::lock_guard lock(m_mutex);
        watcher.swap(m_watcher);
    }
    if (watcher)
        watcher->cancel();
}

// --- Endpoint watchers --------------------------------------------------------

std::shared_ptr<WatchHandle> Endpoint::watch_addr(std::shared_ptr<AddrChangeCallback> callback)
{
    return startWatcher([hold = m_hold, callback](CancellationToken token) -> QCoro::Task<> {
        // Noted before reading, so a change made meanwhile is seen next.
        std::uint64_t seen = hold->address->generation();
        const QString failed = QStringLiteral("addr change callback error: ");
        EndpointAddr last = addrOf(*hold);
        const auto first = [callback, last] { return callback->on_change(last); };
        // The host gets the current address once at the start, with no change needed; later calls
        // need a difference from the last one delivered.
        if (!co_await deliver(first, token, failed))
            co_return;
        while (co_await changed(hold->address, seen, token)) {
            // The generation is noted before the addresses are read. If it goes from 5 to 6
            // between the two lines, the new address is already delivered now, the next wait
            // returns at once, and sameAddress drops the repeat. In the opposite order that change
            // could be missed.
            seen = hold->address->generation();
            EndpointAddr current = addrOf(*hold);
            if (sameAddress(current, last))
                continue;
            last = current;
            const auto next = [callback, current] { return callback->on_change(current); };
            if (!co_await deliver(next, token, failed))
                co_return;
        }
    });
}

std::shared_ptr<WatchHandle> Endpoint::watch_home_relay(std::shared_ptr<HomeRelayCallback> callback)
{
    // No relay servers on this platform: the list is empty and stays so until
    // the endpoint closes.
    return startWatcher([hold = m_hold, callback](CancellationToken token) -> QCoro::Task<> {
        const auto call = [callback] { return callback->on_change({}); };
        if (!co_await deliver(call, token, QStringLiteral("home relay callback error: ")))
            co_return;
        const std::uint64_t seen = hold->homeRelays->generation();
        // Wakes lead to no call. The loop just keeps the task waiting until the signal ends or the
        // watcher is cancelled.
        while (co_await changed(hold->homeRelays, seen, token)) {
        }
    });
}

std::shared_ptr<WatchHandle> Endpoint::watch_network_change(std::shared_ptr<NetworkChangeCallback> callback)
{
    return startWatcher([hold = m_hold, callback](CancellationToken token) -> QCoro::Task<> {
        std::uint64_t seen = hold->network->generation();
        // The body runs before the first wait, so the host gets one call at the start and then one
        // for each wake.
        do {
            seen = hold->network->generation();
            // The stack's notice: this engine asks the system for its addresses
            // whenever it needs them, so there is nothing to refresh.
            if (hold->core->isClosed())
                logRecord(LogLevel::Debug, watchLogTarget,
                          QStringLiteral("network change notice ignored: the endpoint is closed"));
            // A closed endpoint adds only the log record above; the callback is still called.
            const auto call = [callback] { return callback->on_change(); };
            if (!co_await deliver(call, token, QStringLiteral("network change callback error: ")))
                co_return;
        } while (co_await changed(hold->network, seen, token));
    });
}

// --- Connection watchers ------------------------------------------------------

std::shared_ptr<WatchHandle> Connection::watch_paths(std::shared_ptr<PathChangeCallback> callback)
{
    m_hold->followClose();
    return startWatcher([hold = m_hold, callback](CancellationToken token) -> QCoro::Task<> {
        // A connection whose signal has already ended gives no call at all. If it ends later, the
        // host has had at least the first snapshot, unless the watcher was cancelled before.
        if (hold->pathsChanged->ended())
            co_return;
        std::uint64_t seen = hold->pathsChanged->generation();
        do {
            // Noted before paths() is read, so a path change during the read or during the
            // callback makes the next wait return at once.
            seen = hold->pathsChanged->generation();
            const QList<PathSnapshot> paths = hold->core->paths();
            const auto call = [callback, paths] { return callback->on_change(paths); };
            if (!co_await deliver(call, token, QStringLiteral("paths watch callback error: ")))
                co_return;
        } while (co_await changed(hold->pathsChanged, seen, token));
    });
}

std::shared_ptr<WatchHandle> Connection::watch_path_events(std::shared_ptr<PathEventCallback> callback)
{
    m_hold->followClose();
    // Subscribed now: the events published after this call are seen.
    auto subscriber = m_hold->pathEvents->subscribe();
    return startWatcher([hold = m_hold, callback, subscriber](CancellationToken token) -> QCoro::Task<> {
        // Without a subscription there is nothing to wait for: the task ends without a call, and
        // the caller still holds a valid handle.
        if (!subscriber)
            co_return;
        for (;;) {
            auto waiting = [](AsyncResult<bool> ready) -> QCoro::Task<bool> { co_return co_await ready; };
            auto ready = waiting(subscriber->ready());
            const bool more = co_await untilCancelled(std::move(ready), token);
            if (!more)
                co_return;
            // Being ready does not guarantee an event; an empty take goes back to waiting and is
            // not treated as the end.
            std::optional<PathEvent> event = subscriber->take();
            if (!event)
                continue;
            const auto call = [callback, event = *event] { return callback->on_event(event); };
            if (!co_await deliver(call, token, QStringLiteral("path events callback error: ")))
                co_return;
        }
    });
}

void Connection::test_publish_path_event(const PathEvent &event)
{
    m_hold->publishPathEvent(event);
}

} // namespace nemba::ovri
