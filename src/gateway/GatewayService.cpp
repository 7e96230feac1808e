/*
 * Brings the gateway up, keeps it up and takes it down, and holds the texts and values the user
 * interface reads. The constructor starts the first load of the paired devices; start() launches
 * one accept task, in which startServing() waits for that load, retries it when it failed and only
 * then enters the accept loop. A wake or a changed network goes through requestRecovery() to
 * recover(), which cancels the accept task, stops the run and calls start() again. A mere address
 * change keeps the run and renews only the ticket and the announcement. Code that resumes after an
 * await tests a QPointer before it touches the service again, since the service may have been
 * destroyed meanwhile.
 */
#include "GatewayService.h"

#include "GatewayLog.h"

#include "ComputerName.h"
#include "Endpoint.h"
#include "PairingCode.h"
#include "ScopedResponsesTransport.h"
#include "SystemClock.h"

#include "foundation/system/Crypto.h"

#include <QDateTime>
#include <QThreadPool>

namespace nemba {

namespace {

// The active warnings sit in a QSet, which has no fixed order, so warningMessages() walks this
// list to get a steady one. A warning missing here would stay out of the messages even while it is
// active.
const QList<GatewayService::Warning> allWarnings{
    GatewayService::Warning::rosterUnavailable,       GatewayService::Warning::rosterUnreadable,
    GatewayService::Warning::migrationNotPersisted,   GatewayService::Warning::approvalNotPersisted,
    GatewayService::Warning::removalNotPersisted,     GatewayService::Warning::deviceMetadataNotPersisted,
    GatewayService::Warning::pushRegistrationNotPersisted,
};

} // namespace

QString GatewayService::warningText(Warning warning)
{
    // There is no default label: each case returns its text except the last, which breaks out to
    // the return after the switch, so every path through the function yields a value.
    switch (warning) {
    case Warning::rosterUnavailable:
        return QStringLiteral("This computer's saved pairings are unavailable. Nemba will not accept new pairings "
                              "until it can read them.");
    case Warning::rosterUnreadable:
        return QStringLiteral("This computer's saved pairing couldn't be read, so it's been reset. Scan its pairing "
                              "code again to reconnect your phone.");
    case Warning::migrationNotPersisted:
        return QStringLiteral("This computer's paired devices couldn't be saved, so you may need to pair again after "
                              "restarting Nemba.");
    case Warning::approvalNotPersisted:
        return QStringLiteral("This device couldn't be saved as paired, so you may need to pair it again after "
                              "restarting Nemba.");
    case Warning::removalNotPersisted:
        return QStringLiteral("The removed device couldn't be cleared from this computer's saved pairings, so it may "
                              "come back after restarting Nemba.");
    case Warning::deviceMetadataNotPersisted:
        return QStringLiteral("This device's name couldn't be saved, so it may be missing after restarting Nemba.");
    case Warning::pushRegistrationNotPersisted:
        break;
    }
    return QStringLiteral("This device's push notification settings couldn't be saved, so notifications may not work "
                          "until you pair again.");
}

QString GatewayService::unreadablePairingsText()
{
    return QStringLiteral("Nemba could not read this computer's saved pairings.");
}

QString GatewayService::bindFailedText()
{
    return QStringLiteral("Couldn't start this computer's connection, so your phone can't reach it yet — Nemba keeps "
                          "trying, and connects on its own once the network is back.");
}

QString GatewayService::acceptEndedText()
{
    return QStringLiteral("This computer stopped accepting connections, so Nemba is starting it again — your phone "
                          "reconnects by itself once it's back.");
}

// The roster and the clock are dereferenced in this constructor, so neither may be null. Other
// sources left empty get the system's or the live implementation; the tuning, the gauge and the
// node tagger may stay empty. Each initializer reads only deps, so the order in which the members
// are declared does not matter to them.
GatewayService::GatewayService(Dependencies deps, QObject *parent)
    : GatewayServicing(parent)
    , m_roster(*deps.roster)
    , m_inbox(deps.inboxFolder)
    , m_deadlineClock(deps.deadlineClock ? std::move(deps.deadlineClock) : std::make_shared<SystemClock>())
    , m_computerNameSource(deps.computerName ? std::move(deps.computerName)
                                             : ComputerNameSource([] { return configuredComputerName(); }))
    , m_tuneEndpoint(std::move(deps.tuneEndpoint))
    , m_recordGauge(std::move(deps.recordGauge))
    , m_tagNode(std::move(deps.tagNode))
    , m_storage(std::make_unique<PairingStorageQueue>(std::move(deps.storage)))
    , m_pushRegistrar(deps.pushRegistrar ? std::move(deps.pushRegistrar)
                                         : std::shared_ptr<PushRelayRegistering>(std::make_shared<LivePushRelayRegistering>()))
    , m_wallClock(deps.wallClock ? std::move(deps.wallClock)
                                 : std::function<QDateTime()>([] { return QDateTime::currentDateTimeUtc(); }))
{
    setPairingSecret(makeRandomSecret());

    m_responses = std::make_unique<NembaResponsesService>(m_inbox, std::move(deps.buildBackend), *deps.clock);
    // The hooks and tasks below can run after the service is destroyed. They hold this QPointer,
    // which turns null then, where a bare this would dangle.
    QPointer<GatewayService> weak(this);
    m_responses->turnCompletionHook()->install([weak](TurnCompletionEvent event) -> QCoro::Task<> {
        if (weak)
            co_await weak->pushTurnCompletion(std::move(event));
    });

    // The first load runs on the storage thread, so a keyring that waits for
    // an unlock never holds up the first frame; start() waits for it.
    auto load = [weak](CancellationToken) -> QCoro::Task<> {
        if (!weak)
            co_return;
        const bool available = co_await weak->loadPairings();
        // Stored inside the task, before it finishes, so whoever awaits m_initialLoad finds the
        // flag already up to date.
        if (weak)
            weak->m_rosterAvailable = available;
    };
    m_initialLoad = startTask(std::move(load));

    (void)m_storage->run([](GatewayPairingStorage &storage) { storage.removeLegacyPairingSecret(); });

    auto monitor = deps.pathMonitor ? std::move(deps.pathMonitor) : NetworkPathWatcher::systemMonitor();
    m_watcher = std::make_unique<NetworkPathWatcher>(
        pathSettleDelay, *deps.clock,
        [weak](const NetworkPathChange &change) {
            if (weak)
                weak->handlePathChange(change);
        },
        std::move(monitor));
    // Only created here. startServing() starts it, once the paired devices could be read.
    m_addressWatcher = deps.addressWatcher ? deps.addressWatcher() : std::make_unique<NetlinkAddressWatcher>();
    m_announcer = deps.announcer ? std::move(deps.announcer) : std::make_shared<AvahiGatewayAnnouncer>();

    // Comes last because a roster change retires back ends through m_responses, which has to exist
    // by then.
    observeRoster();
}

GatewayService::~GatewayService()
{
    if (m_acceptTask)
        m_acceptTask->cancel();
    // A run still present here has not been handed to stopRun(), which empties m_run before it
    // waits.
    if (m_run) {
        // The run outlives the service until its endpoint is closed.
        auto stopping = [run = m_run](CancellationToken) -> QCoro::Task<> {
            const QString reason = QStringLiteral("quitting");
            co_await run->stop(reason);
        };
        (void)startTask(std::move(stopping));
    }
}

// --- State and warnings ------------------------------------------------------

void GatewayService::setState(State state, const QString &text)
{
    // Listeners hear of a state only when it or its text differs. Running with a new pairing code
    // is a change; running with the same code is not.
    if (m_state == state && m_stateText == text)
        return;
    m_state = state;
    m_stateText = text;
    notify();
}

void GatewayService::setPairingSecret(QByteArray secret)
{
    // The pairing code shows the secret in Base64: no log line may carry it.
    LogScrubber::noteSecret(QString::fromLatin1(secret.toBase64()));
    // The secret is noted with the scrubber before it is stored and announced, so a listener that
    // logs the new code in answer to changed() is already covered.
    m_pairingSecret = std::move(secret);
    notify();
}

void GatewayService::clearWarnings()
{
    if (m_activeWarnings.isEmpty())
        return;
    m_activeWarnings.clear();
    notify();
}

void GatewayService::addWarning(Warning warning)
{
    m_activeWarnings.insert(warning);
    notify();
}

QStringList GatewayService::warningMessages() const
{
    QStringList texts;
    for (const Warning warning : allWarnings) {
        // Compares texts as well as cases, so two warnings that shared one wording would appear as
        // a single message.
        if (m_activeWarnings.contains(warning) && !texts.contains(warningText(warning)))
            texts.append(warningText(warning));
    }
    return texts;
}

bool GatewayService::hasConnectedDevice() const
{
    if (!m_run)
        return false;
    // Only paired devices with an admitted connection count. A device still waiting for approval
    // does not, even while its connection is live.
    return std::any_of(m_pairedPhones.cbegin(), m_pairedPhones.cend(),
                       [&](const PairedPhone &phone) { return m_run->isConnected(phone.id); });
}

void GatewayService::reportPairedDeviceCount()
{
    if (m_recordGauge)
        m_recordGauge(QStringLiteral("config.paired_phones"), double(m_pairedPhones.size()),
                      {{QStringLiteral("role"), QStringLiteral("mac_gateway")}});
}

QString GatewayService::pairingCodeText() const
{
    // m_computerName is an optional inside an optional. Whether the outer or the inner one is
    // empty, the code is built without a name.
    return pairingCode(m_ticketDescription, m_pairingSecret, m_computerName ? *m_computerName : std::nullopt);
}

// --- The Responses service ----------------------------------------------------

std::shared_ptr<ResponsesTransportHandle> GatewayService::localResponsesTransport(const QString &agentID)
{
    return std::make_shared<ScopedResponsesTransport>(m_responses.get(), agentID, QStringLiteral("local"));
}

void GatewayService::setBackendChangeHook(BackendChangeHook hook)
{
    m_responses->backendChangeHook()->install([hook = std::move(hook)](QString agentID) -> QCoro::Task<> {
        if (hook)
            hook(agentID);
        // The hook is called synchronously and nothing is awaited, so this statement is what makes
        // the lambda a coroutine, as its return type requires.
        co_return;
    });
}

void GatewayService::observeRoster()
{
    // Fingerprints are kept beside the agents to catch changes that comparing two ManifestAgent
    // values does not show.
    const auto fingerprints = [this](const QList<ManifestAgent> &agents) {
        QHash<QString, QString> prints;
        for (const ManifestAgent &agent : agents)
            prints.insert(agent.id, m_roster.buildFingerprint(agent.id));
        return prints;
    };
    m_rosterBaseline = m_roster.agents();
    m_rosterFingerprints = fingerprints(m_rosterBaseline);
    // With a baseline of A and B and a new roster of a changed A and a new C, A and B are retired:
    // A differs and B is gone. C is left alone, because only agents of the old baseline are
    // examined.
    connect(&m_roster, &AgentRoster::agentsChanged, this, [this, fingerprints] {
        const QList<ManifestAgent> current = m_roster.agents();
        const QHash<QString, QString> prints = fingerprints(current);
        QStringList retired;
        // Any change of what the back end was built from retires it: an
        // address, an agent id, a runtime or a secret as much as a name.
        for (const ManifestAgent &before : std::as_const(m_rosterBaseline)) {
            const auto now = std::find_if(current.cbegin(), current.cend(),
                                          [&](const ManifestAgent &agent) { return agent.id == before.id; });
            // The test for a missing agent must stay first, since the next one dereferences the
            // iterator.
            const bool changed = now == current.cend() || *now != before
                || prints.value(before.id) != m_rosterFingerprints.value(before.id);
            if (changed && !retired.contains(before.id))
                retired.append(before.id);
        }
        // The baseline moves on before the early return, so the next signal is compared with this
        // roster and not with an older one.
        m_rosterBaseline = current;
        m_rosterFingerprints = prints;
        if (retired.isEmpty())
            return;
        auto retire = [responses = QPointer<NembaResponsesService>(m_responses.get()),
                       retired](CancellationToken) -> QCoro::Task<> {
            if (responses)
                co_await responses->retireBackends(retired);
        };
        (void)startTask(std::move(retire));
    });
}

// --- Loading the paired devices ----------------------------------------------

void GatewayService::applyLoad(const PairingLoad &load, bool &available)
{
    // The list is replaced whatever the outcome, even when the storage was unavailable; the
    // outcome decides only the warning and the availability.
    m_pairedPhones = load.phones;
    notify();
    reportPairedDeviceCount();
    // Has to precede the switch, or the warning set there would be wiped at once. It also drops
    // warnings left by earlier failed saves.
    clearWarnings();
    available = true;
    switch (load.outcome) {
    case PairingLoadOutcome::loaded:
        break;
    // Availability stays true here, so serving goes on with the list as loaded, and the user is
    // told to pair again. Only the unavailable outcome blocks the start.
    case PairingLoadOutcome::unreadable:
        addWarning(Warning::rosterUnreadable);
        break;
    case PairingLoadOutcome::migrationNotPersisted:
        addWarning(Warning::migrationNotPersisted);
        break;
    case PairingLoadOutcome::unavailable:
        addWarning(Warning::rosterUnavailable);
        available = false;
        break;
    }
}

QCoro::Task<bool> GatewayService::loadPairings()
{
    QPointer<GatewayService> self(this);
    PairingLoad load;
    try {
        load = co_await m_storage->run([](GatewayPairingStorage &storage) { return storage.loadPhones(); });
    } catch (const std::exception &) {
        // A storage call that throws is handled like a load with default values, so applyLoad()
        // still runs and the exception does not reach the caller.
        load = PairingLoad{};
    }
    if (!self)
        co_return false;
    bool available = false;
    applyLoad(load, available);
    co_return available;
}

QCoro::Task<> GatewayService::initialLoad() const
{
    if (m_initialLoad)
        co_await m_initialLoad->result();
}

// --- Start, stop and recovery ------------------------------------------------

void GatewayService::start()
{
    // Idle and failed pass this check, so calling start() after a failed load tries the load
    // again.
    if (m_state == State::starting || m_state == State::running)
        return;
    // A loop still waiting out its back-off gives way: one accept loop at a time.
    if (m_acceptTask)
        m_acceptTask->cancel();
    // Set before the task starts: a second start() then returns at the check above, and a state
    // the task sets itself is not overwritten with starting.
    setState(State::starting);
    QPointer<GatewayService> weak(this);
    auto serving = [weak](CancellationToken token) -> QCoro::Task<> {
        if (weak)
            co_await weak->startServing(token);
    };
    m_acceptTask = startTask(std::move(serving));
}

QCoro::Task<> GatewayService::startServing(CancellationToken token)
{
    QPointer<GatewayService> self(this);
    if (m_initialLoad && !m_initialLoad->isFinished())
        co_await m_initialLoad->result();
    if (!self || token.isCancelled())
        co_return;
    // Reached with false when the first load failed or an earlier start gave up, so each new start
    // reads the storage once more.
    if (!m_rosterAvailable) {
        const bool available = co_await loadPairings();
        if (!self || token.isCancelled())
            co_return;
        m_rosterAvailable = available;
    }
    if (!m_rosterAvailable) {
        // Nothing is bound while the saved devices cannot be read, so no new
        // pairing can overwrite them.
        setState(State::failed, unreadablePairingsText());
        // recover() leaves this flag set when it calls start(). If it stayed set on this path,
        // requestRecovery() would return at its first check from now on.
        m_recovering = false;
        co_return;
    }
    m_watcher->start();
    // startServing() runs again after each recovery, while the address watcher must be started
    // once; the flag ensures that.
    if (!m_watchingAddresses && m_addressWatcher) {
        m_watchingAddresses = true;
        m_addressWatcher->start([weak = QPointer<GatewayService>(this)] {
            if (weak)
                weak->handleAddressChange();
        });
    }
    if (!m_hasSweptInbox) {
        m_hasSweptInbox = true;
        // The sweep touches files, so it runs on a pool thread, off the main one. It works on its
        // own copy of the inbox and does not depend on the service staying alive.
        QThreadPool::globalInstance()->start(
            [inbox = m_inbox] { inbox.sweep(QDateTime::currentDateTimeUtc(), inboxByteCap); });
    }
    co_await acceptLoop(token);
}

void GatewayService::requestRecovery()
{
    if (m_recovering)
        return;
    // Set before the task is started, so a wake and a path change arriving close together lead to
    // one recovery.
    m_recovering = true;
    QPointer<GatewayService> weak(this);
    auto recovery = [weak](CancellationToken) -> QCoro::Task<> {
        if (weak)
            co_await weak->recover();
    };
    (void)startTask(std::move(recovery));
}

QCoro::Task<> GatewayService::recover()
{
    QPointer<GatewayService> self(this);
    logInfo(QStringLiteral("recovering the gateway"), lcGateway());
    // The accept task is cancelled before the run is stopped, so the old loop is told to end
    // before its endpoint closes under it.
    if (m_acceptTask) {
        m_acceptTask->cancel();
        m_acceptTask.reset();
    }
    const QString reason = QStringLiteral("recovering");
    co_await stopRun(reason);
    if (!self)
        co_return;
    m_attempts = 0;
    // start() returns at once while the state is starting or running, so the state must go back to
    // idle first.
    setState(State::idle);
    start();
}

QCoro::Task<> GatewayService::stopRun(QString reason)
{
    if (!m_run)
        co_return;
    // m_run is emptied before the wait, so a second call returns at once and no one picks up a run
    // that is closing. The local pointer keeps the run alive until stop() ends, and no member is
    // touched after that.
    const auto old = std::exchange(m_run, nullptr);
    notify();
    co_await old->stop(reason);
}

void GatewayService::handlePathChange(const NetworkPathChange &change)
{
    if (change.kind() == NetworkPathChange::Kind::changed) {
        requestRecovery();
        return;
    }
    if (!m_run)
        return;
    // The path is gone but not replaced, so the run and its endpoint stay; only the connections
    // are closed and their entries forgotten.
    const int dropped = m_run->closeAllConnections(QStringLiteral("network lost"), true);
    if (dropped > 0)
        logInfo(QStringLiteral("network path lost; dropping %1 live connection(s)").arg(dropped), lcGateway());
}

void GatewayService::handleAddressChange()
{
    const std::shared_ptr<ovri::Endpoint> endpoint = m_run ? m_run->endpoint() : nullptr;
    if (!endpoint || m_state != State::running)
        return;
    QString ticket;
    try {
        ticket = shownTicket(*endpoint);
    } catch (const std::exception &error) {
        // The ticket shown before stays in place when a new one cannot be made.
        logWarning(QStringLiteral("could not refresh the ticket: ") + QString::fromUtf8(error.what()), lcGateway());
        return;
    }
    // Announced again: the records name the addresses the computer has now.
    if (m_servingPort != 0)
        m_announcer->announce(endpoint->id().toString(), m_servingPort);
    // An unchanged ticket ends the work here, after the announcement has already been repeated.
    if (ticket == m_ticketDescription)
        return;
    // Must be stored before pairingCodeText() is called below, which builds the code from this
    // member.
    m_ticketDescription = ticket;
    logInfo(QStringLiteral("this computer's addresses changed; the pairing code names the new ones"), lcGateway());
    setState(State::running, pairingCodeText());
}

} // namespace nemba
