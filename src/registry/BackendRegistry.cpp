#include "BackendRegistry.h"

#include "BackendRegistryLog.h"
#include "InMemoryCredentialStore.h"
#include "RegistryTexts.h"

#include "BackendError.h"
#include "ResponsesTransportError.h"
#include "transport/HTTPError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"

#include <stdexcept>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcBackends, "backends")

BackendRegistry::BackendRegistry(RegistryDependencies deps, UserDefaults &defaults,
                                 ConnectionSupervisorFactory makeConnections, GaugeRecorder recordGauge, QObject *parent)
    : BackendRegistry(std::move(deps), nullptr, defaults, std::move(makeConnections), std::move(recordGauge), parent)
{
}

BackendRegistry::BackendRegistry(RegistryDependencies deps, std::unique_ptr<UserDefaults> ownedDefaults,
                                 UserDefaults &defaults, ConnectionSupervisorFactory makeConnections,
                                 GaugeRecorder recordGauge, QObject *parent)
    : QObject(parent)
    // The sidebar's grace period runs on the real clock, whatever `now` the checks use.
    , m_initialStatusGraceDeadline(Clock::system().now() + std::chrono::seconds(4))
    , m_deps(std::move(deps))
    , m_ownedDefaults(std::move(ownedDefaults))
    , m_store(defaults, m_deps.credentials)
    , m_recordGauge(std::move(recordGauge))
{
    if (!m_deps.credentials || !m_deps.backendFactory || !m_deps.computerTransport || !makeConnections)
        throw std::invalid_argument("BackendRegistry needs credentials, a back-end factory, a computer transport and a connection supervisor");
    m_keyQueue = std::make_unique<CredentialQueue>(m_deps.credentials);
    m_store.useQueue(*m_keyQueue);
    m_deps.credentials->watchOpening(this, [self = QPointer<BackendRegistry>(this)] {
        if (self)
            self->keyringMayHaveOpened();
    });

    m_connections = makeConnections(m_deps);
    if (!m_connections)
        throw std::invalid_argument("BackendRegistry got no connection supervisor");
    m_connections->attach(this);

    // Direct bots first, so their unparsed records are kept for the next direct save.
    const BackendStore::DirectConfigurations direct = m_store.loadDirectConfigurations();
    QList<BackendConfiguration> configurations = m_store.loadManagedConfigurations();
    configurations.append(direct.configurations);
    assignConfigurations(std::move(configurations));
    // A keyring that may wait is not read here: the secrets come with the bots' keys below.
    const bool keyringWaits = !m_deps.credentials->answersAtOnce();
    assignPairedComputers(
        m_store.loadPairedComputers(keyringWaits ? std::optional(QList<CredentialRead>()) : std::nullopt));

    dropUnusablePairedComputers();
    rebindComputerIdentities();

    recordPairedComputerGauge();
    recordConfigurationGauges();

    m_keysLostLastRun = m_store.loadUnsavedKeys();
    readKeysAtStart();
}

void BackendRegistry::readKeysAtStart()
{
    // Every bot's key, in one pass over the credential store. A keyring that
    // may wait (locked, its unlock prompt open) is read on the queue's thread:
    // the window shows at once, each bot waiting for its key says so, and the
    // bots are checked once the keys are in. From then on the registry answers
    // from memory.
    const QList<BackendConfiguration> bots = m_configurations;
    QList<BackendID> ids;
    QStringList keyAccounts;
    for (const BackendConfiguration &bot : bots) {
        ids.append(bot.id);
        keyAccounts.append(BackendID::credentialAccount(bot.id));
    }
    if (m_deps.credentials->answersAtOnce()) {
        keepReadKeys(ids, m_deps.credentials->readCredentials(keyAccounts));
        m_keysRead.resolve();
        return;
    }
    // The paired computers' secrets in the same pass.
    const QStringList secretAccounts = m_store.pairedComputerSecretAccounts();
    if (keyAccounts.isEmpty() && secretAccounts.isEmpty()) {
        m_keysRead.resolve();
        return;
    }
    for (const BackendID &id : std::as_const(ids))
        m_keysPending.insert(id);
    for (const BackendConfiguration &bot : bots)
        setStatus(initialStatus(bot), bot.id, StatusChangeReason::configurationChanged);
    const AsyncResult<QList<CredentialRead>> reads = m_keyQueue->readAll(keyAccounts + secretAccounts);
    m_keysLoad = startTask([reads, ids, secretAccounts, self = QPointer<BackendRegistry>(this)](CancellationToken) -> QCoro::Task<> {
        QCoro::Task<QList<CredentialRead>> settling = settledReads(reads, ids.size() + secretAccounts.size());
        const QList<CredentialRead> all = co_await std::move(settling);
        if (!self)
            co_return;
        self->keepReadKeys(ids, all.mid(0, ids.size()));
        self->keepReadSecrets(secretAccounts, all.mid(ids.size()));
        self->m_keysRead.resolve();
        // The direct bots that waited were not checked: check them now.
        QList<BackendID> waited;
        for (const BackendID &id : ids) {
            if (const auto bot = self->configuration(id); bot && bot->isDirect())
                waited.append(id);
        }
        if (!waited.isEmpty())
            co_await self->m_connections->checkNow(std::move(waited));
    });
}

QCoro::Task<QList<CredentialRead>> BackendRegistry::settledReads(AsyncResult<QList<CredentialRead>> reads,
                                                                 qsizetype count)
{
    QList<CredentialRead> all;
    try {
        all = co_await reads;
    } catch (...) {
        // Every key not read counts as unreadable.
        setAside(lcBackends(), "Reading the bots' keys");
    }
    all.resize(count, CredentialRead::unreadable());
    co_return all;
}

void BackendRegistry::keepReadSecrets(const QStringList &accounts, const QList<CredentialRead> &reads)
{
    // Computers paired or forgotten meanwhile wrote their list anew: their secrets are asked for again then.
    if (!accounts.isEmpty() && m_store.pairedComputerSecretAccounts() == accounts)
        keepReadSecrets(m_store.loadPairedComputers(reads));
}

void BackendRegistry::keepReadSecrets(const QList<PairedComputer> &loaded)
{
    QList<PairedComputer> computers = m_pairedComputers;
    QStringList gained;
    for (PairedComputer &computer : computers) {
        if (!computer.secret.isEmpty())
            continue;
        for (const PairedComputer &read : loaded) {
            if (read.id == computer.id && !read.secret.isEmpty()) {
                computer.secret = read.secret;
                gained.append(computer.id);
            }
        }
    }
    if (gained.isEmpty())
        return;
    assignPairedComputers(std::move(computers));
    for (const QString &computerID : std::as_const(gained))
        m_connections->reconnect(computerID);
}

void BackendRegistry::keepReadKeys(const QList<BackendID> &ids, const QList<CredentialRead> &reads)
{
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const BackendID &id = ids.at(i);
        const bool waited = m_keysPending.remove(id);
        // A key written meanwhile is newer than what the keyring held.
        if (!m_apiKeys.contains(id))
            m_apiKeys.insert(id, reads.value(i, CredentialRead::unreadable()));
        const std::optional<BackendConfiguration> bot = configuration(id);
        if (!bot)
            continue;
        // Only the status that told of the wait is replaced: a check may have answered meanwhile.
        const bool toldWaiting = waited && status(id) == BackendConnectionStatus::offline(registryText::waitingForKeyring);
        if (toldWaiting || !m_statuses.contains(id))
            setStatus(initialStatus(*bot), id, StatusChangeReason::configurationChanged);
    }
}

BackendRegistry::~BackendRegistry()
{
    if (m_keysLoad)
        m_keysLoad->cancel();
    if (m_keysReread)
        m_keysReread->cancel();
    for (const TaskHandle<> &retry : std::as_const(m_keyRetries))
        retry.cancel();
    // Whoever still waits for the start-up keys stops waiting.
    (void)m_keysRead.fail(std::make_exception_ptr(CancellationError()));
    // Watchers would otherwise wait on their streams for good.
    for (const TaskHandle<> &watcher : std::as_const(m_capabilityWatchers))
        watcher.cancel();
    m_backendChanges.finish();
}

std::unique_ptr<BackendRegistry> BackendRegistry::testRegistry(const QList<std::shared_ptr<AgentBackend>> &backends,
                                                               const QString &computerID, RegistryDependencies base,
                                                               ConnectionSupervisorFactory makeConnections)
{
    // A test host must never reach the user's keyring or stored settings: its
    // credentials live in memory and its defaults in a fresh suite that is
    // never written anywhere. Nothing falls back to the standard ones.
    base.monitorsNetwork = false;
    base.credentials = std::make_shared<InMemoryCredentialStore>();
    std::unique_ptr<UserDefaults> suite = UserDefaults::inMemory();
    UserDefaults &defaults = *suite;
    std::unique_ptr<BackendRegistry> registry(
        new BackendRegistry(std::move(base), std::move(suite), defaults, std::move(makeConnections), {}, nullptr));

    for (const std::shared_ptr<AgentBackend> &backend : backends) {
        const BackendID id = backend->id();
        const BackendDescriptor descriptor = backend->descriptor();
        QList<BackendConfiguration> configurations = registry->m_configurations;
        configurations.append(BackendConfiguration::managed(id, descriptor.kind, descriptor.name, QStringLiteral("test"),
                                                            descriptor.strengths, computerID, id.rawValue));
        registry->assignConfigurations(std::move(configurations));
        registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("Test")), id, StatusChangeReason::liveTraffic);
        AgentRuntime &runtime = registry->m_runtime[id];
        runtime.instance = backend;
        if (!runtime.instanceGeneration)
            runtime.instanceGeneration = QUuid::createUuid();
        registry->startCapabilityWatcher(backend, id);
    }
    return registry;
}

bool BackendRegistry::isConnectionFailure(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError &) {
        return true;
    } catch (const BackendError &backendError) {
        return backendError.kind() == BackendError::Kind::unreachable;
    } catch (const ResponsesTransportError &transportError) {
        return transportError.code() == QStringLiteral("nemba:agent_unreachable");
    } catch (const HTTPError &httpError) {
        // A proxy answering for a server behind it that does not.
        return httpError.isUnanswered();
    } catch (...) {
        return false;
    }
}

void BackendRegistry::setReconcilingConnections(bool reconciling)
{
    if (m_isReconcilingConnections == reconciling)
        return;
    m_isReconcilingConnections = reconciling;
    Q_EMIT isReconcilingConnectionsChanged();
}

void BackendRegistry::setCapabilities(const BackendID &id, const BackendCapabilities &capabilities)
{
    m_capabilities.insert(id, capabilities);
    Q_EMIT capabilitiesChanged();
}

void BackendRegistry::removeCapabilities(const BackendID &id)
{
    if (m_capabilities.remove(id))
        Q_EMIT capabilitiesChanged();
}

void BackendRegistry::assignConfigurations(QList<BackendConfiguration> configurations)
{
    m_configurations = std::move(configurations);
    Q_EMIT configurationsChanged();
}

void BackendRegistry::assignPairedComputers(QList<PairedComputer> computers)
{
    m_pairedComputers = std::move(computers);
    Q_EMIT pairedComputersChanged();
}

void BackendRegistry::recordGauge(const QString &name, double value, const QMap<QString, QString> &attributes) const
{
    if (m_recordGauge)
        m_recordGauge(name, value, attributes);
}

void BackendRegistry::recordPairedComputerGauge()
{
    recordGauge(QStringLiteral("config.paired_computers"), double(m_pairedComputers.size()));
}

void BackendRegistry::recordConfigurationGauges()
{
    qsizetype managed = 0;
    QHash<BackendKind, qsizetype> kinds;
    for (const BackendConfiguration &configuration : std::as_const(m_configurations)) {
        if (configuration.isManaged())
            ++managed;
        ++kinds[configuration.kind];
    }
    recordGauge(QStringLiteral("config.managed_agents"), double(managed));
    recordGauge(QStringLiteral("config.direct_agents"), double(m_configurations.size() - managed));
    for (const BackendKind &kind : BackendKind::known()) {
        recordGauge(QStringLiteral("config.backend_kinds"), double(kinds.value(kind)),
                    {{QStringLiteral("kind"), kind.rawValue}});
    }
}

std::optional<QString> BackendRegistry::nodeID(const QString &ticket) const
{
    return m_deps.computerTransport->nodeID(ticket);
}

} // namespace nemba
