// Runtime adapters: each bot's current back-end instance with its generation,
// built through the bot's route, key, target and the back-end factory; outcome
// reports that name the current generation keep the bot's status true.

#include "BackendRegistry.h"
#include "BackendRegistryLog.h"

#include "RegistryTexts.h"

#include "RouteSetupError.h"

#include "BackendError.h"
#include "ResponsesTransportError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"

#include <QPointer>

namespace nemba {

namespace {

// Fallback text for failures that bring no message of their own: an unknown exception while the
// route is set up, or a factory that returns null.
const QString kCouldNotReach = QStringLiteral("Could not reach the bot.");

} // namespace

// The id arrives by reference, which may dangle once the coroutine suspends, so its raw value is
// passed on by value and lives in the coroutine's frame.
QCoro::Task<ResolvedAgentAdapter> BackendRegistry::resolveAdapter(const BackendID &id, std::optional<QUuid> connectRequest)
{
    return resolve(id.rawValue, connectRequest);
}

// Returns the installed instance if it still fits, else builds one in the order key, route,
// target, back end. After each suspension it tests that the registry lives and that configuration
// and connect request are unchanged, and throws CancellationError otherwise, so an outdated
// attempt neither changes the bot's status nor installs anything.
QCoro::Task<ResolvedAgentAdapter> BackendRegistry::resolve(QString rawID, std::optional<QUuid> connectRequest)
{
    const BackendID id{rawID};
    const std::optional<BackendConfiguration> configuration = this->configuration(id);
    if (!configuration)
        throw BackendError::unreachable(registryText::noLongerSetUp);
    invalidateStaleRoute(*configuration);

    // Without a request from the caller, the attempt joins the one stored for the bot, which may
    // be none. If it starts with none and beginConnectRequest runs while it waits, the stored
    // request no longer equals its empty one and the attempt is cancelled.
    const std::optional<QUuid> attempt = connectRequest ? connectRequest : m_runtime.value(id).connectRequest;

    // An instance is reused only while the target it was built for equals the bot's current
    // target.
    if (const auto runtime = m_runtime.constFind(id); runtime != m_runtime.constEnd() && runtime->instance
        && runtime->instanceGeneration && runtime->instanceTarget == runtime->target) {
        co_return ResolvedAgentAdapter(runtime->instance, *runtime->instanceGeneration);
    }

    // Becomes null if the registry is destroyed during a wait, so it has to be tested before any
    // member is touched after a co_await.
    const QPointer<BackendRegistry> self(this);
    if (m_keysPending.contains(id)) {
        // Waits on a local copy, which lives in the coroutine's frame and not in the registry.
        const AsyncResult<> keysRead = m_keysRead;
        co_await keysRead;
        if (!self || !self->isConnectCurrent(*configuration, attempt))
            throw CancellationError();
    }
    CredentialRead keyRead = apiKeyRead(id);
    if (keyRead.isUnreadable()) {
        // The keyring may have been unlocked since; asked off this thread.
        const AsyncResult<CredentialRead> pending = m_keyQueue->read(BackendID::credentialAccount(id));
        keyRead = co_await pending;
        if (!self || !self->isConnectCurrent(*configuration, attempt))
            throw CancellationError();
        // The stored entry is tested again because a key may have been put there during the wait;
        // a readable one must not be overwritten by this older read.
        if (!keyRead.isUnreadable() && apiKeyRead(id).isUnreadable()) {
            m_apiKeys.insert(id, keyRead);
            // It answers again: what else it could not give is asked for now.
            keyringMayHaveOpened();
        }
    }
    const QString key = keyRead.secret();
    // Tested before the empty key, so that a direct bot whose key can't be read is shown as
    // offline and not as lacking a key. Bots that are not direct go on without a readable key.
    if (configuration->isDirect() && keyRead.isUnreadable()) {
        markAgentOffline(id, registryText::keyUnreadable, StatusChangeReason::checkFailed);
        throw BackendError::unreachable(registryText::keyUnreadable);
    }
    if (configuration->isDirect() && key.isEmpty()) {
        setStatus(BackendConnectionStatus::notConfigured(), id, StatusChangeReason::configurationChanged);
        throw BackendError::notConfigured(configuration->name);
    }

    std::shared_ptr<BackendRoute> route;
    QString routeFailure;
    // Exceptions become text here, so a failed setup leaves the route null and is reported in one
    // place below.
    try {
        route = this->route(*configuration);
    } catch (const RouteSetupError &error) {
        routeFailure = error.message();
    } catch (...) {
        routeFailure = kCouldNotReach;
    }
    if (!route) {
        markAgentOffline(id, routeFailure, StatusChangeReason::checkFailed);
        throw BackendError::unreachable(routeFailure);
    }

    std::optional<BackendTarget> target;
    try {
        // The local shared pointer keeps the route alive during this wait, even if resetRoute lets
        // go of the registry's own reference meanwhile.
        target = co_await route->makeTarget();
    } catch (...) {
        // The route says why in its own words below.
        setAside(lcBackends(), "Making the bot's connection target");
    }
    if (!self || !self->isConnectCurrent(*configuration, attempt))
        throw CancellationError();
    if (!target) {
        // Making the target may have thrown or given nothing; both end here, after the test for a
        // superseded attempt.
        const QString message = route->unreachableMessage();
        resetRoute(id);
        markAgentOffline(id, message, StatusChangeReason::checkFailed);
        throw BackendError::unreachable(message);
    }

    // From here to the installation nothing suspends, so the connect request
    // tested above is still the bot's current one.
    m_runtime[id].target = *target;
    std::shared_ptr<AgentBackend> backend;
    try {
        backend = m_deps.backendFactory->makeBackend(*configuration, *target,
                                                     key.isEmpty() ? std::nullopt : std::optional<QString>(key));
    } catch (...) {
        // Sets the bot's status and picks the exception to throw, which can differ from the one
        // caught.
        std::rethrow_exception(factoryFailure(id, std::current_exception()));
    }
    if (!backend)
        std::rethrow_exception(factoryFailure(id, std::make_exception_ptr(BackendError::unreachable(kCouldNotReach))));

    // A new generation for each installed instance lets reports from a replaced one be told apart
    // and ignored.
    const QUuid generation = QUuid::createUuid();
    AgentRuntime &runtime = m_runtime[id];
    runtime.instance = backend;
    runtime.instanceGeneration = generation;
    runtime.instanceTarget = *target;
    startCapabilityWatcher(backend, id);
    co_return ResolvedAgentAdapter(std::move(backend), generation);
}

// Rethrows the error to sort it by type, sets the matching status and returns the exception that
// the caller should throw.
std::exception_ptr BackendRegistry::factoryFailure(const BackendID &id, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ResponsesTransportError &transportError) {
        // A starting agent is no failure of the bot; the check retries shortly.
        if (transportError.code() == QStringLiteral("nemba:agent_unavailable"))
            setStatus(BackendConnectionStatus::unavailable(transportError.message()), id,
                      StatusChangeReason::checkFailed);
        else if (transportError.code() != QStringLiteral("nemba:agent_starting"))
            markAgentOffline(id, transportError.description(), StatusChangeReason::checkFailed);
        return error;
    } catch (const BackendError &backendError) {
        const QString description = backendError.description();
        switch (backendError.kind()) {
        case BackendError::Kind::badResponse:
        case BackendError::Kind::server:
            markAgentOffline(id, description, StatusChangeReason::checkFailed);
            // These two kinds reach the caller as unreachable with the same description; the other
            // kinds are passed on unchanged.
            return std::make_exception_ptr(BackendError::unreachable(description));
        case BackendError::Kind::unsupported:
            setStatus(BackendConnectionStatus::unavailable(backendError.payload()), id, StatusChangeReason::checkFailed);
            return error;
        case BackendError::Kind::notConfigured:
            setStatus(BackendConnectionStatus::notConfigured(), id, StatusChangeReason::checkFailed);
            return error;
        case BackendError::Kind::unreachable:
            markAgentOffline(id, description, StatusChangeReason::checkFailed);
            return error;
        case BackendError::Kind::invalidEndpoint:
            setStatus(BackendConnectionStatus::unavailable(description), id, StatusChangeReason::checkFailed);
            return error;
        }
        return error;
    } catch (...) {
        markAgentOffline(id, describeError(error), StatusChangeReason::checkFailed);
        return error;
    }
}

void BackendRegistry::recordAdapterSuccess(const BackendID &id, const QUuid &generation)
{
    if (!indexOfConfiguration(id))
        return;
    // An unknown bot or one without an instance has no generation, which never equals the reported
    // one, so late reports end here.
    if (m_runtime.value(id).instanceGeneration != generation)
        return;
    m_connections->recordLiveSuccess(id);
    // A working instance voids every connection attempt still in flight.
    supersedeConnectRequest(id);
    if (status(id).isConnected())
        return;
    // The connected status needs the model from the capabilities. While they are unknown, a check
    // is requested and the status stays as it is.
    const auto capabilities = m_capabilities.constFind(id);
    if (capabilities == m_capabilities.constEnd()) {
        m_connections->schedule().request(ConnectionTarget::agent(id), false, ConnectionCheckMode::routine);
        m_connections->startPass();
        return;
    }
    setStatus(BackendConnectionStatus::connected(capabilities->model), id, StatusChangeReason::liveTraffic);
    // Taking the entry removes it whether or not it matches, so one noted event leads to at most
    // one check, and one from an earlier generation is dropped.
    const auto pending = m_pendingCapabilityEvents.take(id);
    if (!pending.isNull() && pending == m_runtime.value(id).instanceGeneration) {
        m_connections->schedule().request(ConnectionTarget::agent(id), false, ConnectionCheckMode::routine);
        m_connections->startPass();
    }
}

void BackendRegistry::recordAdapterFailure(const BackendID &id, const QUuid &generation, std::exception_ptr error)
{
    if (m_runtime.value(id).instanceGeneration != generation)
        return;
    // A cancelled call or an error unrelated to the connection says nothing about whether the bot
    // can be reached.
    if (!isConnectionFailure(error) || isCancellation(error))
        return;
    // Only a connected bot is taken offline here, so once the first failure has changed the
    // status, further ones from the same instance have no effect.
    if (!status(id).isConnected() || !m_statuses.contains(id))
        return;
    // For a managed bot on another computer the route goes too, and with it instance and
    // generation, so the next resolve starts afresh. Other bots keep both.
    const auto configuration = this->configuration(id);
    if (configuration && configuration->isManaged() && configuration->computerID() != localComputerID)
        resetRoute(id);
    markAgentOffline(id, describeError(error), StatusChangeReason::checkFailed);
    m_connections->recordLiveFailure(id);
}

// Replaces the bot's earlier request; a resolve still holding that one is cancelled at its next
// test after a wait.
QUuid BackendRegistry::beginConnectRequest(const BackendID &id)
{
    const QUuid request = QUuid::createUuid();
    m_runtime[id].connectRequest = request;
    return request;
}

bool BackendRegistry::isCurrentConnectRequest(const BackendID &id, const QUuid &request) const
{
    const auto runtime = m_runtime.constFind(id);
    return runtime != m_runtime.constEnd() && runtime->connectRequest == request;
}

// Compares the whole configuration, not just the id, so an edit or a removal during a wait also
// ends the attempt. Two absent requests count as equal.
bool BackendRegistry::isConnectCurrent(const BackendConfiguration &configuration,
                                       const std::optional<QUuid> &connectRequest) const
{
    return this->configuration(configuration.id) == configuration
        && m_runtime.value(configuration.id).connectRequest == connectRequest;
}

// Releases the registry's share of the instance and clears its generation, so reports from
// adapters that callers still hold no longer match. Route and target stay.
void BackendRegistry::dropInstance(const BackendID &id)
{
    supersedeConnectRequest(id);
    cancelCapabilityWatcher(id);
    AgentRuntime &runtime = m_runtime[id];
    runtime.instance.reset();
    runtime.instanceGeneration.reset();
    runtime.instanceTarget.reset();
    m_pendingCapabilityEvents.remove(id);
}

// Goes further than dropInstance: the route, its revision and the target are cleared as well.
void BackendRegistry::resetRoute(const BackendID &id)
{
    dropInstance(id);
    AgentRuntime &runtime = m_runtime[id];
    runtime.route.reset();
    runtime.routeRevision.reset();
    runtime.target.reset();
}

void BackendRegistry::removeBackend(const BackendID &id)
{
    // Read before the list changes, since both the key removal here and the signal at the end
    // depend on it.
    const bool wasConfigured = indexOfConfiguration(id).has_value();
    if (wasConfigured)
        (void)m_keyQueue->remove(BackendID::credentialAccount(id));
    m_apiKeys.remove(id);
    m_keysPending.remove(id);
    if (m_keysLostLastRun.remove(id))
        m_store.noteKeySaved(id);
    if (const auto retry = m_keyRetries.constFind(id); retry != m_keyRetries.constEnd()) {
        retry->cancel();
        m_keyRetries.erase(retry);
        m_store.noteKeySaved(id);
    }
    // Works on a copy, so the configurations are assigned anew only if an entry was really
    // removed.
    QList<BackendConfiguration> configurations = m_configurations;
    if (configurations.removeIf([&id](const BackendConfiguration &configuration) { return configuration.id == id; }) > 0)
        assignConfigurations(std::move(configurations));
    // Erases generation and connect request along with the instance, so later reports for this bot
    // find no match.
    m_runtime.remove(id);
    cancelCapabilityWatcher(id);
    m_pendingCapabilityEvents.remove(id);
    setStatus(std::nullopt, id, StatusChangeReason::configurationChanged);
    removeCapabilities(id);
    // Emitted last, when the registry's entries for the bot are already cleared, and not at all
    // for an id that was not configured.
    if (wasConfigured)
        Q_EMIT backendRemoved(id);
}

QCoro::Task<> BackendRegistry::capabilityChanged(const BackendID &id, std::optional<QUuid> generation)
{
    return checkCapabilities(id.rawValue, generation);
}

// An event without a generation, or from an instance no longer installed, is ignored. A connected
// bot is checked at once; otherwise the event is noted, one per bot, for recordAdapterSuccess to
// pick up.
QCoro::Task<> BackendRegistry::checkCapabilities(QString rawID, std::optional<QUuid> generation)
{
    const BackendID id{rawID};
    if (!generation || m_runtime.value(id).instanceGeneration != generation)
        co_return;
    if (status(id).isConnected()) {
        QList<BackendID> ids;
        ids.append(id);
        // No member is used after this wait, so the registry needs no guard here.
        co_await m_connections->checkNow(std::move(ids));
        co_return;
    }
    // Asked for by the next success report of this instance.
    m_pendingCapabilityEvents.insert(id, *generation);
}

// Returns a copy, so changes to it don't reach the registry; an unknown bot gives nullopt and no
// entry is created.
std::optional<BackendRegistry::AgentRuntime> BackendRegistry::runtime(const BackendID &id) const
{
    const auto runtime = m_runtime.constFind(id);
    if (runtime == m_runtime.constEnd())
        return std::nullopt;
    return *runtime;
}

} // namespace nemba
