/*
 * Owns the gateway half of the running application and decides when its parts come to life.
 * Construction builds the roster and the providers through the factory, from private places in a
 * test host and the user's own otherwise. The gateway service and the helper processes are made on
 * first request and kept. After launching, Hermes locations are migrated before helpers and
 * gateway start, and system wake is watched last. The bridge to the registry is installed by a
 * separate call, which may itself be what creates the service.
 */
#include "GatewayAppDelegate.h"

#include "AppLog.h"
#include "LocalAgentBridge.h"
#include "SystemWakeObserver.h"
#include "TestCredentialStore.h"

#include "BackendRegistry.h"
#include "KeychainCredentialStore.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QUuid>

namespace nemba {

GatewayAppDelegate::GatewayAppDelegate(GatewaySideFactory &factory, bool testHost, Places places, QObject *parent)
    : QObject(parent)
    , m_factory(factory)
    , m_startsServices(!testHost)
    , m_places(std::move(places))
{
    if (testHost) {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_testRoot = QDir::tempPath() + QStringLiteral("/NembaTestHost/") + uuid;
        // The private suite sits inside the test root, never beside the user's settings.
        m_testSuite = std::make_unique<UserDefaults>(*m_testRoot, QStringLiteral("com.quellbrook.nemba.test-host.") + uuid);
        // The roster is built over the suite by reference, so the suite is made first; declared
        // before m_store, it is also destroyed after it.
        m_store = m_factory.makeRoster(*m_testSuite);
        m_providers = m_factory.makeProviders(*m_testRoot + QStringLiteral("/Providers"),
                                              std::make_shared<TestCredentialStore>());
    } else {
        m_store = m_factory.makeRoster(UserDefaults::standard());
        m_providers = m_factory.makeProviders(QString(), std::make_shared<KeychainCredentialStore>());
    }
}

// Defined here because the header only forward-declares several of the owned types, and unique_ptr
// needs the complete type to delete its object.
GatewayAppDelegate::~GatewayAppDelegate() = default;

GatewayServicing *GatewayAppDelegate::service()
{
    if (!m_serviceMade) {
        // Set before the factory call, so that a null answer is remembered too and the factory is
        // asked only once.
        m_serviceMade = true;
        GatewaySideFactory::GatewayPlace place;
        // With cachesRoot "/home/u/.cache/app" the inbox is "/home/u/.cache/app/Inbox"; a test
        // host gets an Inbox folder below its own test root instead.
        place.inboxFolder = (m_testRoot ? *m_testRoot : m_places.cachesRoot) + QStringLiteral("/Inbox");
        place.keepsNothing = m_testRoot.has_value();
        m_service = m_factory.makeGatewayService(m_store.get(), place,
                                                 [this](const QString &agentID) { return resolveLaunch(agentID); });
    }
    return m_service.get();
}

HelperProcesses *GatewayAppDelegate::harness()
{
    if (!m_harnessMade) {
        m_harnessMade = true;
        m_harness = m_factory.makeHelperProcesses(m_store.get(), m_providers.get());
    }
    return m_harness.get();
}

std::optional<BackendProcessTarget> GatewayAppDelegate::resolveLaunch(const QString &agentID) const
{
    if (LaunchRecordStore *hermes = m_factory.hermesLaunches()) {
        // A Hermes store without a target for this agent does not end the search; the omp store's
        // answer below is final, empty or not.
        if (auto target = hermes->processTarget(agentID))
            return target;
    }
    if (LaunchRecordStore *omp = m_factory.ompLaunches())
        return omp->processTarget(agentID);
    return std::nullopt;
}

void GatewayAppDelegate::applicationDidFinishLaunching()
{
    if (!m_startsServices)
        return;
    // Software updates come from the package manager: there is no updater to start.
    m_factory.migrateHermesLocations(m_store.get());
    if (HelperProcesses *helpers = harness()) {
        helpers->clearStopping();
        helpers->sync();
        helpers->observeRoster();
    }
    if (GatewayServicing *gateway = service())
        gateway->start();
    observeSystemWake();
}

void GatewayAppDelegate::applicationWillTerminate()
{
    if (!m_startsServices)
        return;
    if (HelperProcesses *helpers = harness())
        helpers->stop(std::chrono::seconds(2));
}

void GatewayAppDelegate::observeSystemWake()
{
    QPointer<GatewayAppDelegate> self(this);
    m_wakeObserver = std::make_unique<SystemWakeObserver>(m_places.systemBus, [self] {
        if (!self)
            return;
        if (GatewayServicing *gateway = self->service())
            gateway->handleWake();
    });
}

void GatewayAppDelegate::installLocalBridge(BackendRegistry &registry)
{
    if (m_localBridge)
        return;
    // The bridge needs this computer's roster and the gateway that serves it.
    GatewayServicing *gateway = m_store ? service() : nullptr;
    if (!gateway)
        return;
    auto bridge = std::make_unique<LocalAgentBridge>(*m_store, registry, m_factory.hermesLaunches(),
                                                     m_factory.ompLaunches(), m_factory.cronOrigins(),
                                                     m_places.ompStateRoot);
    {
        QPointer<GatewayServicing> weakGateway(gateway);
        registry.setLocalResponsesTransport([weakGateway](const QString &agentID) -> std::shared_ptr<ResponsesTransportHandle> {
            return weakGateway ? weakGateway->localResponsesTransport(agentID) : nullptr;
        });
        QPointer<BackendRegistry> weakRegistry(&registry);
        gateway->setBackendChangeHook([weakRegistry](const QString &agentID) {
            // The hook may come from any thread; the registry lives on the main thread.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [weakRegistry, agentID] {
                // Checked inside the posted call, since the registry may be destroyed between the
                // hook firing and the call running.
                if (weakRegistry)
                    weakRegistry->announceChange(
                        BackendChange{BackendID::managed(LocalAgentBridge::computerID, agentID)});
            });
        });
    }
    // Transport and hook are in place before start(), which hands the roster's agents to the
    // registry at once, so an agent the registry has just learned of already has its way to the
    // gateway.
    bridge->start();
    m_localBridge = std::move(bridge);
}

} // namespace nemba
