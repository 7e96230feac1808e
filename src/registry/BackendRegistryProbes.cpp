// The registry's half of a bot's reachability probe, and the registration of
// this device's push token with paired computers.

#include "BackendRegistry.h"

#include "BackendRegistryLog.h"
#include "ConnectionChecks.h"
#include "GatewayRejection.h"

#include "BackendError.h"
#include "BackendLocation.h"
#include "ResponsesTransportError.h"
#include "foundation/async/AsyncToolkit.h"

#include <QPointer>

#include <vector>

namespace nemba {

QCoro::Task<ConnectionOutcome> BackendRegistry::probeAgent(const BackendID &id, bool earlyRecovery, CancellationToken token)
{
    return probe(id.rawValue, earlyRecovery, std::move(token));
}

QCoro::Task<ConnectionOutcome> BackendRegistry::probe(QString rawID, bool earlyRecovery, CancellationToken token)
{
    const BackendID id{rawID};
    const std::optional<BackendConfiguration> bot = configuration(id);
    if (!bot)
        co_return ConnectionOutcome::blocked();
    // Checked once its key is in (the start-up read asks for that), or once a new key is entered.
    if (bot->isDirect() && (m_keysPending.contains(id) || m_keysLostLastRun.contains(id)))
        co_return ConnectionOutcome::blocked();
    const BackendConnectionStatus previous = status(id);
    // Voids every connection attempt for the bot still in flight.
    const QUuid request = beginConnectRequest(id);
    if (!previous.isConnected())
        setStatus(BackendConnectionStatus::connecting(), id, StatusChangeReason::checkStarted);

    const QPointer<BackendRegistry> self(this);
    std::optional<ResolvedAgentAdapter> adapter;
    std::exception_ptr failure;
    try {
        adapter.emplace(co_await resolveAdapter(id, request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return ConnectionOutcome::cancelled();
    if (failure)
        co_return resolutionFailed(id, request, previous, earlyRecovery, failure);
    if (!isCurrentConnectRequest(id, request))
        co_return ConnectionOutcome::cancelled();
    // An event from before the probe is served by this very fetch.
    m_pendingCapabilityEvents.remove(id);

    for (;;) {
        std::optional<BackendCapabilities> capabilities;
        try {
            token.throwIfCancelled();
            capabilities.emplace(co_await adapter->backend->capabilities(token));
            token.throwIfCancelled();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return ConnectionOutcome::cancelled();
        if (failure)
            co_return fetchFailed(id, request, previous, earlyRecovery, failure);
        if (!isCurrentConnectRequest(id, request))
            co_return ConnectionOutcome::cancelled();
        // A change announced by this instance during the fetch: fetch again.
        if (const auto pending = m_pendingCapabilityEvents.constFind(id);
            pending != m_pendingCapabilityEvents.constEnd() && *pending == adapter->generation) {
            m_pendingCapabilityEvents.erase(pending);
            continue;
        }
        setCapabilities(id, *capabilities);
        setStatus(BackendConnectionStatus::connected(capabilities->model), id, StatusChangeReason::checkSucceeded);
        co_return ConnectionOutcome::answered();
    }
}

ConnectionOutcome BackendRegistry::resolutionFailed(const BackendID &id, const QUuid &request,
                                                    const BackendConnectionStatus &previous, bool earlyRecovery,
                                                    std::exception_ptr error)
{
    const ConnectionOutcome outcome = ConnectionOutcome::fromError(error);
    if (outcome.reply() == ConnectionReply::agentStarting) {
        agentStillStarting(id);
        return outcome;
    }
    if (!isCurrentConnectRequest(id, request))
        return outcome;
    if (outcome.kind() == ConnectionOutcome::Kind::cancelled) {
        setStatus(previous, id, StatusChangeReason::cancelled);
        return outcome;
    }
    if (earlyRecovery && outcome.kind() == ConnectionOutcome::Kind::failed) {
        setStatus(previous, id, StatusChangeReason::checkFailed);
        return outcome;
    }
    // The resolution has set the status its failure calls for.
    return outcome;
}

ConnectionOutcome BackendRegistry::fetchFailed(const BackendID &id, const QUuid &request,
                                               const BackendConnectionStatus &previous, bool earlyRecovery,
                                               std::exception_ptr error)
{
    if (!isCurrentConnectRequest(id, request))
        return ConnectionOutcome::cancelled();
    const ConnectionOutcome outcome = ConnectionOutcome::fromError(error);
    if (outcome.kind() == ConnectionOutcome::Kind::cancelled) {
        if (status(id).kind() == BackendConnectionStatus::Kind::connecting)
            setStatus(previous, id, StatusChangeReason::cancelled);
        return outcome;
    }
    if (earlyRecovery && outcome.kind() == ConnectionOutcome::Kind::failed) {
        setStatus(previous, id, StatusChangeReason::checkFailed);
        return outcome;
    }
    if (outcome.reply() == ConnectionReply::agentStarting) {
        agentStillStarting(id);
        return outcome;
    }

    logError(QStringLiteral("failed to connect agent %1: %2").arg(id.rawValue, describeError(error)), lcBackends());
    const auto configuration = this->configuration(id);
    if (outcome.kind() == ConnectionOutcome::Kind::failed && configuration && configuration->isManaged()
        && configuration->computerID() != localComputerID) {
        // The next attempt builds the route and the peer connection anew.
        resetRoute(id);
    }
    std::optional<BackendConnectionStatus> failedStatus;
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &backendError) {
        if (backendError.kind() == BackendError::Kind::unsupported)
            failedStatus = BackendConnectionStatus::unavailable(backendError.payload());
    } catch (const GatewayRejection &rejection) {
        // The computer's refusal says what the person can do about it.
        failedStatus = BackendConnectionStatus::offline(computerOfflineText(rejection));
    } catch (const ResponsesTransportError &transportError) {
        if (transportError.code() == QLatin1String("nemba:agent_unavailable"))
            failedStatus = BackendConnectionStatus::unavailable(transportError.message());
    } catch (...) {
    }
    setStatus(failedStatus.value_or(BackendConnectionStatus::offline(describeError(error))), id,
              StatusChangeReason::checkFailed);
    return outcome;
}

void BackendRegistry::agentStillStarting(const BackendID &id)
{
    qCDebug(lcBackends, "agent %s is still starting", qUtf8Printable(id.rawValue));
    setStatus(BackendConnectionStatus::connecting(), id, StatusChangeReason::checkFailed);
}

QCoro::Task<> BackendRegistry::registerPushToken(const QString &computerID)
{
    return registerPush(computerID);
}

QCoro::Task<> BackendRegistry::registerPush(QString computerID)
{
    const std::optional<PairedComputer> computer = pairedComputer(computerID);
    if (!computer || !m_deps.deviceTokenProvider)
        co_return;
    const QPointer<BackendRegistry> self(this);
    const std::shared_ptr<DeviceTokenProviding> tokens = m_deps.deviceTokenProvider;
    const std::optional<QByteArray> token = co_await tokens->deviceToken();
    if (!self || !token)
        co_return;
    // This pairing has it already: no round trip.
    if (computer->lastRegisteredDeviceToken == *token)
        co_return;
    if (!m_cachedNotificationKey && m_deps.notificationKeyProvider) {
        // Made or read in the keyring, which may wait: on the credential queue.
        const AsyncResult<std::optional<QByteArray>> pending = m_keyQueue->notificationKey(m_deps.notificationKeyProvider);
        const std::optional<QByteArray> key = co_await pending;
        if (!self)
            co_return;
        if (!m_cachedNotificationKey)
            m_cachedNotificationKey = key;
    }
    if (!m_cachedNotificationKey)
        co_return;

    PushTokenRegistration registration;
    registration.platform = PushPlatform::apns;
    registration.deviceToken = *token;
    registration.notificationKey = *m_cachedNotificationKey;
    registration.computerID = computer->id;
    const std::shared_ptr<ComputerTransport> transport = m_deps.computerTransport;
    const bool delivered = co_await transport->registerPushToken(computer->id, computer->ticket, computer->secret,
                                                                 registration);
    if (!self || !delivered)
        co_return;
    const auto index = indexOfPairedComputer(computerID);
    if (!index)
        co_return;
    const PairedComputer &current = m_pairedComputers.at(*index);
    // A pairing changed meanwhile: the registration belonged to the old one.
    if (current.ticket != computer->ticket || current.secret != computer->secret)
        co_return;
    QList<PairedComputer> computers = m_pairedComputers;
    computers[*index].lastRegisteredDeviceToken = *token;
    assignPairedComputers(std::move(computers));
    m_store.savePairedComputers(m_pairedComputers);
}

QCoro::Task<> BackendRegistry::registerPushTokens()
{
    // A registration may finish at once and replace the list: iterate a copy.
    const QList<PairedComputer> computers = m_pairedComputers;
    std::vector<QCoro::Task<>> registrations;
    for (const PairedComputer &computer : computers)
        registrations.push_back(registerPushToken(computer.id));
    return whenAll(std::move(registrations));
}

} // namespace nemba
