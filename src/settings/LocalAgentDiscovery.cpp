/*
 * Holds the shared parts of bot discovery and setup: the text form of a stage's status, the
 * initial state of a setup run, and the setters that announce changes to a discovery model. It
 * also supplies a discovery source that finds nothing, whose factory methods hand out empty
 * implementations of the three discovery interfaces. Callers can use those like real ones, because
 * scans and setups simply finish.
 */
#include "LocalAgentDiscovery.h"

#include "foundation/Text.h"

namespace nemba {

QString GatewaySetupStageStatus::rawValue() const
{
    switch (kind) {
    case Kind::done:
        return QStringLiteral("done");
    case Kind::partial:
        return QStringLiteral("partial");
    case Kind::failed:
        return QStringLiteral("failed");
    case Kind::pending:
        return QStringLiteral("pending");
    case Kind::running:
        return QStringLiteral("running");
    }
    // Reached only if the value matches no enumerator. The switch has no default case, so a
    // compiler that warns about unhandled enumerators can point out a newly added kind.
    return QStringLiteral("pending");
}

// Lists the stages in the order given, each with a default-constructed status.
SetupRun SetupRun::starting(QStringList subjects, const QStringList &stageNames)
{
    SetupRun run;
    run.subjects = std::move(subjects);
    for (const QString &name : stageNames)
        run.stages.append({name, {}});
    return run;
}

QString HermesTUIInstallation::displayName() const
{
    // A missing profile and one of only spaces are treated alike and give "Hermes"; " work " is
    // trimmed to "work" before its words are capitalized.
    const QString trimmed = profile.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Hermes");
    return capitalizedWords(trimmed);
}

void DiscoveryModel::setRun(std::optional<SetupRun> run)
{
    // Setting an equal run emits nothing, so repeated updates do not make listeners refresh. The
    // two setters below keep the same rule.
    if (m_run == run)
        return;
    m_run = std::move(run);
    Q_EMIT changed();
}

void DiscoveryModel::setScanning(bool scanning)
{
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT changed();
}

void DiscoveryModel::setSettingUp(bool settingUp)
{
    if (m_isSettingUp == settingUp)
        return;
    m_isSettingUp = settingUp;
    Q_EMIT changed();
}

QList<OpenClawCandidate> OpenClawDiscovering::addableAgents() const
{
    const std::optional<OpenClawGateway> gateway = currentGateway();
    // Candidates may exist while the gateway is missing or refuses agents; they are held back
    // then, so the result offers only what could be added now.
    if (!gateway || !gateway->acceptsAgents())
        return {};
    return candidates();
}

// The agent ids become the run's subjects. With needsToken the stages are writeToken,
// restartGateway, connect; without it, connect alone.
SetupRun OpenClawDiscovering::startingRun(const QStringList &agentIDs, bool needsToken)
{
    QStringList stages;
    if (needsToken)
        stages << QStringLiteral("writeToken") << QStringLiteral("restartGateway");
    stages << QStringLiteral("connect");
    return SetupRun::starting(agentIDs, stages);
}

namespace {

class EmptyHermesDiscovery final : public HermesLaunchDiscovering
{
public:
    QList<HermesTUIInstallation> launchableInstallations() const override { return {}; }
    QList<HermesTUIInstallation> installationsWithoutCommand() const override { return {}; }
    // The co_return makes this a coroutine, so the caller gets a real task to await, and it
    // completes without changing anything or emitting changed().
    QCoro::Task<> scan(bool) override { co_return; }
    QCoro::Task<> setUp(QList<HermesTUIInstallation>, CancellationToken) override { co_return; }
};

class EmptyOpenClawDiscovery final : public OpenClawDiscovering
{
public:
    QList<OpenClawCandidate> candidates() const override { return {}; }
    std::optional<OpenClawGateway> currentGateway() const override { return std::nullopt; }
    QSet<QString> adding() const override { return {}; }
    std::optional<QString> unavailableReason() const override { return std::nullopt; }
    QCoro::Task<> scan(bool) override { co_return; }
    QCoro::Task<> setUp(QStringList, CancellationToken) override { co_return; }
};

class EmptyOmpDiscovery final : public OmpDiscovering
{
public:
    QList<OmpInstallation> usableInstallations() const override { return {}; }
    QList<OmpInstallation> unansweredInstallations() const override { return {}; }
    QCoro::Task<> scan(bool) override { co_return; }
    QCoro::Task<> setUp(QList<OmpInstallation>, QUrl, CancellationToken) override { co_return; }
};

} // namespace

std::unique_ptr<HermesLaunchDiscovering> NothingFoundDiscovery::makeHermes(GatewayAgentRoster &)
{
    return std::make_unique<EmptyHermesDiscovery>();
}

std::unique_ptr<OpenClawDiscovering> NothingFoundDiscovery::makeOpenClaw(GatewayAgentRoster &)
{
    return std::make_unique<EmptyOpenClawDiscovery>();
}

std::unique_ptr<OmpDiscovering> NothingFoundDiscovery::makeOmp(GatewayAgentRoster &)
{
    return std::make_unique<EmptyOmpDiscovery>();
}

QCoro::Task<std::optional<QString>> NothingFoundDiscovery::hermesPresenceNote()
{
    co_return std::nullopt;
}

} // namespace nemba
