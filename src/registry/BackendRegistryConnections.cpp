// Requests for connection work from the windows and the chat side, the refresh
// of connected bots' capabilities, capability watchers and connect requests.

#include "BackendRegistry.h"

#include "BackendCapabilityEventSource.h"
#include "foundation/async/Cancellation.h"

#include <QPointer>

namespace nemba {

namespace {

// Shortest gap between two refreshes: after one at 0 s, a call at 14 s does nothing and a call at
// 15 s checks again.
constexpr std::chrono::seconds kCapabilityRefreshInterval{15};

} // namespace

// Asks for the same recovery as becoming active without having been in the background.
void BackendRegistry::recoverConnections()
{
    m_connections->recover(2);
}

// Asks for the same recovery as a return from the background.
void BackendRegistry::retryConnections()
{
    m_connections->recover(1);
}

// Only sets the flag; noteBecameActive reads and clears it.
void BackendRegistry::noteEnteredBackground()
{
    m_connections->setEnteredBackground(true);
}

void BackendRegistry::noteBecameActive()
{
    // Must be read before the next line clears it, or every activation would look like one without
    // a stay in the background.
    const bool wasInBackground = m_connections->enteredBackground();
    m_connections->setEnteredBackground(false);
    m_connections->recover(wasInBackground ? 1 : 2);
}

QCoro::Task<> BackendRegistry::waitForConnectionPass()
{
    const QPointer<BackendRegistry> self(this);
    // Loops because another pass may have begun by the time this resumes; the pointer is tested
    // again before each round.
    while (self && self->m_connections->isPassRunning())
        co_await self->m_connections->waitForRunningPass();
}

QCoro::Task<> BackendRegistry::refreshConnectedCapabilities()
{
    QList<BackendID> connected;
    for (const BackendConfiguration &configuration : std::as_const(m_configurations)) {
        if (status(configuration.id).isConnected())
            connected.append(configuration.id);
    }
    // Leaves before the time is noted, so a call with no bot connected does not use up the
    // interval.
    if (connected.isEmpty())
        co_return;
    const Instant now = m_deps.now();
    if (m_lastCapabilityRefresh && now - *m_lastCapabilityRefresh < kCapabilityRefreshInterval)
        co_return;
    // Noted before the check starts, so a second call during a slow check is turned away.
    m_lastCapabilityRefresh = now;
    co_await m_connections->checkNow(std::move(connected));
}

void BackendRegistry::cancelCapabilityWatcher(const BackendID &id)
{
    if (const auto watcher = m_capabilityWatchers.constFind(id); watcher != m_capabilityWatchers.constEnd()) {
        watcher->cancel();
        m_capabilityWatchers.erase(watcher);
    }
}

// A back end that is not an event source, or a null one, fails the cast and nothing is changed.
// Otherwise the new watcher takes the place of the bot's old one.
void BackendRegistry::startCapabilityWatcher(const std::shared_ptr<AgentBackend> &backend, const BackendID &id)
{
    const auto *source = dynamic_cast<const BackendCapabilityEventSource *>(backend.get());
    if (!source)
        return;
    cancelCapabilityWatcher(id);
    // The generation is fixed at the start and goes with each check, tying the watcher to the
    // instance it was started for. Without a runtime entry it stays empty.
    std::optional<QUuid> generation;
    if (const auto runtime = m_runtime.constFind(id); runtime != m_runtime.constEnd())
        generation = runtime->instanceGeneration;
    Channel<BackendChange> stream = source->capabilityChanges();
    m_capabilityWatchers.insert(
        id, startTask([stream, id = id.rawValue, generation, registry = QPointer<BackendRegistry>(this)](
                          CancellationToken token) -> QCoro::Task<> {
            co_await runCapabilityWatcher(stream, id, generation, registry, std::move(token));
        }));
}

// Takes changes one at a time: the next is not fetched until the check for the last has ended.
// Stops when the stream ends, the registry is gone or the token is cancelled, and tests all three
// after the wait, since each can happen during it.
QCoro::Task<> BackendRegistry::runCapabilityWatcher(Channel<BackendChange> stream, QString id,
                                                    std::optional<QUuid> generation, QPointer<BackendRegistry> registry,
                                                    CancellationToken token)
{
    for (;;) {
        const std::optional<BackendChange> change = co_await stream.next(token);
        if (!change || !registry || token.isCancelled())
            co_return;
        co_await registry->checkCapabilities(id, generation);
    }
}

void BackendRegistry::supersedeConnectRequest(const BackendID &id)
{
    // Creates the runtime entry if there is none. The fresh id differs from that of any request
    // made before.
    m_runtime[id].connectRequest = QUuid::createUuid();
}

} // namespace nemba
