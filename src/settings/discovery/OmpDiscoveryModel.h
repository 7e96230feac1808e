#pragma once

#include "LocalAgentDiscovery.h"
#include "OmpInstallationScanner.h"

#include "foundation/async/TaskHandle.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace nemba {

class GatewayAgentRoster;
class OmpLaunchStore;

// The omp part of the add-bot sheet: scans for the one omp installation and
// adds the chosen ones as bots ("Adding bots"), each with a launch record
// naming its executable and the project folder. Lives on the UI thread; the
// scan runs off it.
class OmpDiscoveryModel final : public OmpDiscovering
{
    Q_OBJECT

public:
    static inline const QString strengths = QStringLiteral(
        "Coding and terminal tasks in local projects. Can read and edit files, run shell commands, and search the web.");
    static inline const QString noVersion = QStringLiteral("omp did not answer --version here.");
    static inline const QString connectStage = QStringLiteral("connect");

    // `roster` and `launches` must outlive the model and its tasks.
    OmpDiscoveryModel(GatewayAgentRoster &roster, OmpInstallationScanner scanner, OmpLaunchStore &launches,
                      QObject *parent = nullptr);

    // What the last published scan found: one installation or none.
    [[nodiscard]] const QList<OmpInstallation> &candidates() const { return m_candidates; }
    [[nodiscard]] QList<OmpInstallation> usableInstallations() const override;
    [[nodiscard]] QList<OmpInstallation> unansweredInstallations() const override;

    // Callers that come while a scan runs share it.
    QCoro::Task<> scan(bool quietly, CancellationToken token = {}) override;
    // Ignored while one runs or for an empty list. Continues a run of the
    // same installations without retrying its failures; ends with a visible scan.
    QCoro::Task<> setUp(QList<OmpInstallation> installations, QUrl workingFolder, CancellationToken token) override;

    // The key of an installation in setup runs: its executable's path.
    [[nodiscard]] static QString subjectKey(const OmpInstallation &installation) { return installation.executable; }
    // "OMP — " and the folder's last component, or "OMP" when that is blank.
    [[nodiscard]] static QString agentName(const QUrl &folder);
    // The folder's path with "." and ".." resolved (links kept) and no trailing "/" unless it is "/".
    [[nodiscard]] static QString workingFolder(const QUrl &folder);

private:
    // Saves the launch record, then the bot; throws the reason it cannot.
    void addBot(const OmpInstallation &installation, const QString &folder);

    GatewayAgentRoster &m_roster;
    OmpInstallationScanner m_scanner;
    OmpLaunchStore &m_launches;
    QList<OmpInstallation> m_candidates;
    std::optional<TaskHandle<std::optional<OmpInstallation>>> m_scanTask;
    int m_scanGeneration = 0;
    int m_manualScans = 0;
};

} // namespace nemba
