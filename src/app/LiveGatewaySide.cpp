/*
 * Builds the gateway's parts around one roster store, and picks private or shared backing stores
 * for them according to the setup. The roster is made first: helpers, gateway service and
 * migration all unwrap the StoreAgentRoster made here and do nothing with another kind of roster.
 * Outside a test host, credentials go through a memory cache so that the callers need not wait for
 * the keyring. The launch and origin records are thin wrappers made on first request over the
 * store chosen at that moment.
 */
#include "LiveGatewaySide.h"
#include "CachedCredentialStore.h"

#include "GatewayAgentRoster.h"
#include "GatewayAgentStore.h"
#include "GatewayKeychainCredentialStore.h"
#include "HermesRecordStores.h"
#include "OmpLaunchRecords.h"
#include "StoreAgentRoster.h"

#include "GatewayService.h"
#include "KeychainPairingStorage.h"
#include "TestPairingStorage.h"

#include "HarnessBackendRow.h"
#include "HarnessController.h"
#include "NembaProviderStore.h"

#include "CronJobOriginStore.h"
#include "HermesLaunchStore.h"
#include "InMemoryCredentialStore.h"
#include "OmpLaunch.h"
#include "SystemKeychain.h"
#include "HermesLocation.h"
#include "HermesMigration.h"
#include "HermesProfiles.h"
#include "services/BackendSpawnCarrier.h"

#include "Telemetry.h"

#include "ResponsesTransportError.h"

#include <QPointer>

namespace nemba {

LiveGatewaySideFactory::LiveGatewaySideFactory(Setup setup)
    : m_setup(std::move(setup))
{
}

LiveGatewaySideFactory::~LiveGatewaySideFactory() = default;

// In a test host this must run before anything asks for launch records or cron origins: the
// private stores are made here, and until they exist the lookups below fall back to the shared
// ones. A store named in the setup takes precedence, and a second call keeps the private stores
// already made.
std::unique_ptr<AgentRoster> LiveGatewaySideFactory::makeRoster(UserDefaults &suite)
{
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<CachedCredentialStore> cached;
    if (m_setup.testHost) {
        credentials = std::make_shared<InMemoryCredentialStore>();
        // Nothing a test host does may prune or read the user's own records.
        if (!m_setup.hermesLaunchStore && !m_ownLaunchStore)
            m_ownLaunchStore = std::make_unique<HermesLaunchStore>(suite);
        if (!m_setup.cronOriginStore && !m_ownOriginStore)
            m_ownOriginStore = std::make_unique<CronJobOriginStore>(suite);
        if (!m_setup.ompLaunchStore && !m_ownOmpStore)
            m_ownOmpStore = std::make_unique<OmpLaunchStore>(suite);
    } else {
        // The window reads and saves bots' keys from memory; the keyring is reached on a thread of its own.
        auto keyring = std::make_shared<CachedCredentialStore>(std::make_shared<GatewayKeychainCredentialStore>());
        // Kept a second time under its concrete type, because prefetch() is called on it after the
        // credentials pointer has been moved into the store.
        cached = keyring;
        credentials = std::move(keyring);
    }
    auto store = std::make_unique<GatewayAgentStore>(suite, std::move(credentials), m_setup.agentsFolder);
    // A plain pointer, taken before ownership moves into the returned roster; it is valid only as
    // long as that roster lives.
    m_agentStore = store.get();
    // The accounts to load come from the agents, so this has to wait until the store exists. A
    // test host has no cache and skips it.
    if (cached) {
        QStringList accounts;
        for (const GatewayAgent &agent : store->agents())
            accounts.append(GatewayAgentRoster::keyAccount(agent.id));
        cached->prefetch(accounts);
    }
    return std::make_unique<StoreAgentRoster>(std::move(store));
}

namespace {

// A free function with parameters by value, because a coroutine copies those into its own frame.
// Had the body been a coroutine lambda, its captures would have lived in the lambda object and
// could be gone when the coroutine resumed.
QCoro::Task<std::shared_ptr<AgentBackend>> buildBackend(std::shared_ptr<const AgentBackendFactory> factory,
                                                        QPointer<GatewayAgentStore> roster, LaunchResolver resolver,
                                                        QString agentID)
{
    // The roster may have been destroyed since the service was made. The exception is stored in
    // the task and reaches whoever awaits it.
    if (!roster)
        throw ResponsesTransportError(QStringLiteral("nemba:agent_not_found"),
                                      QStringLiteral("This agent is not configured."));
    co_return co_await factory->makeAgentBackend(agentID, *roster, resolver);
}

} // namespace

std::shared_ptr<QObject> LiveGatewaySideFactory::makeProviders(const QString &root,
                                                               std::shared_ptr<CredentialStore> credentials)
{
    // A store that answers at once gains nothing from a cache and is used directly, without the
    // hooks below.
    if (credentials && credentials->answersAtOnce())
        return std::make_shared<NembaProviderStore>(root, std::move(credentials));
    // Provider keys are shown, compared and saved by the settings window: from
    // memory, with the keyring reached on a thread of its own.
    auto cached = std::make_shared<CachedCredentialStore>(
        std::move(credentials),
        QStringList{NembaProviderStore::keyAccount(QStringLiteral("anthropic")),
                    NembaProviderStore::keyAccount(QStringLiteral("openai")), NembaProviderStore::credentialAccount});
    auto providers = std::make_shared<NembaProviderStore>(root, cached);
    // Readiness and the rows are asked again once the keys are known.
    cached->setLoadedHook([weak = QPointer<NembaProviderStore>(providers.get())] {
        if (weak)
            Q_EMIT weak->installsChanged();
    });
    // A key the keyring refused after the save was answered is shown on its row.
    cached->setWriteFailedHook([weak = QPointer<NembaProviderStore>(providers.get())](const QString &account) {
        if (weak)
            weak->noteCredentialNotSaved(account);
    });
    return providers;
}

std::unique_ptr<HelperProcesses> LiveGatewaySideFactory::makeHelperProcesses(AgentRoster *roster, QObject *providers)
{
    auto *stored = dynamic_cast<StoreAgentRoster *>(roster);
    auto *providerStore = qobject_cast<NembaProviderStore *>(providers);
    // Both casts also give null for a null argument, so a missing roster or provider store ends
    // here as well, and the application delegate then runs without helpers.
    if (!stored || !providerStore)
        return nullptr;
    HarnessController::Options options;
    options.appVersion = m_setup.appVersion;
    return std::make_unique<HarnessController>(stored->store(), *providerStore, std::move(options));
}

std::unique_ptr<GatewayServicing> LiveGatewaySideFactory::makeGatewayService(AgentRoster *roster,
                                                                             const GatewayPlace &place,
                                                                             LaunchResolver resolver)
{
    auto *stored = dynamic_cast<StoreAgentRoster *>(roster);
    if (!stored)
        return nullptr;
    AgentBackendFactory::Context context;
    context.appFileFolders = {place.inboxFolder, m_setup.mediaFolder, m_setup.filesFolder};
    // The same store that cronOrigins() wraps, so the backends and the local bridge's pruning work
    // on one set of origins.
    context.cronOrigins = &originStore();
    context.openClawIdentity = m_setup.openClawIdentity;
    context.ompStateRoot = ompPlaces().stateRoot;
    context.builtInRow = &makeHarnessBackend;
    auto factory = std::make_shared<const AgentBackendFactory>(std::move(context));

    GatewayService::Dependencies deps;
    deps.roster = roster;
    deps.inboxFolder = place.inboxFolder;
    // Follows the place given by the caller and not the setup's testHost flag, which governs
    // telemetry further down; the two are set separately.
    if (place.keepsNothing)
        deps.storage = std::make_shared<TestPairingStorage>();
    else
        deps.storage = std::make_shared<KeychainPairingStorage>(SystemKeychain::shared());
    // The service can call this many times, so the resolver is copied into each task and the
    // factory is shared between them. The roster store is held weakly and checked again for each
    // build.
    deps.buildBackend = [factory, weakRoster = QPointer<GatewayAgentStore>(&stored->store()),
                         resolver = std::move(resolver)](QString agentID) {
        return buildBackend(factory, weakRoster, resolver, std::move(agentID));
    };
    // In a test host both callbacks stay unset, so nothing is reported from there.
    if (!m_setup.testHost) {
        deps.recordGauge = Telemetry::gaugeRecorder();
        deps.tagNode = [](const QByteArray &key) { Telemetry::tagNode(key, TelemetryNodeKind::gateway); };
    }
    return std::make_unique<GatewayService>(std::move(deps));
}

void LiveGatewaySideFactory::migrateHermesLocations(AgentRoster *roster)
{
    auto *stored = dynamic_cast<StoreAgentRoster *>(roster);
    if (!stored)
        return;
    // Migrates into the launch store that hermesLaunches() also wraps, so launches resolved later
    // read from the same place.
    migrateHermesAgents(stored->store(), launchStore(),
                        HermesLocation::fromEnvironment(BackendSpawnCarrier::applicationEnvironment(),
                                                        userHomeDirectory()));
}

// The setup's store wins, then the private one, then the shared one. A live application without a
// store in its setup gets the shared one, since makeRoster() makes private stores only for a test
// host.
HermesLaunchStore &LiveGatewaySideFactory::launchStore()
{
    if (m_setup.hermesLaunchStore)
        return *m_setup.hermesLaunchStore;
    return m_ownLaunchStore ? *m_ownLaunchStore : HermesLaunchStore::shared();
}

CronJobOriginStore &LiveGatewaySideFactory::originStore()
{
    if (m_setup.cronOriginStore)
        return *m_setup.cronOriginStore;
    return m_ownOriginStore ? *m_ownOriginStore : CronJobOriginStore::shared();
}

LaunchRecordStore *LiveGatewaySideFactory::hermesLaunches()
{
    // The wrapper stays bound to the store chosen on the first call, even if launchStore() would
    // choose differently afterwards.
    if (!m_hermesLaunches)
        m_hermesLaunches = std::make_unique<HermesLaunchRecords>(launchStore());
    return m_hermesLaunches.get();
}

OmpLaunchPlaces LiveGatewaySideFactory::ompPlaces() const
{
    OmpLaunchPlaces places = OmpLaunchPlaces::live();
    // Replaces just the state root: with "/data/omp" in the setup that folder is used while the
    // other live places stay as they are, and an empty setting keeps the live root too.
    if (!m_setup.ompStateRoot.isEmpty())
        places.stateRoot = m_setup.ompStateRoot;
    return places;
}

OmpLaunchStore &LiveGatewaySideFactory::ompStore()
{
    if (m_setup.ompLaunchStore)
        return *m_setup.ompLaunchStore;
    return m_ownOmpStore ? *m_ownOmpStore : OmpLaunchStore::shared();
}

LaunchRecordStore *LiveGatewaySideFactory::ompLaunches()
{
    // Takes the places as they are on the first call; their state root is computed the same way as
    // the one given to the backends.
    if (!m_ompLaunches)
        m_ompLaunches = std::make_unique<OmpLaunchRecords>(ompStore(), ompPlaces());
    return m_ompLaunches.get();
}

CronOriginStore *LiveGatewaySideFactory::cronOrigins()
{
    if (!m_cronOrigins)
        m_cronOrigins = std::make_unique<CronOriginRecords>(originStore());
    return m_cronOrigins.get();
}

} // namespace nemba
