/*
 * Builds the chat side's services in dependency order, takes them down in the opposite direction
 * and decides what setup to offer at launch. The registry is made in both modes; the stores, the
 * delegation center and the coordinator follow only outside a test host, the later ones taking
 * references to the earlier ones. Once a window appears, `registryHook` joins the routines to the
 * gateway, so that settled results are pushed as finished turns.
 */
#include "NembaApp.h"

#include "GatewayAppDelegate.h"
#include "LiveChatSide.h"

#include "ChatCoordinator.h"
#include "ChatStore.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"

#include "BackendRegistry.h"
#include "platform/UserDefaults.h"

#include <QPointer>

namespace nemba {

namespace {

// A settled routine result of this computer's agent, pushed to the paired
// phones as a finished turn; ends once the gateway has pushed it.
QCoro::Task<> pushRoutineDelivery(QPointer<GatewayServicing> gateway, RoutineDelivery delivery)
{
    if (!gateway)
        co_return;
    TurnCompletionEvent event;
    event.agentName = std::move(delivery.agentName);
    event.chatTitle = std::move(delivery.chatTitle);
    event.chat.sessionID = std::move(delivery.sessionID);
    event.chat.agentID = std::move(delivery.agentID);
    event.replyText = std::move(delivery.replyText);
    event.succeeded = true;
    QCoro::Task<> pushing = gateway->pushTurnCompletion(std::move(event));
    co_await std::move(pushing);
}

} // namespace

NembaApp::NembaApp(Services services, QObject *parent)
    : QObject(parent)
    , m_delegate(services.delegate)
    // The router allows automatic setup in both modes; it keeps whether the first run was finished.
    , m_settingsRouter(std::make_unique<SettingsRouter>(true, &services.standardDefaults))
    , m_chatCommandRouter(std::make_unique<ChatCommandRouter>())
    , m_settingsWindowFrame{QStringLiteral("NembaSettingsWindow")}
    , m_mainWindowFrame{QStringLiteral("NembaMainWindow")}
{
    // Made first because the routines, the delegation center and the coordinator take a reference
    // to it. It is also declared before them, so it is destroyed after them.
    m_registry = services.makeRegistry(services.testHost);
    m_startsServices = !services.testHost;
    if (!services.testHost) {
        ChatSideFactory &chat = services.chatSide;
        const QString &root = services.applicationSupportRoot;
        m_routines = chat.makeRoutineService(*m_registry, RoutineTimings{});
        m_chatStore = chat.makeChatStore(root, ChatStore::defaultFolderName);
        m_delegationStore = chat.makeDelegationStore(root, QStringLiteral("Delegations"));
        m_timeKeeper = chat.makeBackgroundTimeKeeper();
        m_delegationCenter = chat.makeDelegationCenter(*m_registry, *m_delegationStore, m_timeKeeper);
        m_coordinator = chat.makeCoordinator(*m_registry, *m_chatStore, *m_delegationCenter, *m_delegationStore,
                                             *m_routines);
        m_coordinatorSeams = std::make_unique<CoordinatorSeams>(*m_coordinator);
        m_chatCommandRouter->attach(m_coordinatorSeams.get());
    }
    // Read in both modes; telemetry never starts in a test host.
    m_telemetry = TelemetrySettings::load(services.standardDefaults);
    if (services.startTelemetry)
        services.startTelemetry(m_telemetry.installID);
}

NembaApp::~NembaApp()
{
    // Detached first, so that the router is not left with a pointer to the seams destroyed on the
    // next line.
    m_chatCommandRouter->attach(nullptr);
    m_coordinatorSeams.reset();
    // The coordinator goes before the delegation center, and both before the stores they refer to.
    // Flushing and waiting come after that, so writes asked for during their destruction are
    // covered too. In a test host these pointers are null and the stores are skipped.
    m_coordinator.reset();
    m_delegationCenter.reset();
    if (m_delegationStore)
        m_delegationStore->flush();
    if (m_chatStore)
        m_chatStore->waitForWrites();
}

ChatCoordinating *NembaApp::coordinator() const
{
    return m_coordinatorSeams.get();
}

ChatSceneCoordinating *NembaApp::sceneCoordinator() const
{
    return m_coordinatorSeams.get();
}

std::optional<SettingsDestination> NembaApp::launchSettingsDestination()
{
    // Setup is offered until the person finished or skipped it once.
    if (m_settingsRouter->hasFinishedFirstRun())
        return std::nullopt;
    const AgentRoster *roster = m_delegate.store();
    // A missing roster counts as no built-in agent. With 0 built-in agents, an empty registry
    // leads to adding a bot, and any configured bot means no setup; with 2 built-in agents and 0
    // paired phones, pairing is offered.
    const int builtIn = roster ? roster->builtInAgentCount() : 0;
    if (builtIn == 0)
        return m_registry->configurations().isEmpty() ? std::optional(SettingsDestination::addAgent()) : std::nullopt;
    const GatewayServicing *gateway = m_delegate.service();
    // A missing gateway counts as no paired phone.
    if (!gateway || gateway->pairedDeviceCount() == 0)
        return SettingsDestination::pairPhone();
    return std::nullopt;
}

void NembaApp::registryHook()
{
    if (!m_startsServices || !m_routines)
        return;
    m_delegate.installLocalBridge(*m_registry);
    GatewayServicing *gateway = m_delegate.service();
    if (!gateway)
        return;
    // The routine service keeps the hook, so it holds the gateway weakly; a delivery after the
    // gateway's end is dropped in `pushRoutineDelivery`.
    QPointer<GatewayServicing> service(gateway);
    m_routines->setSettleHook(
        [service](RoutineDelivery delivery) { return pushRoutineDelivery(service, std::move(delivery)); });
}

} // namespace nemba
