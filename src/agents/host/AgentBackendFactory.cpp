/*
 * Looks an agent up in the roster, picks the runtime that serves it and builds a matching back
 * end. makeAgentBackend() is the way in: agents with a transport label need a process target from
 * the resolver and go to the Hermes or omp builder, while built-in and OpenClaw agents take a
 * secret from the roster instead. The builders derive id and descriptor from the same record and
 * draw what else they need from m_context. Refusals leave through fail(), which throws, so from
 * the coroutine they reach whoever awaits the task.
 */
#include "AgentBackendFactory.h"

#include "GatewayAgentStore.h"

#include "CronJobOriginStore.h"
#include "HermesGatewayConnector.h"
#include "HermesTUIBackend.h"
#include "HermesTUIConnection.h"
#include "OmpBackendFactory.h"
#include "OpenClawBackend.h"

#include "BackendID.h"
#include "BackendKind.h"
#include "foundation/async/DetachedTask.h"
#include "services/BackendSpawnCarrier.h"
#include "ResponsesTransportError.h"

#include <QPointer>

namespace nemba {

namespace {

[[noreturn]] void fail(const char *code, const QString &message)
{
    throw ResponsesTransportError(QString::fromLatin1(code), message);
}

// Reached for a kind that no branch knows and for a built-in agent when the context holds no
// builder for such agents.
[[noreturn]] void failUnsupportedKind()
{
    fail("nemba:agent_kind_unsupported", QStringLiteral("This gateway does not support the agent type."));
}

// The first part is the same for every agent here, so two ids differ only by the agent's own id.
BackendID backendID(const GatewayAgent &agent)
{
    return BackendID::managed(QStringLiteral("local"), agent.id);
}

BackendDescriptor descriptor(const GatewayAgent &agent)
{
    return BackendDescriptor{BackendKind{agent.kind}, agent.name, agent.strengths};
}

} // namespace

AgentBackendFactory::AgentBackendFactory(Context context)
    : m_context(std::move(context))
{
}

QString AgentBackendFactory::notConfiguredMessage(const QString &label)
{
    // Only "RPC" reads as OMP; any other label, "TUI" included, gets the Hermes wording.
    const QString runtime = label == QLatin1String("RPC") ? QStringLiteral("OMP") : QStringLiteral("Hermes");
    return QStringLiteral("Nemba could not find how to launch this agent's ") + runtime
           + QStringLiteral(". Add it again from Add Bot on this computer.");
}

QCoro::Task<std::shared_ptr<AgentBackend>> AgentBackendFactory::makeAgentBackend(QString agentID,
                                                                                  GatewayAgentStore &roster,
                                                                                  LaunchResolver resolver) const
{
    const std::optional<GatewayAgent> found = roster.agent(agentID);
    if (!found)
        fail("nemba:agent_not_found", QStringLiteral("This agent is not configured."));
    // A copy of the record, so a roster change during an await below does not alter the back end
    // being built.
    const GatewayAgent agent = *found;
    const QPointer<GatewayAgentStore> weakRoster(&roster);

    // The label is none for a built-in agent whatever its kind, so one of kind "hermes" skips this
    // branch and takes the secret path below.
    if (const std::optional<QString> label = agent.transportLabel()) {
        std::optional<BackendProcessTarget> target;
        // Without a resolver the target stays empty, and the agent is refused as not configured
        // just as when the resolver finds nothing.
        if (resolver) {
            // Made before the await: GCC 12 may destroy a temporary inside a co_await twice.
            auto resolving = runDetached<std::optional<BackendProcessTarget>>([resolver, agentID] { return resolver(agentID); });
            target = co_await std::move(resolving);
        }
        if (!target)
            fail("nemba:agent_not_configured", notConfiguredMessage(*label));
        if (*label == QLatin1String("TUI")) {
            // Named first: GCC 12 may destroy a temporary in a co_await expression twice.
            QCoro::Task<std::shared_ptr<AgentBackend>> building = hermesBackend(agent, std::move(*target));
            co_return co_await std::move(building);
        }
        // transportLabel() gives only "TUI" or "RPC", so what is left here is omp.
        co_return ompBackend(agent, std::move(*target));
    }

    // Built-in bots are told apart by their runtime before their kind is looked at.
    if (agent.isBuiltIn() || agent.kind == QLatin1String("openclaw")) {
        // A helper that cannot run is no start that will end.
        if (agent.isBuiltIn() && agent.url.isEmpty()) {
            // An empty address alone does not stop the build; only a recorded problem does, and
            // its text becomes the error message.
            if (const std::optional<QString> problem = roster.helperProblem(agentID))
                fail("nemba:agent_unavailable", *problem);
        }
        // A missing or blank secret is no error at this point: the builders then receive an empty
        // string.
        std::optional<QString> secret;
        if (weakRoster)
            secret = co_await weakRoster->secret(agentID);
        if (agent.isBuiltIn())
            co_return builtInBackend(agent, secret.value_or(QString()));
        co_return openClawBackend(agent, secret.value_or(QString()));
    }
    failUnsupportedKind();
}

QCoro::Task<std::shared_ptr<AgentBackend>> AgentBackendFactory::hermesBackend(GatewayAgent agent,
                                                                              BackendProcessTarget target) const
{
    // The agent may hand out files of its home and working folder, and the app's own.
    QStringList folders;
    // The folders have to be read before target is moved into the launch below.
    if (const QString home = target.environment.value(QStringLiteral("HERMES_HOME")); !home.isEmpty())
        folders.append(home);
    if (target.workingDirectory && !target.workingDirectory->isEmpty())
        folders.append(*target.workingDirectory);
    folders.append(m_context.appFileFolders);

    HermesGatewayLaunch launch;
    launch.stdio = std::move(target);
    launch.requiredEnvironmentDirectories = {QStringLiteral("HERMES_HOME")};
    launch.baseEnvironment = BackendSpawnCarrier::childBaseEnvironment();
    launch.clock = m_context.clock;
    launch.shutdownDeadline = hermesShutdownDeadline;
    launch.flushGrace = hermesFlushGrace;
    std::shared_ptr<HermesTUIConnection> connection
        = co_await HermesGatewayConnector::connect(launch, hermesTimeout, hermesSlowTimeout);
    // Holds its own copy of launch, because this coroutine's frame is gone when a later reconnect
    // runs. It repeats the first connect with the same target, environment and timeouts.
    const HermesTUIBackend::Reconnect reconnect = [launch] {
        return HermesGatewayConnector::connect(launch, hermesTimeout, hermesSlowTimeout);
    };
    CronJobOriginStore &origins = m_context.cronOrigins ? *m_context.cronOrigins : CronJobOriginStore::shared();
    co_return std::make_shared<HermesTUIBackend>(backendID(agent), descriptor(agent), std::move(connection),
                                                 std::move(folders), origins, &QDateTime::currentDateTimeUtc, reconnect);
}

std::shared_ptr<AgentBackend> AgentBackendFactory::ompBackend(const GatewayAgent &agent,
                                                               BackendProcessTarget target) const
{
    return makeOmpBackend(agent.id, descriptor(agent), std::move(target), m_context.ompStateRoot, *m_context.clock);
}

std::shared_ptr<AgentBackend> AgentBackendFactory::builtInBackend(const GatewayAgent &agent,
                                                                  const QString &secret) const
{
    // Calling an empty std::function would throw std::bad_function_call; this test gives the
    // caller the unsupported-kind error instead.
    if (!m_context.builtInRow)
        failUnsupportedKind();
    return m_context.builtInRow(agent, backendID(agent), descriptor(agent), secret);
}

std::shared_ptr<AgentBackend> AgentBackendFactory::openClawBackend(const GatewayAgent &agent, const QString &token) const
{
    // The agent may hand out files of OpenClaw's own folder (its workspaces) and the app's;
    // the back end drops them for a gateway on another computer.
    QStringList folders{OpenClawBackend::stateFolder()};
    folders.append(m_context.appFileFolders);
    // An agent without a vendor id is addressed as "main".
    return OpenClawBackend::create(backendID(agent), descriptor(agent), agent.url, token, agent.vendorAgentID.value_or(QStringLiteral("main")),
                                   m_context.openClawIdentity, *m_context.clock, {}, std::move(folders));
}

} // namespace nemba
