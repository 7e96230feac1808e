#include "Connection.h"
#include "Endpoint.h"
#include "HostCall.h"
#include "LogLevel.h"
#include "WatchHandle.h"
#include "quic/Holds.h"

#include <QSet>

namespace nemba::ovri {

namespace {

const QString logTarget = QStringLiteral("ovri::watch");

// Calls the host's callback; false when the call failed, after one warning.
// Cancellation (a stopped watcher) passes through.
template<typename Call>
QCoro::Task<bool> deliver(Call call, CancellationToken token, QString warningPrefix)
{
    try {
        co_await callHost(std::move(call), token);
        co_return true;
    } catch (const CallbackError &) {
    }
    // What the host threw is not the library's to show: every failure is "Error".
    logRecord(LogLevel::Warn, logTarget, warningPrefix + QStringLiteral("Error"));
    co_return false;
}

// Waits for `signal` to move past `seen`: false once its source has ended.
QCoro::Task<bool> changed(std::shared_ptr<quic::ChangeSignal> signal, std::uint64_t seen, CancellationToken token)
{
    co_return co_await untilCancelled(
        [](AsyncResult<bool> result) -> QCoro::Task<bool> { co_return co_await result; }(signal->changedAfter(seen)),
        token);
}

// Runs `body` as a watcher of its own; cancellation is how a stopped watcher ends.
template<typename Body>
std::shared_ptr<WatchHandle> startWatcher(Body body)
{
    auto task = startTask([body = std::move(body)](CancellationToken token) mutable -> QCoro::Task<> {
        try {
            // Never inside the watch call itself.
            co_await nextEventLoopTurn();
            token.throwIfCancelled();
            co_await body(token);
        } catch (const CancellationError &) {
        }
    });
    return std::make_shared<WatchHandle>(std::move(task));
}

EndpointAddr addrOf(const quic::EndpointHold &hold)
{
    QStringList direct;
    for (const IpSocketAddress &address : hold.core->directAddresses())
        direct << address.toString();
    return EndpointAddr(hold.core->id(), std::nullopt, direct);
}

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

QCoro::Task<> WatchHandle::stop()
{
    cancel();
    co_return;
}

void WatchHandle::cancel()
{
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
        EndpointAddr last = addrOf(*hold);
        if (!co_await deliver([callback, last] { return callback->on_change(last); }, token,
                              QStringLiteral("addr change callback error: ")))
            co_return;
        while (co_await changed(hold->address, seen, token)) {
            seen = hold->address->generation();
            EndpointAddr current = addrOf(*hold);
            if (sameAddress(current, last))
                continue;
            last = current;
            if (!co_await deliver([callback, current] { return callback->on_change(current); }, token,
                                  QStringLiteral("addr change callback error: ")))
                co_return;
        }
    });
}

std::shared_ptr<WatchHandle> Endpoint::watch_home_relay(std::shared_ptr<HomeRelayCallback> callback)
{
    // No relay servers on this platform: the list is empty and stays so until
    // the endpoint closes.
    return startWatcher([hold = m_hold, callback](CancellationToken token) -> QCoro::Task<> {
        if (!co_await deliver([callback] { return callback->on_change({}); }, token,
                              QStringLiteral("home relay callback error: ")))
            co_return;
        while (co_await changed(hold->homeRelays, hold->homeRelays->generation(), token)) {
        }
    });
}

std::shared_ptr<WatchHandle> Endpoint::watch_network_change(std::shared_ptr<NetworkChangeCallback> callback)
{
    return startWatcher([hold = m_hold, callback](CancellationToken token) -> QCoro::Task<> {
        std::uint64_t seen = hold->network->generation();
        do {
            seen = hold->network->generation();
            // The stack's notice: this engine asks the system for its addresses
            // whenever it needs them, so there is nothing to refresh.
            if (hold->core->isClosed())
                logRecord(LogLevel::Debug, logTarget,
                          QStringLiteral("network change notice ignored: the endpoint is closed"));
            if (!co_await deliver([callback] { return callback->on_change(); }, token,
                                  QStringLiteral("network change callback error: ")))
                co_return;
        } while (co_await changed(hold->network, seen, token));
    });
}

// --- Connection watchers ------------------------------------------------------

std::shared_ptr<WatchHandle> Connection::watch_paths(std::shared_ptr<PathChangeCallback> callback)
{
    m_hold->followClose();
    return startWatcher([hold = m_hold, callback](CancellationToken token) -> QCoro::Task<> {
        if (hold->pathsChanged->ended())
            co_return;
        std::uint64_t seen = hold->pathsChanged->generation();
        do {
            seen = hold->pathsChanged->generation();
            QList<PathSnapshot> paths = hold->core->paths();
            if (!co_await deliver([callback, paths] { return callback->on_change(paths); }, token,
                                  QStringLiteral("paths watch callback error: ")))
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
        if (!subscriber)
            co_return;
        for (;;) {
            const bool more = co_await untilCancelled(
                [](AsyncResult<bool> ready) -> QCoro::Task<bool> { co_return co_await ready; }(subscriber->ready()),
                token);
            if (!more)
                co_return;
            std::optional<PathEvent> event = subscriber->take();
            if (!event)
                continue;
            if (!co_await deliver([callback, event = *event] { return callback->on_event(event); }, token,
                                  QStringLiteral("path events callback error: ")))
                co_return;
        }
    });
}

void Connection::test_publish_path_event(const PathEvent &event)
{
    m_hold->publishPathEvent(event);
}

} // namespace nemba::ovri
