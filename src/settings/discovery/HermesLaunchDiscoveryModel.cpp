/*
 * Finds Hermes installations that no bot uses yet and turns chosen ones into bots. scan() fills
 * m_candidates, and the list methods filter them against the roster and the launch records on each
 * call, so a bot just added drops out without a new scan. setUp() takes the installations through
 * two stages, a launch check and the adding of the bot, and publishes a copy of the run after each
 * step. The coroutines hold a QPointer to the model and test it after waiting, because the model
 * may be destroyed meanwhile.
 */
#include "HermesLaunchDiscoveryModel.h"

#include "HermesLaunchChecker.h"
#include "HermesLaunchStore.h"

#include "BackendError.h"
#include "GatewayAgentRoster.h"

#include "foundation/async/DetachedTask.h"
#include "foundation/system/NembaError.h"

#include <QPointer>
#include <QSet>
#include <QUuid>

namespace nemba {

namespace {

// Outside any coroutine: GCC 12 destroys a closure's copies twice when the
// closure is made inside one. The task holds its own scanner, never the model.
TaskHandle<QList<HermesTUIInstallation>> startScan(const HermesInstallationScanner &scanner)
{
    // The scanner is copied into both closures, so the disk work on the detached task does not
    // depend on the model's life.
    return startTask([scanner](CancellationToken) {
        return runDetached<QList<HermesTUIInstallation>>([scanner] { return scanner.installations(); });
    });
}

} // namespace

HermesLaunchDiscoveryModel::HermesLaunchDiscoveryModel(GatewayAgentRoster &roster,
                                                       std::optional<HermesInstallationScanner> scanner,
                                                       HermesLaunchStore &launches,
                                                       std::shared_ptr<HermesLaunchChecking> checker, QObject *parent)
    : HermesLaunchDiscovering(parent)
    , m_roster(roster)
    , m_scanner(std::move(scanner))
    , m_launches(launches)
    , m_checker(std::move(checker))
{
}

QString HermesLaunchDiscoveryModel::memoryNamespace(const HermesTUIInstallation &installation)
{
    // No profile gives hermes-launch-default, and the profile work gives hermes-launch-work.
    // addBot() stores this text and newInstallations() looks for it, so both must keep using the
    // same form.
    return QStringLiteral("hermes-launch-") + installation.profile.value_or(QStringLiteral("default"));
}

QList<HermesTUIInstallation> HermesLaunchDiscoveryModel::newInstallations() const
{
    QSet<QString> namespaces;
    QSet<QString> homes;
    for (const GatewayAgent &agent : m_roster.agents()) {
        namespaces.insert(agent.memoryNamespace);
        // The home is a second way to recognise a bot, for one whose memory namespace has another
        // form. Both sides are normalized so that they compare alike.
        if (std::optional<HermesLaunch> launch = m_launches.launch(agent.id))
            homes.insert(normalizedHermesHome(launch->home));
    }
    QList<HermesTUIInstallation> result;
    for (const HermesTUIInstallation &installation : m_candidates) {
        if (namespaces.contains(memoryNamespace(installation))
            || homes.contains(normalizedHermesHome(installation.home.toLocalFile())))
            continue;
        result.append(installation);
    }
    return result;
}

QList<HermesTUIInstallation> HermesLaunchDiscoveryModel::launchableInstallations() const
{
    QList<HermesTUIInstallation> result;
    for (const HermesTUIInstallation &installation : newInstallations()) {
        if (installation.executable)
            result.append(installation);
    }
    return result;
}

QList<HermesTUIInstallation> HermesLaunchDiscoveryModel::installationsWithoutCommand() const
{
    QList<HermesTUIInstallation> result;
    for (const HermesTUIInstallation &installation : newInstallations()) {
        if (!installation.executable)
            result.append(installation);
    }
    return result;
}

QCoro::Task<> HermesLaunchDiscoveryModel::scan(bool quietly, CancellationToken token)
{
    const QPointer<HermesLaunchDiscoveryModel> self(this);
    if (!quietly) {
        // A count rather than a flag, because manual scans can overlap: with two running, the
        // first to end leaves 1 and scanning stays on.
        ++m_manualScans;
        setScanning(true);
    }
    // Declared out here: GCC 12 mishandles a coroutine's locals scoped inside a branch.
    std::optional<HermesInstallationScanner> live;
    if (!m_scanner) {
        live = co_await HermesInstallationScanner::live();
        if (!self)
            co_return;
        // Another scan may have set the scanner during the wait; the first one stays.
        if (!m_scanner)
            m_scanner = std::move(live);
    }
    // A scan already under way is joined instead of started again.
    if (!m_scanTask) {
        m_scanTask = startScan(*m_scanner);
        ++m_scanGeneration;
    }
    // A copy, because another caller may reset m_scanTask while this one waits.
    const TaskHandle<QList<HermesTUIInstallation>> task = *m_scanTask;
    // The generation tells this task from a later one. If A and B wait on 3, A takes the result
    // and C starts 4, then B finds 4 instead of 3 and leaves C's task alone.
    const int generation = m_scanGeneration;
    const QList<HermesTUIInstallation> found = co_await task.result();
    if (!self)
        co_return;
    // The first caller back takes the result; the others publish nothing.
    if (m_scanTask && m_scanGeneration == generation) {
        m_scanTask.reset();
        // A cancelled quiet scan keeps the old candidates, unless a manual scan is also waiting
        // and needs this result.
        const bool dropped = quietly && token.isCancelled() && m_manualScans == 0;
        if (!dropped && m_candidates != found) {
            m_candidates = found;
            Q_EMIT changed();
        }
    }
    if (!quietly) {
        --m_manualScans;
        setScanning(m_manualScans > 0);
    }
}

QCoro::Task<> HermesLaunchDiscoveryModel::setUp(QList<HermesTUIInstallation> installations, CancellationToken token)
{
    if (isSettingUp() || installations.isEmpty())
        co_return;
    const QPointer<HermesLaunchDiscoveryModel> self(this);
    setSettingUp(true);
    QStringList subjects;
    for (const HermesTUIInstallation &installation : std::as_const(installations))
        subjects.append(subjectKey(installation));
    // The sheet publishes a fresh run just before; a matching one stays with its rows.
    SetupRun current = run() && run()->subjects == subjects ? *run() : startingRun(installations);
    setRun(current);

    // Both stages change current through a reference. It lives in this coroutine's frame, which
    // lasts while the stage is awaited.
    co_await runStage(current, installations, QStringLiteral("startHermes"));
    if (!self)
        co_return;
    co_await runStage(current, installations, QStringLiteral("connect"));
    if (!self)
        co_return;
    setSettingUp(false);
    // So that what was just added is no longer offered.
    co_await scan(false, token);
    if (self)
        setSettingUp(false);
}

QCoro::Task<> HermesLaunchDiscoveryModel::runStage(SetupRun &run, QList<HermesTUIInstallation> installations,
                                                   QString stage)
{
    const QPointer<HermesLaunchDiscoveryModel> self(this);
    QList<HermesTUIInstallation> pending;
    for (const HermesTUIInstallation &installation : std::as_const(installations)) {
        // What failed in an earlier stage is not tried again, so a home whose check failed never
        // becomes a bot.
        if (!run.hasFailed(subjectKey(installation)))
            pending.append(installation);
    }
    if (pending.isEmpty())
        co_return;
    run.setStatus({GatewaySetupStageStatus::Kind::running, std::nullopt}, stage);
    setRun(run);
    // Shared by the callbacks of all installations in this stage, so that a gateway started for
    // one is remembered for the next.
    const auto anyStarted = std::make_shared<bool>(false);
    for (const HermesTUIInstallation &installation : std::as_const(pending)) {
        std::optional<QString> failure;
        if (!installation.executable) {
            failure = noInterpreter;
        } else {
            try {
                if (stage == QLatin1String("startHermes"))
                    co_await m_checker->check(*installation.executable, installation.home.toLocalFile(),
                                              followRoads(run, anyStarted));
                else
                    addBot(installation);
            } catch (const BackendError &error) {
                // A missing model provider gets its own text; other back end errors describe
                // themselves.
                failure = error.kind() == BackendError::Kind::notConfigured ? noProvider : error.description();
            } catch (const std::exception &error) {
                failure = describeError(error);
            }
        }
        if (!self)
            co_return;
        // A failure is recorded under its own installation and the loop goes on, so one bad home
        // does not stop the rest.
        if (failure)
            run.failures.insert(subjectKey(installation), *failure);
        setRun(run);
    }
    // The count is of those tried in this stage, without the ones that had failed before.
    run.finish(stage, pending.size());
    setRun(run);
}

std::function<void(HermesGatewayRoad)> HermesLaunchDiscoveryModel::followRoads(SetupRun &run,
                                                                                 std::shared_ptr<bool> anyStarted)
{
    const QPointer<HermesLaunchDiscoveryModel> self(this);
    // The closure refers to the caller's run, so it may be called only while the check is awaited.
    // Once a road other than attached is seen the title stays: attached, another road, attached
    // gives the attaching title, then the starting title twice.
    return [self, &run, anyStarted](HermesGatewayRoad road) {
        if (!self)
            return;
        *anyStarted = *anyStarted || road != HermesGatewayRoad::attached;
        const QString title = *anyStarted ? startingGatewayTitle : attachingTitle;
        for (SetupRun::Stage &row : run.stages) {
            if (row.stage == QLatin1String("startHermes"))
                row.title = title;
        }
        self->setRun(run);
    };
}

void HermesLaunchDiscoveryModel::addBot(const HermesTUIInstallation &installation)
{
    GatewayAgent agent;
    // The id is made before anything is stored because the launch record and the roster entry are
    // joined by it. The installation must have an executable, which runStage() has tested.
    agent.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    agent.kind = QStringLiteral("hermes");
    agent.name = installation.displayName();
    agent.strengths = strengths;
    agent.memoryNamespace = memoryNamespace(installation);
    // The record first: a bot without one could not start.
    m_launches.save(*installation.executable, installation.home.toLocalFile(), agent.id);
    m_roster.add(agent, QString());
}

} // namespace nemba
