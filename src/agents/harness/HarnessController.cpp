/*
 * Runs one helper process per built-in agent and brings it back when it ends. sync() compares the
 * roster with m_children, launch() and spawn() start a helper, and its standard output is read
 * line by line. An accepted readiness line publishes the helper's address in the store; host tool
 * requests come on the same stream and are answered on the helper's standard input. A helper that
 * ends goes through scheduleRestart(), which waits longer each time up to a limit. Process
 * callbacks compare their Child with the one in m_children, so a stopped or replaced helper cannot
 * disturb its successor.
 */
#include "HarnessController.h"

#include "GatewayAgentStore.h"
#include "HarnessAgentConfig.h"
#include "HarnessLog.h"
#include "HostLocationProvider.h"
#include "NembaProviderStore.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/data/Json.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"
#include "services/AgentProcessTrees.h"
#include "services/BackendSpawnCarrier.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace nemba {

namespace {

// Logged both for a record with wrong members and for a first line that outgrows the limit.
const QString invalidReadinessSentence = QStringLiteral("The bot helper sent an invalid readiness record.");

// A folder can carry the execute bit too, so the path must also be a regular file.
bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// Fills only what the caller left unset. The constructor relies on the clock being set here,
// because it binds m_clock to *m_options.clock.
HarnessController::Options withDefaults(HarnessController::Options options)
{
    if (!options.executable)
        options.executable = [] { return HarnessController::executableURL(); };
    if (!options.baseEnvironment)
        options.baseEnvironment = HarnessController::helperBaseEnvironment();
    if (!options.clock)
        options.clock = &Clock::system();
    return options;
}

// The location tool runs here, apart from the controller, so that a helper
// that ends or asks again leaves nothing half-done behind.
QCoro::Task<> answerLocation(HostLocating &locating, CancellationToken token,
                             std::function<void(const QJsonObject &)> respond, std::function<void()> done)
{
    // The outcome is kept, value or exception, so that the token is checked once after the wait
    // and before either kind of answer is sent.
    std::optional<HostLocation> location;
    std::exception_ptr failure;
    try {
        location = co_await locating.location(token);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled request gets no answer at all, not even an error.
    if (!token.isCancelled()) {
        if (location) {
            QJsonObject result{{QStringLiteral("latitude"), location->latitude},
                               {QStringLiteral("longitude"), location->longitude}};
            if (location->accuracyMeters)
                result.insert(QStringLiteral("accuracyMeters"), *location->accuracyMeters);
            respond(QJsonObject{{QStringLiteral("result"), result}});
        } else {
            // Rethrowing is how the stored exception's type is found. Only a HostLocationError
            // brings its own code; anything else stays "unavailable", which gives the message
            // "Location is unavailable."
            QString code = QStringLiteral("unavailable");
            try {
                std::rethrow_exception(failure);
            } catch (const HostLocationError &error) {
                code = error.rawValue();
            } catch (...) {
            }
            respond(QJsonObject{{QStringLiteral("error"),
                                 QJsonObject{{QStringLiteral("code"), code},
                                             {QStringLiteral("message"), QStringLiteral("Location is ") + code
                                                                             + QLatin1Char('.')}}}});
        }
    }
    // Reached on cancellation as well, so the request's entry is dropped however the lookup ended.
    done();
}

// Builds the "error" half of a response; sendResponse() adds the type and the request id.
QJsonObject errorMember(const QString &code, const QString &message)
{
    return QJsonObject{{QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

} // namespace

HarnessController::HarnessController(GatewayAgentStore &store, NembaProviderStore &providers, Options options,
                                     QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_providers(providers)
    , m_options(withDefaults(std::move(options)))
    , m_clock(*m_options.clock)
{
    // The store keeps these callbacks and may outlive the controller, so they hold a guarded
    // pointer and the folder path by value.
    QPointer<HarnessController> self(this);
    const QString agentsFolder = store.agentsFolder();
    // The helper is told to stop before its state folder is removed. The folder is removed even
    // when the controller is already gone, and an exception from that reaches the store.
    m_store.setPrepareManagedRemoval([self, agentsFolder](const QString &agentID) {
        if (self)
            self->stopAgent(agentID);
        removeHarnessStateDirectory(agentID, agentsFolder);
    });
    const auto restart = [self](const QString &agentID) {
        if (self)
            self->restartAgent(agentID);
    };
    m_store.setRestoreManagedAgent(restart);
    m_store.setRestartManagedAgent(restart);
}

// Does not wait for the helpers: release() asks each tree to stop and leaves a running QProcess to
// delete itself when it finishes.
HarnessController::~HarnessController()
{
    for (const TimerId timer : std::as_const(m_restarts))
        m_clock.cancel(timer);
    for (const std::shared_ptr<Child> &child : std::as_const(m_children)) {
        cancelHostTasks(*child);
        release(*child, true);
    }
}

// The environment variable wins when it names an executable file; otherwise the packaged helper
// next to the application is tried. A variable that names something unusable is passed over
// without an error.
std::optional<QString> HarnessController::executableURL()
{
    const QString named = qEnvironmentVariable("NEMBA_HARNESS_EXECUTABLE");
    if (isExecutableFile(named))
        return named;
    const QString packaged = QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/nemba/nemba-agent");
    if (isExecutableFile(packaged))
        return QFileInfo(packaged).canonicalFilePath();
    return std::nullopt;
}

// An empty variable counts as unset, so the helper does not receive a blank override.
QMap<QString, QString> HarnessController::helperBaseEnvironment()
{
    QMap<QString, QString> environment = BackendSpawnCarrier::childBaseEnvironment();
    for (const char *name : {"NEMBA_CHATGPT_AUTH_URL", "NEMBA_CHATGPT_CLIENT_ID", "NEMBA_CHATGPT_API_URL"}) {
        if (const QString value = qEnvironmentVariable(name); !value.isEmpty())
            environment.insert(QString::fromLatin1(name), value);
    }
    return environment;
}

QString HarnessController::missingHelperSentence()
{
    // cleanPath works on the text alone and so suits a file that does not exist, where
    // canonicalFilePath would return an empty string. An application in /usr/bin gives
    // /usr/lib/nemba/nemba-agent.
    const QString packaged =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/nemba/nemba-agent"));
    return QStringLiteral("Nemba's bot helper is missing. It is looked for at %1.").arg(packaged);
}

// The stopping flag is cleared first, because restarts and roster changes are ignored while it is
// set. This also lets the controller start again after stop().
void HarnessController::start()
{
    clearStopping();
    sync();
    observeRoster();
}

void HarnessController::clearStopping()
{
    m_stopping = false;
}

void HarnessController::observeRoster()
{
    // The connection outlives stop(), so a second start() must not add another one and run sync()
    // twice per change.
    if (m_observing)
        return;
    m_observing = true;
    // Queued: the roster finishes its change before the helpers follow it.
    connect(&m_store, &GatewayAgentStore::agentsChanged, this, [this] {
        if (!m_stopping)
            sync();
    }, Qt::QueuedConnection);
}

// Asks the roster anew each time, so timers and termination handlers act on what it holds now and
// not on what it held when they were set up.
std::optional<GatewayAgent> HarnessController::builtInAgent(const QString &agentID) const
{
    std::optional<GatewayAgent> agent = m_store.agent(agentID);
    if (!agent || !agent->isBuiltIn())
        return std::nullopt;
    return agent;
}

// Brings the helpers in line with the roster and may be called at any time: an agent with a child
// or a pending restart is left alone, so repeated calls neither start a second helper nor cut a
// delay short.
void HarnessController::sync()
{
    QStringList builtIn;
    for (const GatewayAgent &agent : m_store.agents()) {
        if (agent.isBuiltIn() && !builtIn.contains(agent.id))
            builtIn.append(agent.id);
    }
    // keys() is a copy, which matters because stopAgent() removes entries from m_children during
    // the loop.
    for (const QString &agentID : m_children.keys()) {
        if (!builtIn.contains(agentID))
            stopAgent(agentID);
    }
    for (const QString &agentID : std::as_const(builtIn)) {
        if (!m_children.contains(agentID) && !m_restarts.contains(agentID))
            launch(agentID);
    }
}

// The pending restart is cancelled before the early return, since an agent waiting for its restart
// has no child. Nothing is emitted in that case.
void HarnessController::stopAgent(const QString &agentID)
{
    if (const auto restart = m_restarts.find(agentID); restart != m_restarts.end()) {
        m_clock.cancel(*restart);
        m_restarts.erase(restart);
    }
    // Taken out of the map first, so anything that still holds this child finds that it is no
    // longer the current one.
    const std::shared_ptr<Child> child = m_children.take(agentID);
    if (!child)
        return;
    cancelHostTasks(*child);
    release(*child, true);
    Q_EMIT changed();
}

// Launches at once, without the restart delay. The old address is cleared first, since the new
// helper listens on a port of its own.
void HarnessController::restartAgent(const QString &agentID)
{
    stopAgent(agentID);
    m_store.setURL(QString(), agentID);
    if (!m_stopping && builtInAgent(agentID))
        launch(agentID);
}

// Cancelled lookups send no answer, and once the list is empty their done callback finds nothing
// to remove.
void HarnessController::cancelHostTasks(Child &child)
{
    for (const HostTask &task : std::as_const(child.hostTasks))
        task.token.cancel();
    child.hostTasks.clear();
}

// For a helper that is still tracked: its Child stays in m_children, so its end arrives in
// handleTermination(), which plans the restart.
void HarnessController::terminateGroup(QProcess *process)
{
    terminateTree(process, ProcessTreeStop(pid_t(process->processId())));
}

void HarnessController::terminateTree(QProcess *process, ProcessTreeStop tree)
{
    // QProcess reports 0 when it has no running process, so there is no tree to stop.
    if (process->processId() <= 0)
        return;
    // A helper that ignores termination goes with its whole tree at the
    // deadline; while any member lives the group id cannot be reused.
    agentProcessTrees::stop(std::move(tree), m_clock, m_clock.now() + m_options.killDelay);
}

// Gives up the child's process and its signals to the controller. The exchange makes a second call
// do nothing. With terminate false the helper only sees its input close and is sent no signal from
// here.
void HarnessController::release(Child &child, bool terminate)
{
    QProcess *process = std::exchange(child.process, nullptr);
    if (!process)
        return;
    // Must come before the process can finish, or its end would be handled as an unexpected one.
    QObject::disconnect(process, nullptr, this, nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Looked for before the helper sees its input close and may go, taking
    // the links to what it started in sessions of their own with it.
    std::optional<ProcessTreeStop> tree;
    if (terminate)
        tree.emplace(pid_t(process->processId()));
    process->closeWriteChannel();
    if (tree)
        terminateTree(process, std::move(*tree));
    // Destroying a running QProcess would wait for it; let it go on its own.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

// Starts a helper for an agent that has no child yet. The steps run from the cheapest refusal on:
// find the executable, name the state folder, read the keys, spawn.
void HarnessController::launch(const QString &agentID)
{
    const std::optional<QString> executable = m_options.executable();
    if (!executable) {
        // The problem is shown on the agent, and recordFailure() plans another try because no
        // child was entered, so a helper installed later is picked up.
        const QString sentence = missingHelperSentence();
        m_store.setHelperProblem(agentID, sentence);
        recordFailure(agentID, sentence);
        return;
    }
    m_store.setHelperProblem(agentID, std::nullopt);
    const std::optional<QString> stateDirectory = harnessStateDirectory(agentID, m_store.agentsFolder());
    if (!stateDirectory) {
        // Retrying would not make the id name a folder.
        logError(QStringLiteral("agent %1: %2").arg(agentID, QStringLiteral("The agent id cannot name a folder.")),
                 lcHarness());
        return;
    }
    // Entered before the keys are read, so that sync() sees the agent as taken while the read is
    // pending. Such a child has no process yet.
    const auto child = std::make_shared<Child>();
    m_children.insert(agentID, child);

    const QString account = GatewayAgentStore::secretAccount(agentID);
    const QMap<QString, NembaProviderInstall> installs = m_providers.installs();
    CredentialStore *agentKeys = &m_store.credentials();
    CredentialStore *providerKeys = &m_providers.credentials();
    // Holds copies of the account and the installs, so a detached read does not reach into the
    // controller. Only the two credential stores are used by pointer.
    const auto read = [account, installs, agentKeys, providerKeys] {
        return Secrets{agentKeys->read(account), NembaProviderStore::providerKeysJSON(installs, *providerKeys),
                       NembaProviderStore::providerCredentialsJSON(installs, *providerKeys)};
    };
    // When neither store has to wait, the helper is spawned within this call; one slow store is
    // enough to take the detached way.
    if (agentKeys->answersAtOnce() && providerKeys->answersAtOnce()) {
        spawn(agentID, child, *executable, *stateDirectory, read());
        return;
    }
    // The keyring may wait; the helper starts once the keys are read.
    (void)startTask([self = QPointer<HarnessController>(this), read, agentID, child, executable = *executable,
                     stateDirectory = *stateDirectory](CancellationToken) -> QCoro::Task<> {
        const Secrets secrets = co_await runDetached<Secrets>(read);
        // During the read the controller may have gone, or the agent may have been stopped or
        // launched again with another Child. Spawning then would leave a helper that nobody
        // tracks.
        if (!self || self->m_children.value(agentID) != child)
            co_return;
        self->spawn(agentID, child, executable, stateDirectory, secrets);
    });
}

void HarnessController::spawn(const QString &agentID, const std::shared_ptr<Child> &child, const QString &executable,
                              const QString &stateDirectory, const Secrets &secrets)
{
    // Starts empty, so the helper gets the base environment and the entries below, not everything
    // this process has. Later inserts replace base entries of the same name.
    QProcessEnvironment environment;
    for (auto it = m_options.baseEnvironment->constBegin(); it != m_options.baseEnvironment->constEnd(); ++it)
        environment.insert(it.key(), it.value());
    environment.insert(QStringLiteral("NEMBA_AGENT_API_KEY"), secrets.agentKey);
    environment.insert(QStringLiteral("NEMBA_APP_VERSION"), m_options.appVersion);
    // Removed first, so that a value in the base environment cannot pass for the user's keys when
    // there are none to hand over.
    environment.remove(QStringLiteral("NEMBA_PROVIDER_KEYS"));
    environment.remove(QStringLiteral("NEMBA_PROVIDER_CREDENTIALS"));
    if (secrets.providerKeys)
        environment.insert(QStringLiteral("NEMBA_PROVIDER_KEYS"), *secrets.providerKeys);
    if (secrets.providerCredentials)
        environment.insert(QStringLiteral("NEMBA_PROVIDER_CREDENTIALS"), *secrets.providerCredentials);
    environment.insert(QStringLiteral("NEMBA_PROVIDERS_CONFIG"), m_providers.configPath());
    environment.insert(QStringLiteral("NEMBA_PROVIDER_MODELS"), m_providers.modelsPath());
    environment.insert(QStringLiteral("NEMBA_HOST_TOOLS"), QStringLiteral("1"));

    // Has no parent, so that it can outlive the controller and be deleted when it finishes.
    auto *process = new QProcess();
    process->setProgram(executable);
    // Port 0 lets the system choose a free port on the loopback address; the helper reports the
    // real one in its readiness record.
    process->setArguments({QStringLiteral("app-server"), QStringLiteral("--agent-id"), agentID,
                           QStringLiteral("--state-dir"), stateDirectory, QStringLiteral("--listen"),
                           QStringLiteral("127.0.0.1:0")});
    process->setProcessEnvironment(environment);
    // Standard error is never read: it may hold anything, keys included.
    process->setStandardErrorFile(QProcess::nullDevice());
    // An ignored signal stays ignored across exec, so SIGPIPE is set back to its default for the
    // helper.
    process->setChildProcessModifier([] {
        // Between fork and exec: its own group, so a forced kill reaches its children.
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
    });
    child->process = process;

    // Weak, so the connections do not keep a dropped child alive; a late signal then finds nothing
    // to act on.
    const std::weak_ptr<Child> weak = child;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, agentID, weak] {
        if (const std::shared_ptr<Child> current = weak.lock(); current && m_children.value(agentID) == current)
            readOutput(agentID, current);
    });
    connect(process, &QProcess::finished, this, [this, agentID, weak] {
        if (const std::shared_ptr<Child> current = weak.lock())
            handleTermination(agentID, current);
    });
    // Only a failed start is handled here, because QProcess emits no finished() for it. A crash
    // also emits finished() and goes through handleTermination().
    connect(process, &QProcess::errorOccurred, this, [this, agentID, weak](QProcess::ProcessError error) {
        const std::shared_ptr<Child> current = weak.lock();
        if (error != QProcess::FailedToStart || !current || m_children.value(agentID) != current)
            return;
        // Read before release() clears the process pointer. The child is removed before
        // recordFailure(), which plans a restart only for an agent without one.
        const QString reason = current->process ? current->process->errorString() : QString();
        m_children.remove(agentID);
        release(*current, false);
        recordFailure(agentID, reason);
        Q_EMIT changed();
    });
    // Started after the connections are made, so that no early signal is missed. The process id
    // used next exists only from here on.
    process->start();
    agentProcessTrees::running(pid_t(process->processId()));
    Q_EMIT changed();
}

// Output comes in arbitrary pieces, so text after the last newline stays in the buffer for the
// next call. One read may also hold several lines.
void HarnessController::readOutput(const QString &agentID, const std::shared_ptr<Child> &child)
{
    child->outputBuffer += child->process->readAllStandardOutput();
    // Checked again for each line, since handling one may drop this child, and the rest of its
    // output then no longer counts.
    while (m_children.value(agentID) == child) {
        const qsizetype end = child->outputBuffer.indexOf('\n');
        if (end < 0)
            break;
        const QByteArray line = child->outputBuffer.left(end);
        child->outputBuffer.remove(0, end + 1);
        // This newline ends a line whose beginning was already dropped, so the remainder is thrown
        // away and normal reading resumes with the next line.
        if (std::exchange(child->skippingLine, false))
            continue;
        processLine(agentID, child, line);
    }
    if (m_children.value(agentID) == child && child->outputBuffer.size() > lineLimit) {
        // Bounded: the rest of an endless line is dropped as it comes.
        child->outputBuffer.clear();
        child->skippingLine = true;
        // The helper is still in m_children, so recordFailure() only logs here; the restart
        // follows when the terminated process ends. A helper that is already ready loses the line
        // but keeps running.
        if (!child->ready) {
            recordFailure(agentID, invalidReadinessSentence);
            if (child->process)
                terminateGroup(child->process);
        }
    }
}

// Host tool records are accepted before and after readiness. Any other line must be the readiness
// record while the helper is not ready, and is ignored afterwards.
void HarnessController::processLine(const QString &agentID, const std::shared_ptr<Child> &child,
                                    const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject record = document.object();
        const QJsonValue type = record.value(QLatin1String("type"));
        const QJsonValue id = record.value(QLatin1String("id"));
        const QJsonValue name = record.value(QLatin1String("name"));
        const QJsonValue arguments = record.value(QLatin1String("arguments"));
        // Name and arguments may be absent, as in a cancel record, but a wrong type disqualifies
        // the record.
        const bool isHostRecord = type.isString() && id.isString() && (name.isUndefined() || name.isString())
            && (arguments.isUndefined() || arguments.isObject());
        if (isHostRecord && type.toString().startsWith(QLatin1String("host_tool."))) {
            handleHostRecord(agentID, child, record);
            return;
        }
    }
    if (child->ready)
        return;
    if (!acceptReadiness(agentID, child, line)) {
        // Nothing more of this helper is read: it is on its way out.
        child->outputBuffer.clear();
        if (child->process)
            terminateGroup(child->process);
    }
}

// Returns false after logging the reason and leaves ending the process to processLine(). The
// address is published only when every member fits.
bool HarnessController::acceptReadiness(const QString &agentID, const std::shared_ptr<Child> &child,
                                        const QByteArray &line)
{
    QJsonObject record;
    try {
        const QJsonValue value = parseJson(line);
        if (!value.isObject())
            throw DecodingError::typeMismatch({}, QStringLiteral("Dictionary"), value);
        record = value.toObject();
    } catch (const NembaError &error) {
        recordFailure(agentID, error.description());
        return false;
    }
    const QJsonValue type = record.value(QLatin1String("type"));
    const QJsonValue agent = record.value(QLatin1String("agentId"));
    const QJsonValue host = record.value(QLatin1String("host"));
    const QJsonValue port = record.value(QLatin1String("port"));
    const QJsonValue version = record.value(QLatin1String("protocolVersion"));
    const QJsonValue helperVersion = record.value(QLatin1String("version"));
    const double portNumber = port.toDouble(-1);
    const bool valid = type == QLatin1String("ready") && agent.isString() && agent.toString() == agentID
        && host == QLatin1String("127.0.0.1") && port.isDouble() && portNumber == double(int(portNumber))
        && portNumber > 0 && portNumber <= 65535 && version.isDouble() && version.toDouble() == protocolVersion
        && helperVersion.isString();
    if (!valid) {
        recordFailure(agentID, invalidReadinessSentence);
        return false;
    }
    // Set before the store and the listeners are told, so that isReady() already answers true when
    // they ask.
    child->ready = true;
    m_store.setURL(QStringLiteral("http://127.0.0.1:%1").arg(int(portNumber)), agentID);
    Q_EMIT changed();
    return true;
}

// Handles an end that the controller did not ask for through stopAgent(), which disconnects first.
// It also runs during the waits in stop(), where the stopping flag prevents a restart.
void HarnessController::handleTermination(const QString &agentID, const std::shared_ptr<Child> &child)
{
    if (m_children.value(agentID) != child)
        return;
    cancelHostTasks(*child);
    m_children.remove(agentID);
    release(*child, false);
    // makeHarnessBackend() reports an empty address as an agent that is still starting, which fits
    // until the next readiness record.
    m_store.setURL(QString(), agentID);
    Q_EMIT changed();
    if (m_stopping || !builtInAgent(agentID))
        return;
    scheduleRestart(agentID);
}

void HarnessController::recordFailure(const QString &agentID, const QString &sentence)
{
    logError(QStringLiteral("agent %1: %2").arg(agentID, sentence), lcHarness());
    // With a child still in place its termination will plan the restart; planning one here too
    // would set a timer beside a live helper.
    if (!m_children.contains(agentID))
        scheduleRestart(agentID);
}

void HarnessController::scheduleRestart(const QString &agentID)
{
    // One timer per agent: a second failure neither adds another nor moves the first.
    if (m_restarts.contains(agentID))
        return;
    // The delay doubles from 500 ms: n = 1 waits 500, n = 2 waits 1000, n = 4 waits 4000, and from
    // n = 5 on it stays at 8000.
    const int n = ++m_restartCounts[agentID];
    const int exponent = std::min(std::max(n - 1, 0), 4);
    const std::chrono::milliseconds delay(500LL << exponent);
    QPointer<HarnessController> self(this);
    m_restarts.insert(agentID, m_clock.schedule(m_clock.now() + delay, [self, agentID] {
        if (!self)
            return;
        // Removed before launch(), which may fail at once and must then be able to plan the next
        // restart. The roster is asked again because the agent may have been removed during the
        // delay.
        self->m_restarts.remove(agentID);
        if (!self->m_stopping && self->builtInAgent(agentID))
            self->launch(agentID);
    }));
    Q_EMIT changed();
}

void HarnessController::stop(std::chrono::milliseconds timeout)
{
    // Set before anything ends, so that helpers finishing during the waits below are not
    // restarted.
    m_stopping = true;
    for (const TimerId timer : std::as_const(m_restarts))
        m_clock.cancel(timer);
    m_restarts.clear();
    // A separate list, because waitForFinished() can deliver finished(), whose handler removes the
    // child from m_children. The guarded pointers cover processes deleted meanwhile.
    QList<QPointer<QProcess>> processes;
    std::vector<ProcessTreeStop> trees;
    for (const std::shared_ptr<Child> &child : std::as_const(m_children)) {
        cancelHostTasks(*child);
        if (child->process && child->process->state() != QProcess::NotRunning) {
            // Each tree is looked for before its helper can go on its closed input.
            trees.emplace_back(pid_t(child->process->processId()));
            child->process->closeWriteChannel();
            trees.back().terminate();
            processes.append(child->process);
        }
    }
    // Waits on the processes themselves, not a nested event loop; their ends
    // are handled as they come.
    const QDeadlineTimer deadline(timeout);
    // All helpers share one deadline: with 3000 ms and a first helper that takes 1000, about 2000
    // remain for the rest. The floor of 0 matters because waitForFinished() takes a negative value
    // as no limit.
    for (const QPointer<QProcess> &process : std::as_const(processes)) {
        if (process && process->state() != QProcess::NotRunning)
            process->waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 0)));
    }
    // What a helper started may outlive it, politely ended or not.
    for (ProcessTreeStop &tree : trees) {
        if (!tree.isOver())
            tree.kill();
    }
    // Children whose end was already handled have left the map; for the others release() drops the
    // signals and lets the process delete itself.
    for (const std::shared_ptr<Child> &child : std::as_const(m_children))
        release(*child, false);
    m_children.clear();
    Q_EMIT changed();
}

// Lists every agent with a child, including those still waiting for keys or for readiness;
// isReady() tells them apart.
QStringList HarnessController::runningAgents() const
{
    QStringList agents = m_children.keys();
    agents.sort();
    return agents;
}

bool HarnessController::isReady(const QString &agentID) const
{
    const std::shared_ptr<Child> child = m_children.value(agentID);
    return child && child->ready;
}

// Gives 0 for an agent without a child and for one whose keys are still being read.
qint64 HarnessController::processId(const QString &agentID) const
{
    const std::shared_ptr<Child> child = m_children.value(agentID);
    return child && child->process ? child->process->processId() : 0;
}

// --- Host tools ---

void HarnessController::handleHostRecord(const QString &agentID, const std::shared_ptr<Child> &child,
                                         const QJsonObject &record)
{
    const QString type = record.value(QLatin1String("type")).toString();
    const QString requestID = record.value(QLatin1String("id")).toString();
    // A request without a name gets no response. A cancel for an unknown or already finished id
    // does nothing.
    if (type == QLatin1String("host_tool.request")) {
        const QJsonValue name = record.value(QLatin1String("name"));
        if (name.isString())
            handleHostTool(agentID, child, requestID, name.toString(),
                           record.value(QLatin1String("arguments")).toObject());
    } else if (type == QLatin1String("host_tool.cancel")) {
        if (const auto task = child->hostTasks.find(requestID); task != child->hostTasks.end()) {
            task->token.cancel();
            child->hostTasks.erase(task);
        }
    }
}

void HarnessController::handleHostTool(const QString &agentID, const std::shared_ptr<Child> &child,
                                       const QString &requestID, const QString &name, const QJsonObject &arguments)
{
    if (name == QLatin1String("location.current")) {
        startLocationTask(child, requestID);
    } else if (name == QLatin1String("provider.credentials.update")) {
        updateCredential(agentID, child, requestID, arguments);
    } else {
        // Answered instead of ignored, so the helper learns that no result will come.
        sendResponse(*child, requestID,
                     errorMember(QStringLiteral("unsupported"),
                                 QStringLiteral("The Nemba host does not support ") + name + QLatin1Char('.')));
    }
}

void HarnessController::startLocationTask(const std::shared_ptr<Child> &child, const QString &requestID)
{
    // A repeated id replaces the earlier request, whose lookup then ends without an answer.
    if (const auto previous = child->hostTasks.find(requestID); previous != child->hostTasks.end())
        previous->token.cancel();
    const HostTask task{++m_nextHostTask, CancellationToken::create()};
    child->hostTasks.insert(requestID, task);
    const std::weak_ptr<Child> weak = child;
    const auto respond = [weak, requestID](const QJsonObject &member) {
        if (const std::shared_ptr<Child> current = weak.lock())
            sendResponse(*current, requestID, member);
    };
    // The serial tells apart two requests with the same id: if serial 1 was replaced by serial 2,
    // the late end of the first leaves the second's entry in place.
    const auto done = [weak, requestID, serial = task.serial] {
        const std::shared_ptr<Child> current = weak.lock();
        if (current && current->hostTasks.value(requestID).serial == serial)
            current->hostTasks.remove(requestID);
    };
    HostLocating *locating = &location();
    (void)startTask([locating, token = task.token, respond, done](CancellationToken) -> QCoro::Task<> {
        co_await answerLocation(*locating, token, respond, done);
    });
}

void HarnessController::updateCredential(const QString &agentID, const std::shared_ptr<Child> &child,
                                         const QString &requestID, const QJsonObject &arguments)
{
    // Parsed first and tested in order below: the provider must match and the credential must
    // exist before isValid() is asked.
    const std::optional<ChatGPTCredential> credential =
        ChatGPTCredential::fromJson(arguments.value(QLatin1String("credential")));
    if (arguments.value(QLatin1String("provider")) != QLatin1String("openai-codex") || !credential
        || !credential->isValid()) {
        sendResponse(*child, requestID,
                     errorMember(QStringLiteral("invalid"), QStringLiteral("The credential update is invalid.")));
        return;
    }
    // A failed save is answered as "unavailable" and returns before any other helper is restarted.
    try {
        (void)m_providers.saveChatGPTCredential(*credential);
    } catch (const std::exception &) {
        sendResponse(*child, requestID,
                     errorMember(QStringLiteral("unavailable"), QStringLiteral("Nemba could not save the credential.")));
        return;
    }
    // The asking helper is answered and keeps running, since it is the one that supplied the
    // credential.
    sendResponse(*child, requestID, QJsonObject{{QStringLiteral("result"), QJsonObject()}});
    // The other helpers get the new credential only with a new environment.
    for (const QString &other : m_children.keys()) {
        if (other == agentID)
            continue;
        stopAgent(other);
        m_store.setURL(QString(), other);
        if (!m_stopping && builtInAgent(other))
            launch(other);
    }
}

void HarnessController::sendResponse(const Child &child, const QString &requestID, const QJsonObject &member)
{
    // An answer for a helper that has gone, or has not started running, is dropped.
    if (!child.process || child.process->state() != QProcess::Running)
        return;
    // Type and id are inserted last, so they hold whatever the member contains. Compact JSON has
    // no raw line breaks, which lets the final newline mark the end of the record.
    QJsonObject response = member;
    response.insert(QStringLiteral("type"), QStringLiteral("host_tool.response"));
    response.insert(QStringLiteral("id"), requestID);
    child.process->write(QJsonDocument(response).toJson(QJsonDocument::Compact) + '\n');
}

// A locator given in the options is used as it is; otherwise one is created at the first request
// and kept for later ones.
HostLocating &HarnessController::location()
{
    if (m_options.location)
        return *m_options.location;
    if (!m_ownLocation)
        m_ownLocation.reset(HostLocationProvider::createDefault());
    return *m_ownLocation;
}

} // namespace nemba
