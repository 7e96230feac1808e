#pragma once

#include "OmpInstallationScanner.h"
#include "OmpLaunch.h"

#include "foundation/async/CancellationToken.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace nemba {

class GatewayAgentRoster;

// The status of one stage of a setup run.
struct GatewaySetupStageStatus
{
    enum class Kind { done, partial, failed, pending, running };

    Kind kind = Kind::pending;
    std::optional<QString> detail;

    // "done", "partial", "failed", "pending" or "running", as the stage rows take it.
    [[nodiscard]] QString rawValue() const;

    friend bool operator==(const GatewaySetupStageStatus &, const GatewaySetupStageStatus &) = default;
};

// A setup run of one system: what it sets up, its stage rows and the reason
// each subject failed.
struct SetupRun
{
    struct Stage
    {
        QString stage;
        GatewaySetupStageStatus status;
        // The row's label; the raw stage name when empty.
        QString title;

        [[nodiscard]] QString label() const { return title.isEmpty() ? stage : title; }

        friend bool operator==(const Stage &, const Stage &) = default;
    };

    // Each subject's key (failures are recorded under it).
    QStringList subjects;
    // The name of each subject in failure lines, by index; the key where missing.
    QStringList subjectTitles;
    QList<Stage> stages;
    QHash<QString, QString> failures;

    // Every stage pending, no failures. `stageTitles` label the stages by index.
    [[nodiscard]] static SetupRun starting(QStringList subjects, const QStringList &stageNames,
                                           QStringList subjectTitles = {}, const QStringList &stageTitles = {});

    // The first row of `stage`; nothing without one.
    void setStatus(const GatewaySetupStageStatus &status, const QString &stage);
    // "<title>: <reason>" for each failed subject, in subject order.
    [[nodiscard]] QStringList issues() const;
    // The stage's outcome from the failures: done when every one of the
    // `expected` subjects of this pass succeeded, partial when some did,
    // else failed with the first issue ("Nothing to do." without one), which
    // also skips the stages still pending.
    void finish(const QString &stage, qsizetype expected);
    // Every pending stage fails with "Skipped".
    void skipPending();
    // Whether `subject` has a recorded failure.
    [[nodiscard]] bool hasFailed(const QString &subject) const { return failures.contains(subject); }

    friend bool operator==(const SetupRun &, const SetupRun &) = default;
};

// A Hermes installation found on this computer; `home` is its identity.
struct HermesTUIInstallation
{
    std::optional<QString> profile;
    QUrl home;
    std::optional<QString> executable;

    // The profile, trimmed and capitalised, or "Hermes".
    [[nodiscard]] QString displayName() const;

    friend bool operator==(const HermesTUIInstallation &, const HermesTUIInstallation &) = default;
};

// An agent of the local OpenClaw gateway; `id` is its identity.
struct OpenClawCandidate
{
    QString id;
    QString name;
    bool isDefault = false;
    std::optional<QString> profile;

    friend bool operator==(const OpenClawCandidate &, const OpenClawCandidate &) = default;
};

struct OpenClawGateway
{
    enum class Readiness { ready, needsToken, unreadableToken, notOurs };

    QString endpoint;
    QString token;
    Readiness readiness = Readiness::ready;
    // For notOurs.
    QString notOursReason;
    bool isServiceInstalled = false;

    // Agents of a ready gateway, or of one that only needs our token, can be added.
    [[nodiscard]] bool acceptsAgents() const
    {
        return readiness == Readiness::ready || readiness == Readiness::needsToken;
    }

    friend bool operator==(const OpenClawGateway &, const OpenClawGateway &) = default;
};

// What every discovery model publishes: whether a visible scan or a setup
// runs, and the run of the last setup.
class DiscoveryModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] bool isScanning() const { return m_isScanning; }
    [[nodiscard]] bool isSettingUp() const { return m_isSettingUp; }
    [[nodiscard]] const std::optional<SetupRun> &run() const { return m_run; }
    void setRun(std::optional<SetupRun> run);

    // Returns once what was found is published. A quiet scan leaves
    // isScanning() alone and does not count as a manual scan; one whose
    // `token` is cancelled while no manual scan waits publishes nothing.
    // Never fails.
    virtual QCoro::Task<> scan(bool quietly, CancellationToken token = {}) = 0;

Q_SIGNALS:
    // Anything published changed.
    void changed();

protected:
    void setScanning(bool scanning);
    void setSettingUp(bool settingUp);

private:
    bool m_isScanning = false;
    bool m_isSettingUp = false;
    std::optional<SetupRun> m_run;
};

class HermesLaunchDiscovering : public DiscoveryModel
{
    Q_OBJECT

public:
    using DiscoveryModel::DiscoveryModel;

    // Found, not yet bots, with an interpreter; in scan order.
    [[nodiscard]] virtual QList<HermesTUIInstallation> launchableInstallations() const = 0;
    // Found, not yet bots, without one.
    [[nodiscard]] virtual QList<HermesTUIInstallation> installationsWithoutCommand() const = 0;
    // The key of an installation in setup runs and selections: its home's path.
    [[nodiscard]] static QString subjectKey(const HermesTUIInstallation &installation);
    // The launch check's row until a home is known to be served already.
    static inline const QString startingGatewayTitle = QStringLiteral("Starting gateway");
    // A fresh run of "startHermes" (startingGatewayTitle) and "connect" ("Adding bots").
    [[nodiscard]] static SetupRun startingRun(const QList<HermesTUIInstallation> &installations);

    // Tries and saves each installation; failures land in run(). Never fails.
    virtual QCoro::Task<> setUp(QList<HermesTUIInstallation> installations, CancellationToken token) = 0;
};

class OpenClawDiscovering : public DiscoveryModel
{
    Q_OBJECT

public:
    using DiscoveryModel::DiscoveryModel;

    [[nodiscard]] virtual QList<OpenClawCandidate> candidates() const = 0;
    [[nodiscard]] virtual std::optional<OpenClawGateway> currentGateway() const = 0;
    // Agent ids being added right now.
    [[nodiscard]] virtual QSet<QString> adding() const = 0;
    // Why the local OpenClaw cannot be added, or none.
    [[nodiscard]] virtual std::optional<QString> unavailableReason() const = 0;
    virtual QCoro::Task<> setUp(QStringList agentIDs, CancellationToken token) = 0;

    // The candidates when the current gateway accepts agents, else none.
    [[nodiscard]] QList<OpenClawCandidate> addableAgents() const;
    // A new run for `agentIDs`: writeToken and restartGateway when the gateway
    // needs a token, then connect.
    [[nodiscard]] static SetupRun startingRun(const QStringList &agentIDs, bool needsToken);
};

class OmpDiscovering : public DiscoveryModel
{
    Q_OBJECT

public:
    using DiscoveryModel::DiscoveryModel;

    // Answered "--version"; in scan order.
    [[nodiscard]] virtual QList<OmpInstallation> usableInstallations() const = 0;
    [[nodiscard]] virtual QList<OmpInstallation> unansweredInstallations() const = 0;
    virtual QCoro::Task<> setUp(QList<OmpInstallation> installations, QUrl workingFolder, CancellationToken token) = 0;
};

// Where the add-bot sheet gets its discovery models (one set per sheet, over
// the roster), the Hermes presence advice and the stored omp launches.
class LocalAgentDiscovery
{
public:
    virtual ~LocalAgentDiscovery() = default;

    [[nodiscard]] virtual std::unique_ptr<HermesLaunchDiscovering> makeHermes(GatewayAgentRoster &roster) = 0;
    [[nodiscard]] virtual std::unique_ptr<OpenClawDiscovering> makeOpenClaw(GatewayAgentRoster &roster) = 0;
    [[nodiscard]] virtual std::unique_ptr<OmpDiscovering> makeOmp(GatewayAgentRoster &roster) = 0;
    // How Hermes is set up here, when that needs explaining; none otherwise.
    // May wait on the login shell, never on the UI thread.
    virtual QCoro::Task<std::optional<QString>> hermesPresenceNote() = 0;
    // The stored launch of an omp agent; none without a readable one.
    [[nodiscard]] virtual std::optional<OmpLaunch> ompLaunch(const QString &agentID) const = 0;
};

// Discovery until it lands: every scan ends at once finding nothing.
class NothingFoundDiscovery final : public LocalAgentDiscovery
{
public:
    [[nodiscard]] std::unique_ptr<HermesLaunchDiscovering> makeHermes(GatewayAgentRoster &roster) override;
    [[nodiscard]] std::unique_ptr<OpenClawDiscovering> makeOpenClaw(GatewayAgentRoster &roster) override;
    [[nodiscard]] std::unique_ptr<OmpDiscovering> makeOmp(GatewayAgentRoster &roster) override;
    QCoro::Task<std::optional<QString>> hermesPresenceNote() override;
    [[nodiscard]] std::optional<OmpLaunch> ompLaunch(const QString &) const override { return std::nullopt; }
};

} // namespace nemba
