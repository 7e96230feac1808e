/*
 * Keeps the latest scan of the local OpenClaw gateway, offers those of its agents that are not yet
 * bots, and adds chosen ones to the roster. A scan runs off the calling thread and is shared by
 * callers that overlap; its result, together with a token recovered from the keyring or written
 * earlier, decides what the gateway's state looks like to the sheet. Setting up first writes a
 * token and restarts the gateway if it has none, then checks the connection for each agent before
 * saving it, and ends with a new scan. Progress is kept in a run that is republished after each
 * step. The model may be destroyed while a coroutine waits, so its members are touched again only
 * after the guarded pointer has been checked.
 */
#include "OpenClawDiscoveryModel.h"

#include "GatewayAgentRoster.h"
#include "OpenClawConnectionChecking.h"
#include "SettingsLog.h"

#include "BackendKind.h"
#include "CredentialStore.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Crypto.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"
#include "foundation/text/Text.h"

#include <QPointer>
#include <QUuid>

namespace nemba {

namespace {

const QString writeTokenStage = QStringLiteral("writeToken");
const QString restartStage = QStringLiteral("restartGateway");
const QString connectStage = QStringLiteral("connect");

using Kind = GatewaySetupStageStatus::Kind;

// Outside any coroutine: GCC 12 destroys a closure's copies twice when the
// closure is made inside one. The tasks hold their own copies, never the model.
TaskHandle<OpenClawScan> startScan(const OpenClawScanner &scanner)
{
    return startTask([scanner](CancellationToken) {
        return runDetached<OpenClawScan>([scanner] { return scanner.scan(); });
    });
}

// The store is captured by reference and must outlive the read, which goes on even if the model
// that asked for it is destroyed.
QCoro::Task<QString> readKey(CredentialStore &credentials, QString account)
{
    return runDetached<QString>([&credentials, account] { return credentials.read(account); });
}

// Each command only after the one before it succeeded.
QCoro::Task<bool> runInTurn(std::shared_ptr<const OpenClawCommandRunning> command, QList<QStringList> commands)
{
    return runDetached<bool>([command, commands] {
        for (const QStringList &arguments : commands) {
            // Success means that a value came back; empty output is success as well. The commands
            // after a failed one are not run.
            if (!command->run(arguments))
                return false;
        }
        return true;
    });
}

} // namespace

// Derives the connect stage's outcome from the number of failures. With 3 given, 0 failures is
// done, 1 is partial with "1 of 3 could not be added", and 3 is failed with the first issue as its
// text.
void finishOpenClawConnect(SetupRun &run, qsizetype given)
{
    const qsizetype failed = run.failures.size();
    // Tested before the zero case, so that 0 failures out of 0 given ends as failed instead of
    // done.
    if (failed >= given) {
        const QStringList lines = run.issues();
        run.setStatus({Kind::failed, lines.isEmpty() ? QStringLiteral("Nothing to add.") : lines.first()}, connectStage);
    } else if (failed == 0) {
        run.setStatus({Kind::done, std::nullopt}, connectStage);
    } else {
        run.setStatus({Kind::partial, QString::number(failed) + QStringLiteral(" of ") + QString::number(given)
                                          + QStringLiteral(" could not be added")},
                      connectStage);
    }
}

// This text is how a bot added here is recognised in later scans, so changing its form would offer
// agents again that are already bots. Agent "main" without a profile gives
// "openclaw-local-default-main".
QString openClawLocalNamespace(const OpenClawCandidate &agent)
{
    return QStringLiteral("openclaw-local-") + agent.profile.value_or(QStringLiteral("default")) + QLatin1Char('-')
           + agent.id;
}

QString normalizedOpenClawEndpoint(const QString &endpoint)
{
    QString normalized = endpoint.trimmed().toLower();
    while (normalized.endsWith(QLatin1Char('/')))
        normalized.chop(1);
    if (normalized.startsWith(QLatin1String("https://")))
        normalized.replace(0, 8, QStringLiteral("wss://"));
    else if (normalized.startsWith(QLatin1String("http://")))
        normalized.replace(0, 7, QStringLiteral("ws://"));
    return normalized;
}

QString makeOpenClawGatewayToken()
{
    // 32 bytes make 43 characters once the single padding sign is dropped. The URL alphabet uses
    // "-" and "_" in place of "+" and "/".
    const QByteArray bytes = crypto::randomBytes(32);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

OpenClawDiscoveryModel::OpenClawDiscoveryModel(GatewayAgentRoster &roster, OpenClawScanner scanner,
                                               OpenClawConnectionChecking &checker, Clock &clock, Timings timings,
                                               QObject *parent)
    : OpenClawDiscovering(parent)
    , m_roster(roster)
    , m_scanner(std::move(scanner))
    , m_checker(checker)
    , m_clock(clock)
    , m_timings(timings)
{
}

// Decides whether a saved bot already stands for a scanned agent. The endpoint must be normalized
// by the caller; only the saved address is normalized here.
bool OpenClawDiscoveryModel::isSameAgent(const GatewayAgent &saved, const OpenClawCandidate &agent,
                                         const std::optional<QString> &endpoint)
{
    static const QString localPrefix = QStringLiteral("openclaw-local-");
    // The namespace alone is enough, so a bot added by this model is still recognised when the
    // gateway's address has changed or no gateway was found.
    if (saved.memoryNamespace == openClawLocalNamespace(agent))
        return true;
    // A bot with the local prefix that failed the test above belongs to another profile or agent,
    // so a matching address must not make it count as this one. The address is compared only for
    // openclaw bots whose namespace came from elsewhere.
    if (!endpoint || saved.kind != QLatin1String("openclaw") || saved.memoryNamespace.startsWith(localPrefix))
        return false;
    if (normalizedOpenClawEndpoint(saved.url) != *endpoint)
        return false;
    return saved.vendorAgentID == agent.id;
}

GatewayAgent OpenClawDiscoveryModel::agentFor(const OpenClawCandidate &agent, const QString &endpoint)
{
    const QString kindName = BackendKind::openclaw().displayName();
    GatewayAgent saved;
    // The id is new on each call, so calling this twice for one agent gives two different bots
    // with the same namespace.
    saved.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    saved.kind = QStringLiteral("openclaw");
    const QString trimmed = agent.name.trimmed();
    // The main agent, and one whose name is blank, take the display name of the kind.
    saved.name = agent.id == QLatin1String("main") || trimmed.isEmpty() ? kindName : capitalizedWords(trimmed);
    saved.url = endpoint;
    saved.memoryNamespace = openClawLocalNamespace(agent);
    saved.vendorAgentID = agent.id;
    return saved;
}

QList<OpenClawCandidate> OpenClawDiscoveryModel::candidates() const
{
    if (!m_scan)
        return {};
    // Without a gateway there is no address to compare, and bots are then matched by namespace
    // alone.
    const std::optional<QString> endpoint =
        m_scan->gateway ? std::optional(normalizedOpenClawEndpoint(m_scan->gateway->endpoint)) : std::nullopt;
    // The roster is read on each call, so an agent disappears from the result as soon as its bot
    // is saved, before the next scan.
    const QList<GatewayAgent> saved = m_roster.agents();
    QList<OpenClawCandidate> result;
    for (const OpenClawCandidate &agent : m_scan->agents) {
        const bool isBot = std::any_of(saved.cbegin(), saved.cend(),
                                       [&](const GatewayAgent &bot) { return isSameAgent(bot, agent, endpoint); });
        if (!isBot)
            result.append(agent);
    }
    return result;
}

std::optional<OpenClawGateway> OpenClawDiscoveryModel::currentGateway() const
{
    if (!m_scan || !m_scan->gateway)
        return std::nullopt;
    OpenClawGateway gateway = *m_scan->gateway;
    // A recovered token lifts only the unreadable state. A gateway that needs a token or is not
    // ours keeps its readiness, and the stored scan stays as it was because the change is made on
    // a copy.
    if (gateway.readiness == OpenClawGateway::Readiness::unreadableToken && m_recovered) {
        gateway.token = *m_recovered;
        gateway.readiness = OpenClawGateway::Readiness::ready;
    }
    return gateway;
}

std::optional<QString> OpenClawDiscoveryModel::unavailableReason() const
{
    if (!m_scan)
        return std::nullopt;
    const std::optional<OpenClawGateway> gateway = currentGateway();
    // No gateway is worth a reason only if OpenClaw is installed; without an installation there is
    // nothing to explain.
    if (!gateway)
        return m_scan->isInstalled ? std::optional(unreadableGateway) : std::nullopt;
    switch (gateway->readiness) {
    case OpenClawGateway::Readiness::ready:
    case OpenClawGateway::Readiness::needsToken:
        return std::nullopt;
    case OpenClawGateway::Readiness::unreadableToken:
        return unreadableToken;
    case OpenClawGateway::Readiness::notOurs:
        return gateway->notOursReason;
    }
    return std::nullopt;
}

std::optional<OpenClawCandidate> OpenClawDiscoveryModel::scannedAgent(const QString &id) const
{
    if (m_scan) {
        for (const OpenClawCandidate &agent : m_scan->agents) {
            if (agent.id == id)
                return agent;
        }
    }
    return std::nullopt;
}

std::optional<QString> OpenClawDiscoveryModel::recoverySource(const OpenClawScan &scan) const
{
    if (!scan.gateway)
        return std::nullopt;
    const QString endpoint = normalizedOpenClawEndpoint(scan.gateway->endpoint);
    // Roster order decides which bot is asked. If that bot's key turns out blank, the scan does
    // not go on to another one.
    for (const GatewayAgent &saved : m_roster.agents()) {
        // Only the first bot of this gateway is asked.
        if (saved.kind == QLatin1String("openclaw") && normalizedOpenClawEndpoint(saved.url) == endpoint)
            return saved.id;
    }
    return std::nullopt;
}

QCoro::Task<> OpenClawDiscoveryModel::scan(bool quietly, CancellationToken token)
{
    const QPointer<OpenClawDiscoveryModel> self(this);
    if (!quietly) {
        ++m_manualScans;
        setScanning(true);
    }
    // A caller that finds a scan under way waits for that one; the generation counts only newly
    // started scans.
    if (!m_scanTask) {
        m_scanTask = startScan(m_scanner);
        ++m_scanGeneration;
    }
    const TaskHandle<OpenClawScan> task = *m_scanTask;
    // Remembered so that a late caller can tell its scan from a newer one. Say two callers wait on
    // generation 4: the first back clears the task, a third then starts generation 5, and the
    // second sees a task but 5 is not 4, so it leaves that task alone.
    const int generation = m_scanGeneration;
    const OpenClawScan found = co_await task.result();
    if (!self)
        co_return;
    // The first caller back takes the result; the others publish nothing.
    // Declared out here: GCC 12 mishandles a coroutine's locals scoped inside a branch.
    std::optional<QString> recovered = m_writtenToken;
    std::optional<QString> source;
    QString account;
    QString key;
    if (m_scanTask && m_scanGeneration == generation) {
        // Cleared before the keyring is read, because other waiting callers may resume during that
        // wait and would otherwise publish the same result again.
        m_scanTask.reset();
        // A cancelled quiet scan is discarded only if no visible scan is waiting; a visible caller
        // sharing it still needs the result, even when the quiet one comes back first.
        const bool dropped = quietly && token.isCancelled() && m_manualScans == 0;
        if (!dropped) {
            // A token written by this model takes precedence, and the keyring is then not asked at
            // all.
            source = m_writtenToken ? std::nullopt : recoverySource(found);
            if (source) {
                account = GatewayAgentRoster::keyAccount(*source);
                // The keyring may wait: off this thread.
                key = co_await readKey(m_roster.credentials(), account);
                // The model can also be destroyed during this second wait, so the check after the
                // scan does not cover it.
                if (!self)
                    co_return;
                if (!key.trimmed().isEmpty())
                    recovered = key;
            }
            // Scan and token are replaced together, with no wait between them, so listeners do not
            // see a new gateway paired with an old token.
            m_scan = found;
            m_recovered = recovered;
            Q_EMIT changed();
        }
    }
    // Visible scans are counted because they can overlap: with two running, the first to end
    // leaves the indicator on and the second turns it off.
    if (!quietly) {
        --m_manualScans;
        setScanning(m_manualScans > 0);
    }
}

QCoro::Task<> OpenClawDiscoveryModel::setUp(QStringList agentIDs, CancellationToken token)
{
    const std::optional<OpenClawGateway> current = currentGateway();
    // Checked before the first wait, so a second call during a setup returns without touching its
    // run.
    if (isSettingUp() || !current || agentIDs.isEmpty())
        co_return;
    const QPointer<OpenClawDiscoveryModel> self(this);
    setSettingUp(true);
    // A copy, since a scan finishing during one of the waits below may replace the stored one; the
    // whole setup keeps to a single endpoint.
    const OpenClawGateway gateway = *current;
    const bool needsToken = gateway.readiness == OpenClawGateway::Readiness::needsToken;
    // The sheet publishes a fresh run just before, so that its rows show at once.
    SetupRun progress = run() ? *run() : startingRun(agentIDs, needsToken);
    setRun(progress);

    // Declared out here: GCC 12 mishandles a coroutine's locals scoped inside a branch.
    QString gatewayToken = gateway.token;
    std::optional<QString> written;
    if (needsToken) {
        written = co_await writeTokenAndRestart(progress, gateway, token);
        if (!self)
            co_return;
        // The failing step has already published its reason, so all that is left is to release the
        // setting-up state. No agent is tried.
        if (!written) {
            setSettingUp(false);
            co_return;
        }
        gatewayToken = *written;
    }

    progress.setStatus({Kind::running, std::nullopt}, connectStage);
    setRun(progress);
    for (const QString &id : std::as_const(agentIDs)) {
        // Looked up afresh for each id, because a scan may have ended while the previous agent was
        // being checked.
        const std::optional<OpenClawCandidate> chosen = scannedAgent(id);
        // Gone from the gateway since it was chosen: neither added nor failed.
        if (!chosen)
            continue;
        // Marks the agent as being added for the length of its check; the removal below is reached
        // on success and failure alike.
        m_adding.insert(id);
        Q_EMIT changed();
        std::optional<QString> failure;
        QString endpoint = gateway.endpoint;
        QString agentToken = gatewayToken;
        QString agentID = id;
        // A failed check is kept as text and the loop goes on, so one unreachable agent does not
        // stop the others.
        try {
            co_await m_checker.check(std::move(endpoint), std::move(agentToken), std::move(agentID));
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        if (!self)
            co_return;
        // The bot is saved only after its check passed, and together with the token that passed
        // it.
        if (failure)
            progress.failures.insert(id, *failure);
        else
            m_roster.add(agentFor(*chosen, gateway.endpoint), gatewayToken);
        m_adding.remove(id);
        Q_EMIT changed();
        setRun(progress);
    }
    // The full number of chosen ids is passed, including agents that have vanished. With 2 chosen,
    // one gone and one failed, the stage reads "1 of 2 could not be added".
    finishOpenClawConnect(progress, agentIDs.size());
    setRun(progress);
    // So that the added agents are no longer offered.
    co_await scan(false, token);
    // The setting-up state lasts through the closing scan, so another setup cannot begin on the
    // old list of agents.
    if (self)
        setSettingUp(false);
}

// Ends a run early: the failure and the skipping of what is still pending are published in one
// step.
void OpenClawDiscoveryModel::failStep(SetupRun &run, const QString &stage, const QString &reason)
{
    run.setStatus({Kind::failed, reason}, stage);
    run.skipPending();
    setRun(run);
}

// Gives the gateway a new token and returns it only once the gateway has answered with it. The run
// is the caller's local, which stays alive because the caller waits for this coroutine; each
// failure after the model's checks is published through failStep before returning none.
QCoro::Task<std::optional<QString>> OpenClawDiscoveryModel::writeTokenAndRestart(SetupRun &run,
                                                                                  OpenClawGateway gateway,
                                                                                  CancellationToken token)
{
    const QPointer<OpenClawDiscoveryModel> self(this);
    run.setStatus({Kind::running, std::nullopt}, writeTokenStage);
    setRun(run);
    QString newToken;
    try {
        newToken = makeOpenClawGatewayToken();
    } catch (const std::exception &) {
        setAside(settingsLog(), "Making a gateway token");
    }
    // An exception above leaves the token empty, so this one test covers that failure and no
    // command is run.
    if (newToken.isEmpty()) {
        failStep(run, writeTokenStage, QStringLiteral("Nemba could not generate a gateway token."));
        co_return std::nullopt;
    }
    // It travels on openclaw's argument list: never in a log line from here on.
    LogScrubber::noteSecret(newToken);
    // A shared copy keeps the command alive while it runs on another thread, even if the model is
    // destroyed meanwhile.
    const std::shared_ptr<const OpenClawCommandRunning> command = m_scanner.command;
    // Named first: GCC 12 destroys temporaries of a co_await expression twice.
    QList<QStringList> write{
        {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("gateway.auth.mode"), QStringLiteral("token")},
        {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("gateway.auth.token"), newToken}};
    QList<QStringList> restart{{QStringLiteral("gateway"), QStringLiteral("restart")}};
    // Without an installed service there is nothing to restart, so it is installed and then
    // started, in that order.
    if (!gateway.isServiceInstalled)
        restart = {{QStringLiteral("gateway"), QStringLiteral("install")}, {QStringLiteral("gateway"), QStringLiteral("start")}};
    const bool written = co_await runInTurn(command, std::move(write));
    if (!self)
        co_return std::nullopt;
    if (!written) {
        failStep(run, writeTokenStage, QStringLiteral("Nemba could not write OpenClaw\u2019s gateway token."));
        co_return std::nullopt;
    }
    run.setStatus({Kind::done, QStringLiteral("A new token, kept in Nemba\u2019s keyring")}, writeTokenStage);
    // Kept as soon as it is written, before the restart: if the restart fails, later scans can
    // still use the token the configuration now holds.
    m_writtenToken = newToken;
    run.setStatus({Kind::running, std::nullopt}, restartStage);
    setRun(run);

    const bool restarted = co_await runInTurn(command, std::move(restart));
    if (!self)
        co_return std::nullopt;
    if (!restarted) {
        failStep(run, restartStage, QStringLiteral("OpenClaw would not restart its gateway."));
        co_return std::nullopt;
    }
    // The probe gets its own copy to consume, because the token itself is still to be returned at
    // the end.
    QString probeToken = newToken;
    const bool answered = co_await waitForGateway(gateway, std::move(probeToken), token);
    if (!self)
        co_return std::nullopt;
    // Cancellation ends the wait with the same answer as a timeout, so both are shown with this
    // text.
    if (!answered) {
        failStep(run, restartStage, QStringLiteral("Its gateway restarted but never answered."));
        co_return std::nullopt;
    }
    run.setStatus({Kind::done, std::nullopt}, restartStage);
    setRun(run);
    co_return newToken;
}

// Asks the gateway repeatedly, with the new token, until a check succeeds, time runs out or the
// token is cancelled. A timeout of zero makes no attempt at all.
QCoro::Task<bool> OpenClawDiscoveryModel::waitForGateway(OpenClawGateway gateway, QString newToken,
                                                         CancellationToken token)
{
    const QPointer<OpenClawDiscoveryModel> self(this);
    const Instant deadline = m_clock.now() + m_timings.readyTimeout;
    // The agent to ask is the default one, else the first scanned, else "main" when the scan has
    // no agents.
    QString probe = QStringLiteral("main");
    if (m_scan && !m_scan->agents.isEmpty()) {
        probe = m_scan->agents.first().id;
        for (const OpenClawCandidate &agent : std::as_const(m_scan->agents)) {
            if (agent.isDefault) {
                probe = agent.id;
                break;
            }
        }
    }
    // The deadline is looked at between attempts; an attempt runs to its end.
    while (self && m_clock.now() < deadline && !token.isCancelled()) {
        // The check reports failure by throwing, so returning normally is the answer. While the
        // gateway is still starting, errors are expected and lead only to another attempt.
        bool answered = true;
        QString endpoint = gateway.endpoint;
        // Each attempt consumes its strings, so they are copied anew on each pass.
        QString attemptToken = newToken;
        QString agentID = probe;
        try {
            co_await m_checker.check(std::move(endpoint), std::move(attemptToken), std::move(agentID));
        } catch (const std::exception &) {
            answered = false;
        }
        if (answered)
            co_return true;
        if (!self)
            co_return false;
        const Duration pause = m_timings.pollInterval;
        try {
            // Cancelling cuts the pause short with an exception. It is swallowed because the
            // loop's condition then sees the cancelled token and ends; that condition also checks
            // the model before it touches the clock.
            co_await sleepFor(m_clock, pause, token);
        } catch (const CancellationError &) {
        }
    }
    co_return false;
}

} // namespace nemba
