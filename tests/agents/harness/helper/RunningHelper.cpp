/*
 * Runs the agent helper as a child process for tests and records the turns of a back end. The
 * constructor writes the configuration files; start() launches the process and builds the HTTP
 * back end from the port in the first JSON object it prints. Later output lines collect for
 * lines(), fed by a Qt signal while the test waits. WatchedTurn starts a send on construction and
 * keeps its updates, then its result or exception.
 */
#include "RunningHelper.h"

#include "HarnessAgentConfig.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace nemba::test {

namespace {

void writeJSON(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(object).toJson());
}

} // namespace

RunningHelper::RunningHelper(QString folder, Setup given)
    : setup(std::move(given))
    , m_folder(std::move(folder))
{
    // The state directory lies inside the folder, so this creates both. It must precede
    // writeFiles(), as QFile makes no missing directories.
    QDir().mkpath(stateDirectory());
    writeFiles();
}

RunningHelper::~RunningHelper()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

void RunningHelper::writeFiles()
{
    // An empty model skips the write but leaves a config.json from an earlier call in place.
    if (!setup.model.isEmpty()) {
        HarnessAgentConfig config;
        config.name = setup.name;
        config.sessionDefaults.model = setup.model;
        config.web = HarnessWebConfig{QStringLiteral("parallel-public")};
        HarnessAgentConfig::write(config, stateDirectory() + QStringLiteral("/config.json"));
    }
    writeJSON(m_folder + QStringLiteral("/providers.json"),
              QJsonObject{{"version", 1}, {"providers", setup.installs}});
    QJsonArray models;
    for (const QString &model : std::as_const(setup.ollamaModels))
        models.append(QJsonObject{{"id", model}});
    const QString ollama = setup.installs.value("ollama").toObject().value("baseURL").toString(
        QStringLiteral("http://127.0.0.1:11434"));
    writeJSON(m_folder + QStringLiteral("/models.json"),
              QJsonObject{{"providers", QJsonObject{{"ollama", QJsonObject{{"baseUrl", ollama + QStringLiteral("/v1")},
                                                                           {"api", "openai-completions"},
                                                                           {"apiKey", "ollama"},
                                                                           {"models", models}}}}}});
}

bool RunningHelper::start()
{
    m_process = std::make_unique<QProcess>();
    // A restart must not see the previous run's output: an old readiness object would end the wait
    // below at once and give a stale port.
    m_output.clear();
    m_lines.clear();
    m_readiness = {};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NEMBA_AGENT_API_KEY"), setup.apiKey);
    environment.insert(QStringLiteral("NEMBA_APP_VERSION"), QStringLiteral("2.0 (7)"));
    environment.insert(QStringLiteral("NEMBA_PROVIDERS_CONFIG"), m_folder + QStringLiteral("/providers.json"));
    environment.insert(QStringLiteral("NEMBA_PROVIDER_MODELS"), m_folder + QStringLiteral("/models.json"));
    environment.insert(QStringLiteral("NEMBA_HOST_TOOLS"), QStringLiteral("1"));
    // Values inherited from the shell that runs the tests are dropped, so the helper gets these
    // only when the setup supplies them.
    environment.remove(QStringLiteral("NEMBA_PROVIDER_KEYS"));
    environment.remove(QStringLiteral("NEMBA_PROVIDER_CREDENTIALS"));
    if (!setup.keys.isEmpty())
        environment.insert(QStringLiteral("NEMBA_PROVIDER_KEYS"),
                           QString::fromUtf8(QJsonDocument(setup.keys).toJson(QJsonDocument::Compact)));
    if (!setup.credentials.isEmpty())
        environment.insert(QStringLiteral("NEMBA_PROVIDER_CREDENTIALS"),
                           QString::fromUtf8(QJsonDocument(setup.credentials).toJson(QJsonDocument::Compact)));
    // Inserted last, so a test's entry overrides any value set above.
    for (auto it = setup.environment.constBegin(); it != setup.environment.constEnd(); ++it)
        environment.insert(it.key(), it.value());
    m_process->setProcessEnvironment(environment);
    m_process->setProgram(QStringLiteral(NEMBA_AGENT_HELPER));
    // Port 0 lets the system pick a free port, so the URL is known only once the readiness line
    // reports it.
    m_process->setArguments({QStringLiteral("app-server"), QStringLiteral("--agent-id"), QStringLiteral("a"),
                             QStringLiteral("--state-dir"), stateDirectory(), QStringLiteral("--listen"),
                             QStringLiteral("127.0.0.1:0")});
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    m_process->start();
    // Exit also ends the wait, so a helper that dies early does not use up the whole timeout; the
    // next check tells the two cases apart.
    if (!waitUntil([this] { return !m_readiness.isEmpty() || m_process->state() == QProcess::NotRunning; }))
        return false;
    if (m_readiness.isEmpty())
        return false;
    m_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_readiness.value("port").toInt()));
    m_backend = std::make_unique<NembaHarnessBackend>(
        BackendID{QStringLiteral("managed.local.a")}, BackendDescriptor{BackendKind::nemba(), QStringLiteral("Nemba"), QString()},
        BackendHTTPTransport(BackendTarget::direct(m_url), setup.apiKey, QStringLiteral("Nemba")));
    return true;
}

bool RunningHelper::stop()
{
    if (!m_process)
        return true;
    // The helper is asked to quit only by end of input. One that keeps running makes this return
    // false and is left for the destructor to kill.
    m_process->closeWriteChannel();
    return waitUntil([this] { return m_process->state() == QProcess::NotRunning; });
}

void RunningHelper::readOutput()
{
    m_output += m_process->readAllStandardOutput();
    qsizetype end = 0;
    // A read may end mid-line. Given {"port":5000}, a line break and {"id", the first part becomes
    // the readiness object and {"id" stays in m_output until its line break arrives.
    while ((end = m_output.indexOf('\n')) >= 0) {
        const QJsonObject line = QJsonDocument::fromJson(m_output.left(end)).object();
        m_output.remove(0, end + 1);
        // A line that is no JSON object parses to an empty one, so before readiness it is passed
        // over and the next line is tried.
        if (m_readiness.isEmpty())
            m_readiness = line;
        else
            m_lines.append(line);
    }
}

QList<QJsonObject> RunningHelper::lines()
{
    return m_lines;
}

void RunningHelper::answer(const QJsonObject &line)
{
    m_process->write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

WatchedTurn::WatchedTurn(AgentBackend &backend, QString sessionID, BackendInput input)
    : m_task(run(backend, std::move(sessionID), std::move(input)))
{
}

// QCoro tasks run at once up to their first suspension, so this begins inside the constructor's
// initialiser list. m_task is declared last so that the fields written here are initialised by
// then. The coroutine holds this, so the object must outlive the turn.
QCoro::Task<> WatchedTurn::run(AgentBackend &backend, QString sessionID, BackendInput input)
{
    BackendUpdateSink sink = [this](BackendUpdate update) -> QCoro::Task<> {
        m_updates.append(std::move(update));
        co_return;
    };
    try {
        m_result = co_await backend.send(std::move(sessionID), std::move(input), std::move(sink));
    } catch (...) {
        // Kept for result() to rethrow in the test; m_done is set on this path too, so a failed
        // send does not look like a timeout.
        m_failure = std::current_exception();
    }
    m_done = true;
}

QString WatchedTurn::streamedText() const
{
    QString text;
    for (const BackendUpdate &update : m_updates) {
        if (const QString *delta = update.asDelta())
            text += *delta;
    }
    return text;
}

QStringList WatchedTurn::thinking() const
{
    QStringList blocks;
    for (const BackendUpdate &update : m_updates) {
        if (const BackendToolEvent *tool = update.asTool(); tool && tool->name == BackendToolEvent::thinkingName)
            blocks.append(tool->preview);
    }
    return blocks;
}

BackendResult WatchedTurn::result()
{
    if (!waitUntil([this] { return m_done; }))
        failTimedOut(patience);
    if (m_failure)
        std::rethrow_exception(m_failure);
    return *m_result;
}

} // namespace nemba::test
