/*
 * Begins making the one Responses service on a worker as soon as the gateway object is
 * constructed, and collects it on the first call that needs it. The build closure carries the
 * factory, the resolver and a weak roster pointer, so that back ends can be made per agent later.
 * Roster changes are compared with the last list seen, and the agents that were dropped or edited
 * have their back ends retired.
 */
#include "LocalGatewayService.h"

#include "GatewayAgentStore.h"
#include "GatewayInbox.h"
#include "NembaResponsesService.h"
#include "ScopedResponsesTransport.h"

#include "foundation/TaskHandle.h"
#include "ResponsesTransportError.h"

#include <algorithm>

namespace nemba {

namespace {

// The arguments are taken by value so that the coroutine's frame keeps them alive across the wait.
// A roster destroyed in the meantime ends the task with the error for an agent that is not
// configured.
QCoro::Task<std::shared_ptr<AgentBackend>> buildBackend(std::shared_ptr<const AgentBackendFactory> factory,
                                                        QPointer<GatewayAgentStore> roster, LaunchResolver resolver,
                                                        QString agentID)
{
    if (!roster)
        throw ResponsesTransportError(QStringLiteral("nemba:agent_not_found"),
                                      QStringLiteral("This agent is not configured."));
    co_return co_await factory->makeAgentBackend(agentID, *roster, resolver);
}

QCoro::Task<> announceChange(GatewayServicing::BackendChangeHook hook, QString agentID)
{
    hook(agentID);
    co_return;
}

// The service may be gone by the time this runs; then there is nothing to retire and the task
// simply ends.
QCoro::Task<> retire(QPointer<NembaResponsesService> responses, QStringList agentIDs)
{
    if (responses)
        co_await responses->retireBackends(agentIDs);
}

} // namespace

LocalGatewayService::LocalGatewayService(GatewayAgentStore &roster, QString inboxFolder, LaunchResolver resolver,
                                         AgentBackendFactory::Context context, QObject *parent)
    : GatewayServicing(parent)
    , m_roster(&roster)
{
    auto factory = std::make_shared<const AgentBackendFactory>(std::move(context));
    NembaResponsesService::BuildBackend build = [factory, weakRoster = m_roster, resolver](QString agentID) {
        return buildBackend(factory, weakRoster, resolver, std::move(agentID));
    };
    m_making = std::async(std::launch::async, [inbox = GatewayInbox(std::move(inboxFolder)), build = std::move(build),
                                               home = thread()] {
        // Sweeps the inbox and reads "files.json", then goes to live on the main thread.
        auto *service = new NembaResponsesService(inbox, build);
        // A QObject can only be pushed away by the thread it lives in, so the worker itself moves
        // it to the thread that owns the gateway.
        service->moveToThread(home);
        return service;
    });
}

LocalGatewayService::~LocalGatewayService()
{
    // Asking through `responses` waits for the worker, so a service that was made but never used
    // is deleted too. An exception from the making is rethrown by the future and must not leave
    // the destructor.
    try {
        delete &responses();
    } catch (...) {
        // It was never made: nothing to delete.
    }
}

NembaResponsesService &LocalGatewayService::responses()
{
    if (!m_responses) {
        // `get` empties the future, so the pointer is kept for later calls.
        m_responses = m_making.get();
        if (m_changeHook)
            m_responses->backendChangeHook()->install(m_changeHook);
    }
    return *m_responses;
}

void LocalGatewayService::start()
{
    if (m_watching || !m_roster)
        return;
    m_watching = true;
    m_watched = m_roster->agents();
    connect(m_roster, &GatewayAgentStore::agentsChanged, this, &LocalGatewayService::rosterChanged);
}

void LocalGatewayService::rosterChanged()
{
    if (!m_roster)
        return;
    const QList<GatewayAgent> current = m_roster->agents();
    QStringList gone;
    for (const GatewayAgent &before : std::as_const(m_watched)) {
        // Any difference in an agent's values counts like a removal, while added agents are
        // ignored: from A, B to an edited A, B, C, only A is listed.
        const auto now = std::find_if(current.begin(), current.end(),
                                      [&before](const GatewayAgent &agent) { return agent.id == before.id; });
        if (now == current.end() || *now != before)
            gone.append(before.id);
    }
    m_watched = current;
    // Nothing was built before the Responses service was asked for.
    if (!gone.isEmpty() && m_responses)
        (void)startTask([responses = QPointer<NembaResponsesService>(m_responses), gone](CancellationToken) {
            return retire(responses, gone);
        });
}

std::shared_ptr<ResponsesTransportHandle> LocalGatewayService::localResponsesTransport(const QString &agentID)
{
    return std::make_shared<ScopedResponsesTransport>(&responses(), agentID, QStringLiteral("local"));
}

void LocalGatewayService::setBackendChangeHook(BackendChangeHook hook)
{
    m_changeHook = [hook = std::move(hook)](QString agentID) { return announceChange(hook, std::move(agentID)); };
    if (m_responses)
        m_responses->backendChangeHook()->install(m_changeHook);
}

} // namespace nemba
