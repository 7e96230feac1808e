#include "OmpDiscoveryModel.h"

#include "GatewayAgentRoster.h"
#include "OmpLaunch.h"

#include "foundation/async/DetachedTask.h"
#include "foundation/system/NembaError.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

namespace nemba {

namespace {

// Outside any coroutine: GCC 12 destroys a closure's copies twice when the
// closure is made inside one. The task holds its own scanner, never the model.
TaskHandle<std::optional<OmpInstallation>> startScan(const OmpInstallationScanner &scanner)
{
    return startTask([scanner](CancellationToken) {
        return runDetached<std::optional<OmpInstallation>>([scanner] { return scanner.scan(); });
    });
}

// The run's rows and failure lines named as the sheet shows them.
void label(SetupRun &run, const QList<OmpInstallation> &installations)
{
    run.subjectTitles.clear();
    for (const OmpInstallation &installation : installations)
        run.subjectTitles.append(installation.title());
    for (SetupRun::Stage &stage : run.stages) {
        if (stage.stage == OmpDiscoveryModel::connectStage)
            stage.title = QStringLiteral("Adding bots");
    }
}

} // namespace

OmpDiscoveryModel::OmpDiscoveryModel(GatewayAgentRoster &roster, OmpInstallationScanner scanner,
                                     OmpLaunchStore &launches, QObject *parent)
    : OmpDiscovering(parent)
    , m_roster(roster)
    , m_scanner(std::move(scanner))
    , m_launches(launches)
{
}

QList<OmpInstallation> OmpDiscoveryModel::usableInstallations() const
{
    QList<OmpInstallation> result;
    for (const OmpInstallation &installation : m_candidates) {
        if (installation.version)
            result.append(installation);
    }
    return result;
}

QList<OmpInstallation> OmpDiscoveryModel::unansweredInstallations() const
{
    QList<OmpInstallation> result;
    for (const OmpInstallation &installation : m_candidates) {
        if (!installation.version)
            result.append(installation);
    }
    return result;
}

QString OmpDiscoveryModel::agentName(const QUrl &folder)
{
    const QString name = QFileInfo(workingFolder(folder)).fileName();
    if (name.trimmed().isEmpty())
        return QStringLiteral("OMP");
    return QStringLiteral("OMP \u2014 ") + name;
}

QString OmpDiscoveryModel::workingFolder(const QUrl &folder)
{
    QString path = QDir::cleanPath(folder.toLocalFile());
    // cleanPath keeps a leading "//"; a path is only ever the root with one slash.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QCoro::Task<> OmpDiscoveryModel::scan(bool quietly, CancellationToken token)
{
    const QPointer<OmpDiscoveryModel> self(this);
    if (!quietly) {
        ++m_manualScans;
        setScanning(true);
    }
    if (!m_scanTask) {
        m_scanTask = startScan(m_scanner);
        ++m_scanGeneration;
    }
    const TaskHandle<std::optional<OmpInstallation>> task = *m_scanTask;
    const int generation = m_scanGeneration;
    const std::optional<OmpInstallation> found = co_await task.result();
    if (!self)
        co_return;
    // The first caller back takes the result; the others publish nothing.
    if (m_scanTask && m_scanGeneration == generation) {
        m_scanTask.reset();
        const bool dropped = quietly && token.isCancelled() && m_manualScans == 0;
        QList<OmpInstallation> candidates;
        if (found)
            candidates.append(*found);
        if (!dropped && m_candidates != candidates) {
            m_candidates = candidates;
            Q_EMIT changed();
        }
    }
    if (!quietly) {
        --m_manualScans;
        setScanning(m_manualScans > 0);
    }
}

QCoro::Task<> OmpDiscoveryModel::setUp(QList<OmpInstallation> installations, QUrl workingFolderURL,
                                       CancellationToken token)
{
    if (isSettingUp() || installations.isEmpty())
        co_return;
    const QPointer<OmpDiscoveryModel> self(this);
    setSettingUp(true);
    QStringList subjects;
    for (const OmpInstallation &installation : std::as_const(installations))
        subjects.append(subjectKey(installation));
    // The sheet publishes a fresh run just before; a run of the same
    // installations goes on with its failures, which are not tried again.
    SetupRun current = run() && run()->subjects == subjects
                           ? *run()
                           : SetupRun::starting(subjects, {connectStage});
    label(current, installations);
    setRun(current);

    QList<OmpInstallation> pending;
    for (const OmpInstallation &installation : std::as_const(installations)) {
        if (!current.hasFailed(subjectKey(installation)))
            pending.append(installation);
    }
    if (!pending.isEmpty()) {
        const QString folder = workingFolder(workingFolderURL);
        current.setStatus({GatewaySetupStageStatus::Kind::running, std::nullopt}, connectStage);
        setRun(current);
        for (const OmpInstallation &installation : std::as_const(pending)) {
            std::optional<QString> failure;
            if (!installation.version) {
                failure = noVersion;
            } else {
                try {
                    addBot(installation, folder);
                } catch (const std::exception &error) {
                    // A launch-record error has no text of its own.
                    const QString reason = describeError(error);
                    failure = reason.isEmpty() ? QStringLiteral("The operation could not be completed.") : reason;
                }
            }
            if (failure)
                current.failures.insert(subjectKey(installation), *failure);
            setRun(current);
        }
        current.finish(connectStage, pending.size());
        setRun(current);
    }
    // So that the sheet sees what is there now.
    co_await scan(false, token);
    if (self)
        setSettingUp(false);
}

void OmpDiscoveryModel::addBot(const OmpInstallation &installation, const QString &folder)
{
    GatewayAgent agent;
    agent.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    agent.kind = QStringLiteral("omp");
    agent.name = agentName(QUrl::fromLocalFile(folder));
    agent.strengths = strengths;
    agent.memoryNamespace = QStringLiteral("omp-launch-") + agent.id;
    // The record first: a bot without one could not start.
    m_launches.save(installation.executable, folder, agent.id);
    m_roster.add(agent, QString());
}

} // namespace nemba
