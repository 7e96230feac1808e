/*
 * Keeps the bookkeeping of setup runs that the discovery models share, and supplies a set of
 * models that find nothing. A run starts with its stages pending, collects one failure reason per
 * subject key, and has those failures turned into a stage outcome by finish(). Failure reasons are
 * looked up by key while titles are matched by index, so whoever builds or updates a run must keep
 * both in step. The model setters store the new value before they signal, and stay silent when
 * nothing differs.
 */
#include "LocalAgentDiscovery.h"

#include "foundation/text/Text.h"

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
    // Reached only by a value outside the enum, since each enumerator returns above.
    return QStringLiteral("pending");
}

SetupRun SetupRun::starting(QStringList subjects, const QStringList &stageNames, QStringList subjectTitles,
                            const QStringList &stageTitles)
{
    SetupRun run;
    run.subjects = std::move(subjects);
    run.subjectTitles = std::move(subjectTitles);
    // A title list shorter than the stage list is fine: value() gives an empty title past its end,
    // and label() then shows the raw stage name.
    for (qsizetype index = 0; index < stageNames.size(); ++index)
        run.stages.append({stageNames[index], {}, stageTitles.value(index)});
    return run;
}

void SetupRun::setStatus(const GatewaySetupStageStatus &status, const QString &stage)
{
    for (Stage &row : stages) {
        if (row.stage == stage) {
            row.status = status;
            return;
        }
    }
}

QStringList SetupRun::issues() const
{
    QStringList lines;
    // Walks the subjects rather than the hash, whose order is unspecified, so the lines come out
    // in the same order each time. A failure recorded under a key that is not in `subjects` never
    // shows here.
    for (qsizetype index = 0; index < subjects.size(); ++index) {
        const auto failure = failures.constFind(subjects[index]);
        if (failure != failures.cend())
            lines.append(subjectTitles.value(index, subjects[index]) + QStringLiteral(": ") + *failure);
    }
    return lines;
}

// Works from recorded failures alone, so they must be in place before this is called. With
// subjects a, b and c, a failure for b and `expected` 3, two successes remain and the stage turns
// partial with "1 of 3 could not be set up".
void SetupRun::finish(const QString &stage, qsizetype expected)
{
    qsizetype successes = 0;
    for (const QString &subject : std::as_const(subjects)) {
        if (!failures.contains(subject))
            ++successes;
    }
    using Kind = GatewaySetupStageStatus::Kind;
    // One success is enough to leave the later stages pending, so the run can go on with the
    // subjects that worked.
    if (successes > 0) {
        if (successes < expected) {
            setStatus({Kind::partial, QString::number(expected - successes) + QStringLiteral(" of ")
                                          + QString::number(expected) + QStringLiteral(" could not be set up")},
                      stage);
        } else {
            setStatus({Kind::done, std::nullopt}, stage);
        }
        return;
    }
    // A run without subjects also lands here, as it has no successes; its list of issues is empty,
    // which gives the fallback text.
    const QStringList lines = issues();
    setStatus({Kind::failed, lines.isEmpty() ? QStringLiteral("Nothing to do.") : lines.first()}, stage);
    skipPending();
}

void SetupRun::skipPending()
{
    for (Stage &row : stages) {
        if (row.status.kind == GatewaySetupStageStatus::Kind::pending)
            row.status = {GatewaySetupStageStatus::Kind::failed, QStringLiteral("Skipped")};
    }
}

QString HermesTUIInstallation::displayName() const
{
    // A missing profile and one of nothing but spaces take the same path to the default name.
    const QString trimmed = profile.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Hermes");
    return capitalizedWords(trimmed);
}

QString HermesLaunchDiscovering::subjectKey(const HermesTUIInstallation &installation)
{
    return installation.home.toString();
}

SetupRun HermesLaunchDiscovering::startingRun(const QList<HermesTUIInstallation> &installations)
{
    QStringList subjects;
    QStringList titles;
    // Both lists grow in the same pass, which keeps each title at the index of its key.
    for (const HermesTUIInstallation &installation : installations) {
        subjects.append(subjectKey(installation));
        titles.append(installation.displayName());
    }
    return SetupRun::starting(subjects, {QStringLiteral("startHermes"), QStringLiteral("connect")}, titles,
                              {startingGatewayTitle, QStringLiteral("Adding bots")});
}

void DiscoveryModel::setRun(std::optional<SetupRun> run)
{
    // Compares the whole run, with its stages and failures, so setting an equal run again wakes no
    // listener.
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
    // Candidates stay hidden while the gateway is absent, belongs to something else or has an
    // unreadable token, even if a scan listed some.
    const std::optional<OpenClawGateway> gateway = currentGateway();
    if (!gateway || !gateway->acceptsAgents())
        return {};
    return candidates();
}

SetupRun OpenClawDiscovering::startingRun(const QStringList &agentIDs, bool needsToken)
{
    // Stages and titles are paired by index, so an addition to one list needs its partner in the
    // other. With a token needed the run has three rows, ending in "connect"; without, only that
    // one. No subject titles are passed, so failure lines name the agent id.
    QStringList stages;
    if (needsToken)
        stages << QStringLiteral("writeToken") << QStringLiteral("restartGateway");
    QStringList titles;
    if (needsToken)
        titles << QStringLiteral("Writing gateway token") << QStringLiteral("Restarting gateway");
    stages << QStringLiteral("connect");
    titles << QStringLiteral("Adding bots");
    return SetupRun::starting(agentIDs, stages, {}, titles);
}

namespace {

// Its coroutines end without suspending and touch neither the flags nor run(), so changed() is not
// emitted by a scan or a setup.
class EmptyHermesDiscovery final : public HermesLaunchDiscovering
{
public:
    QList<HermesTUIInstallation> launchableInstallations() const override { return {}; }
    QList<HermesTUIInstallation> installationsWithoutCommand() const override { return {}; }
    QCoro::Task<> scan(bool, CancellationToken) override { co_return; }
    QCoro::Task<> setUp(QList<HermesTUIInstallation>, CancellationToken) override { co_return; }
};

// Having no gateway already makes addableAgents() return nothing, before it asks for candidates.
class EmptyOpenClawDiscovery final : public OpenClawDiscovering
{
public:
    QList<OpenClawCandidate> candidates() const override { return {}; }
    std::optional<OpenClawGateway> currentGateway() const override { return std::nullopt; }
    QSet<QString> adding() const override { return {}; }
    std::optional<QString> unavailableReason() const override { return std::nullopt; }
    QCoro::Task<> scan(bool, CancellationToken) override { co_return; }
    QCoro::Task<> setUp(QStringList, CancellationToken) override { co_return; }
};

class EmptyOmpDiscovery final : public OmpDiscovering
{
public:
    QList<OmpInstallation> usableInstallations() const override { return {}; }
    QList<OmpInstallation> unansweredInstallations() const override { return {}; }
    QCoro::Task<> scan(bool, CancellationToken) override { co_return; }
    QCoro::Task<> setUp(QList<OmpInstallation>, QUrl, CancellationToken) override { co_return; }
};

} // namespace

// Each call makes a new model that the caller owns; the roster is not used.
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
