#pragma once

#include "HermesInstallationScanner.h"
#include "LocalAgentDiscovery.h"

#include "foundation/async/TaskHandle.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class GatewayAgentRoster;
class HermesLaunchChecking;
enum class HermesGatewayRoad;
class HermesLaunchStore;

// The Hermes part of the add-bot sheet: scans for homes and profiles, offers
// those that are not bots yet, and sets the chosen ones up: each must start
// ("Starting gateway") before its bot and launch record are saved ("Adding
// bots"). Lives on the UI thread; the scans and checks run off it.
class HermesLaunchDiscoveryModel final : public HermesLaunchDiscovering
{
    Q_OBJECT

public:
    static inline const QString strengths = QStringLiteral(
        "Long-running coding and research tasks. Can read and edit files, run shell commands, and search the web.");
    static inline const QString noInterpreter = QStringLiteral("Nemba found no Hermes Python interpreter here.");
    static inline const QString noProvider =
        QStringLiteral("No model provider is configured. Add one in Hermes, then try again.");
    // The launch check's row once every home checked so far attached to a
    // gateway already serving it: nothing is started for those.
    static inline const QString attachingTitle = QStringLiteral("Attaching to running gateway");

    // Without a scanner the first scan builds the live one and keeps it.
    // `roster` and `launches` must outlive the model and its tasks.
    HermesLaunchDiscoveryModel(GatewayAgentRoster &roster, std::optional<HermesInstallationScanner> scanner,
                               HermesLaunchStore &launches, std::shared_ptr<HermesLaunchChecking> checker,
                               QObject *parent = nullptr);

    [[nodiscard]] const QList<HermesTUIInstallation> &candidates() const { return m_candidates; }
    // The candidates that are not bots yet: no agent has their namespace,
    // and no launch record names their home.
    [[nodiscard]] QList<HermesTUIInstallation> newInstallations() const;
    [[nodiscard]] QList<HermesTUIInstallation> launchableInstallations() const override;
    [[nodiscard]] QList<HermesTUIInstallation> installationsWithoutCommand() const override;

    // Callers that come while a scan runs share it.
    QCoro::Task<> scan(bool quietly, CancellationToken token = {}) override;
    // Ignored while one runs or for an empty list. Ends with a visible scan.
    QCoro::Task<> setUp(QList<HermesTUIInstallation> installations, CancellationToken token) override;

    // "hermes-launch-" and the profile, or "default" for the home itself.
    [[nodiscard]] static QString memoryNamespace(const HermesTUIInstallation &installation);

private:
    // One stage ("startHermes": the launch check, "connect": the bot and its
    // record) over the installations that have not failed yet, one after another.
    QCoro::Task<> runStage(SetupRun &run, QList<HermesTUIInstallation> installations, QString stage);
    // Keeps the launch check's row to how the homes were reached: started
    // once any was, attaching while all attached. `run` must outlive the
    // checks it is handed to.
    [[nodiscard]] std::function<void(HermesGatewayRoad)> followRoads(SetupRun &run, std::shared_ptr<bool> anyStarted);
    void addBot(const HermesTUIInstallation &installation);

    GatewayAgentRoster &m_roster;
    std::optional<HermesInstallationScanner> m_scanner;
    HermesLaunchStore &m_launches;
    std::shared_ptr<HermesLaunchChecking> m_checker;
    QList<HermesTUIInstallation> m_candidates;
    std::optional<TaskHandle<QList<HermesTUIInstallation>>> m_scanTask;
    int m_scanGeneration = 0;
    int m_manualScans = 0;
};

} // namespace nemba
