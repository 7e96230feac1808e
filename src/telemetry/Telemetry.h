#pragma once

#include "CrashReportClient.h"
#include "ExitHistory.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace nemba {

// The kind of process that reports.
enum class TelemetryRole { phoneClient, macClient, macGateway };
[[nodiscard]] QString rawValue(TelemetryRole role);

// Whose peer node a tag names.
enum class TelemetryNodeKind { client, gateway };

// One started run: the exit reporter and the run's marker.
class TelemetryRun
{
public:
    TelemetryRun(ExitHistory history, std::function<QDateTime()> now);

    // The process quits cleanly; the next start reports a normal exit.
    void quitCleanly();

    [[nodiscard]] const ExitMetricsReporter &reporter() const { return m_reporter; }

private:
    friend class Telemetry;
    ExitHistory m_history;
    std::function<QDateTime()> m_now;
    ExitMetricsReporter m_reporter;
};

// Starts crash reporting once per process (never in a test host), stamps the
// reports with the install ID, the role and the commit, and filters what
// metrics may carry.
class Telemetry
{
public:
    // What a start uses besides the role and install ID.
    struct Environment
    {
        bool enabled = false;
        // Where the run marker and the fatal-signal record live.
        QString stateFolder;
        bool installsFatalSignalHandlers = false;
        std::optional<QString> gitSHA;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    // The endpoint the build was configured with; empty unless set.
    [[nodiscard]] static QUrl builtInEndpoint();
    // False exactly in a test host; decided once.
    [[nodiscard]] static bool isEnabled();

    // The process's client; its sink posts to the built-in endpoint, or
    // drops everything when there is none. Made on first use (main thread).
    [[nodiscard]] static CrashReportClient &client();

    // Starts the process's client, the exit reporter and log forwarding; does
    // nothing when telemetry is not enabled. Main thread, once.
    static void start(TelemetryRole role, const QString &installID);
    // The process's run, after start; null when telemetry did not start.
    [[nodiscard]] static TelemetryRun *run();

    // The steps of a start over any client: options, scope, log forwarding,
    // the last run's crash and exits, this run's marker. None when `environment`
    // is not enabled.
    [[nodiscard]] static std::unique_ptr<TelemetryRun> start(CrashReportClient &client, TelemetryRole role,
                                                             const QString &installID, const Environment &environment);

    // 1.0 for "gen_ai.invoke_agent", 0.2 for any other operation.
    [[nodiscard]] static double tracesSampleRate(const QString &operation);

    [[nodiscard]] static const QSet<QString> &allowedMetricAttributeKeys();
    [[nodiscard]] static bool isAllowedMetricAttribute(const QString &key);
    // Only the entries whose key is allowed.
    [[nodiscard]] static TelemetryAttributes allowedMetricAttributes(const QMap<QString, QString> &attributes);

    // Sets the tag and then the attribute "client_node_id" or "gateway_node_id".
    static void applyNodeID(CrashReportScope &scope, const QString &nodeID, TelemetryNodeKind kind);
    // The first 4 bytes of a node's public key as 8 lower-case hex digits.
    [[nodiscard]] static QString nodeID(const QByteArray &publicKey);
    // Tags the process's later reports with a node's identity. Any thread.
    static void tagNode(const QByteArray &publicKey, TelemetryNodeKind kind);

    // Metrics of the process's client, attributes filtered. Any thread.
    static void count(const QString &key, qint64 value, const QMap<QString, QString> &attributes = {});
    static void gauge(const QString &key, double value, const QString &unit = {},
                      const QMap<QString, QString> &attributes = {});
    // The gauge seat of the registry and other engines: `gauge` without a unit.
    [[nodiscard]] static std::function<void(const QString &, double, const QMap<QString, QString> &)> gaugeRecorder();
};

} // namespace nemba
