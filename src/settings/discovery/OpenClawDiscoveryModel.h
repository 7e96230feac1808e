#pragma once

#include "LocalAgentDiscovery.h"
#include "OpenClawScanner.h"

#include "foundation/async/TaskHandle.h"
#include "foundation/time/Clock.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace nemba {

struct GatewayAgent;
class GatewayAgentRoster;
class OpenClawConnectionChecking;

// The connect stage's outcome once the setup was given `given` agent ids:
// failed with the first issue ("Nothing to add." without one) when every one
// failed, done when none did, else partial "F of R could not be added".
void finishOpenClawConnect(SetupRun &run, qsizetype given);

// "openclaw-local-<profile or default>-<agent id>": the memory namespace of
// the bots the one-step setup saves.
[[nodiscard]] QString openClawLocalNamespace(const OpenClawCandidate &agent);
// Lower case, no surrounding white space or trailing "/", http→ws, https→wss.
[[nodiscard]] QString normalizedOpenClawEndpoint(const QString &endpoint);
// A new gateway token: 32 random bytes, URL-safe Base64 without padding.
// Throws std::runtime_error when the random source fails.
[[nodiscard]] QString makeOpenClawGatewayToken();

// How long the setup waits for a restarted gateway, and how often it asks.
struct OpenClawSetupTimings
{
    Duration readyTimeout = std::chrono::seconds(90);
    Duration pollInterval = std::chrono::seconds(1);
};

// The OpenClaw part of the add-bot sheet: scans for the local gateway and its
// agents, offers those that are not bots yet, says why a gateway cannot be
// used, and sets the chosen agents up in one step: a gateway without a token
// gets a new one written into OpenClaw's configuration and is restarted and
// waited for; then each agent is tried over a trial connection and saved
// with the token as its key. Lives on the UI thread; commands, scans and
// keyring reads run off it.
class OpenClawDiscoveryModel final : public OpenClawDiscovering
{
    Q_OBJECT

public:
    using Timings = OpenClawSetupTimings;

    static inline const QString unreadableGateway = QStringLiteral("Nemba found OpenClaw but could not read its gateway.");
    static inline const QString unreadableToken = QStringLiteral(
        "This gateway already has a token, and OpenClaw does not hand it back. Use Add manually: "
        "`openclaw dashboard --no-open` copies a link holding it.");

    // `roster`, `checker` and `clock` must outlive the model and its tasks.
    OpenClawDiscoveryModel(GatewayAgentRoster &roster, OpenClawScanner scanner, OpenClawConnectionChecking &checker,
                           Clock &clock, Timings timings = {}, QObject *parent = nullptr);

    [[nodiscard]] const std::optional<OpenClawScan> &lastScan() const { return m_scan; }
    [[nodiscard]] QList<OpenClawCandidate> candidates() const override;
    // The scanned gateway; an unreadable token that Nemba knows counts as ready.
    [[nodiscard]] std::optional<OpenClawGateway> currentGateway() const override;
    [[nodiscard]] QSet<QString> adding() const override { return m_adding; }
    [[nodiscard]] std::optional<QString> unavailableReason() const override;

    // Callers that come while a scan runs share it.
    QCoro::Task<> scan(bool quietly, CancellationToken token = {}) override;
    // Ignored while one runs, without a gateway or for no ids.
    QCoro::Task<> setUp(QStringList agentIDs, CancellationToken token) override;

    // Whether the saved bot is that scanned agent of the gateway at `endpoint` (normalised).
    [[nodiscard]] static bool isSameAgent(const GatewayAgent &saved, const OpenClawCandidate &agent,
                                          const std::optional<QString> &endpoint);
    // The bot saved for an agent of the gateway at `endpoint`.
    [[nodiscard]] static GatewayAgent agentFor(const OpenClawCandidate &agent, const QString &endpoint);

private:
    // The token written and the gateway restarted and answering; none when a
    // step failed (the run says which).
    QCoro::Task<std::optional<QString>> writeTokenAndRestart(SetupRun &run, OpenClawGateway gateway,
                                                             CancellationToken token);
    QCoro::Task<bool> waitForGateway(OpenClawGateway gateway, QString newToken, CancellationToken token);
    // Fails `stage` with `reason`, skips what is left and publishes the run.
    void failStep(SetupRun &run, const QString &stage, const QString &reason);
    // The agent of that id in the published scan.
    [[nodiscard]] std::optional<OpenClawCandidate> scannedAgent(const QString &id) const;
    // The first saved OpenClaw bot of this gateway, whose key may be the token.
    [[nodiscard]] std::optional<QString> recoverySource(const OpenClawScan &scan) const;

    GatewayAgentRoster &m_roster;
    OpenClawScanner m_scanner;
    OpenClawConnectionChecking &m_checker;
    Clock &m_clock;
    Timings m_timings;
    std::optional<OpenClawScan> m_scan;
    QSet<QString> m_adding;
    std::optional<TaskHandle<OpenClawScan>> m_scanTask;
    int m_scanGeneration = 0;
    int m_manualScans = 0;
    std::optional<QString> m_writtenToken;
    std::optional<QString> m_recovered;
};

} // namespace nemba
