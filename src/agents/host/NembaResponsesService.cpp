/*
 * Builds and shares one back end per agent, and replaces it once its connection has ended or its
 * agent was retired. backendFor takes an agent from a build in m_backendTasks to a live entry in
 * m_backends and then starts its change watcher. retireBackends clears those entries, which is how
 * a build in progress learns that it is no longer wanted. A retired back end that still runs a
 * response waits in m_retiredBackends until sweepRetiredBackends finds it idle.
 */
#include "NembaResponsesService.h"

#include "BackendEventSource.h"
#include "BackendLiveness.h"
#include "BackendShutdown.h"
#include "foundation/async/Channel.h"

#include <algorithm>

namespace nemba {

NembaResponsesService::NembaResponsesService(GatewayInbox inbox, BuildBackend buildBackend, Clock &clock,
                                             QObject *parent)
    : QObject(parent)
    , m_buildBackend(std::move(buildBackend))
    , m_clock(clock)
    , m_turnCompletionHook(std::make_shared<TurnCompletionHookBox>())
    , m_backendChangeHook(std::make_shared<BackendChangeHookBox>())
    , m_files(new NembaFileStore(std::move(inbox), this))
{
}

NembaResponsesService::~NembaResponsesService()
{
    // The watchers hold the hook box and the channel, not the service, so they are told to stop
    // here.
    for (const TaskHandle<> &watcher : std::as_const(m_changeWatchers))
        watcher.cancel();
}

// Taking the pointer by value keeps the back end alive through the await, even after the tables
// have dropped it. One without BackendShutdown needs no step here.
QCoro::Task<> NembaResponsesService::shutDown(std::shared_ptr<AgentBackend> backend)
{
    if (auto *shutdown = dynamic_cast<BackendShutdown *>(backend.get()))
        co_await shutdown->shutdown();
}

QCoro::Task<std::shared_ptr<AgentBackend>> NembaResponsesService::backendFor(QString agentID)
{
    for (;;) {
        if (std::shared_ptr<AgentBackend> backend = m_backends.value(agentID)) {
            auto *liveness = dynamic_cast<BackendLiveness *>(backend.get());
            if (!liveness || !co_await liveness->hasEnded())
                co_return backend;
            // Its connection ended: the old one is shut down before the new build.
            if (m_backends.value(agentID) == backend)
                m_backends.remove(agentID);
            co_await shutDown(backend);
            // Another caller may have put a new back end in place during the shutdown; starting
            // over checks that one instead of building a second.
            if (m_backends.contains(agentID))
                continue;
        }

        if (const std::shared_ptr<BuildFlight> flight = m_backendTasks.value(agentID)) {
            // A waiter can resume before the starter has moved the result to m_backends, so a
            // flight still in the table counts as current too.
            std::shared_ptr<AgentBackend> built = co_await flight->result();
            // A build that was retired meanwhile is shut down by its starter;
            // ask again for the one that replaces it.
            if (m_backends.value(agentID) == built || m_backendTasks.value(agentID) == flight)
                co_return built;
            continue;
        }

        const auto flight = std::make_shared<BuildFlight>(
            startTask([build = m_buildBackend, agentID](CancellationToken) { return build(agentID); }));
        // Entered before the await, so that calls arriving during the build join this flight.
        m_backendTasks.insert(agentID, flight);
        std::shared_ptr<AgentBackend> built;
        try {
            built = co_await flight->result();
        } catch (...) {
            // Failures are not remembered: the next call builds again.
            if (m_backendTasks.value(agentID) == flight)
                m_backendTasks.remove(agentID);
            throw;
        }
        // Comparing the flight, not just the key, matters: after a retirement and a new request,
        // the same agent ID can hold a newer build, which this one must not replace.
        if (m_backendTasks.value(agentID) == flight) {
            m_backendTasks.remove(agentID);
            m_backends.insert(agentID, built);
            watchChanges(built, agentID);
            co_return built;
        }
        // The agent was retired while its back end was being built.
        co_await shutDown(built);
    }
}

void NembaResponsesService::watchChanges(const std::shared_ptr<AgentBackend> &backend, const QString &agentID)
{
    auto *source = dynamic_cast<BackendEventSource *>(backend.get());
    if (!source)
        return;
    if (const auto existing = m_changeWatchers.constFind(agentID); existing != m_changeWatchers.constEnd())
        existing->cancel();
    const Channel<BackendChange> changes = source->changes();
    m_changeWatchers.insert(
        agentID, startTask([changes, box = m_backendChangeHook, agentID](CancellationToken token) -> QCoro::Task<> {
            // Only the fact of a change goes on; each hook call ends before the next change is read.
            while (co_await changes.next(token)) {
                // Read anew for each change, so a hook replaced in the box takes effect from the
                // next change on.
                const BackendChangeHookBox::Hook hook = box->hook();
                co_await hook(agentID);
            }
        }));
}

QCoro::Task<> NembaResponsesService::retireBackends(QStringList agentIDs)
{
    for (const QString &agentID : std::as_const(agentIDs)) {
        // A build in progress runs on and finds itself gone when it completes.
        m_backendTasks.remove(agentID);
        if (const auto watcher = m_changeWatchers.constFind(agentID); watcher != m_changeWatchers.constEnd()) {
            watcher->cancel();
            m_changeWatchers.erase(watcher);
        }
        // Taken out of the table before any await, so a backendFor call during the shutdown cannot
        // find the old back end.
        const std::shared_ptr<AgentBackend> backend = m_backends.take(agentID);
        if (!backend)
            continue;
        if (backendIsInUse(backend.get()))
            m_retiredBackends.push_back(backend);
        else
            co_await shutDown(backend);
    }
}

bool NembaResponsesService::backendIsInUse(const AgentBackend *backend) const
{
    return std::any_of(m_runBackends.cbegin(), m_runBackends.cend(),
                       [backend](const std::shared_ptr<AgentBackend> &used) { return used.get() == backend; });
}

QCoro::Task<> NembaResponsesService::sweepRetiredBackends()
{
    // Loops over a copy, because the list can change while a shutdown is awaited.
    const std::vector<std::shared_ptr<AgentBackend>> retired = m_retiredBackends;
    for (const std::shared_ptr<AgentBackend> &backend : retired) {
        if (backendIsInUse(backend.get()))
            continue;
        // Dropped before the await, so a sweep that starts meanwhile does not pick it up again.
        std::erase(m_retiredBackends, backend);
        co_await shutDown(backend);
    }
}

} // namespace nemba
