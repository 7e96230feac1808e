/*
 * Wires one process-wide crash report client to its sink, options, scope, log forwarding and exit
 * history. The two-argument start() builds the environment, runs the longer overload and only then
 * publishes the client in an atomic pointer. tagNode(), count() and gauge() load that pointer and
 * do nothing while it is null, so they may be called before a start or in a test host. Metric
 * attributes pass an allow list on their way to the client.
 */
#include "Telemetry.h"

#include "BuildIdentity.h"
#include "HttpTelemetrySink.h"
#include "TelemetryScrubbing.h"

#include "foundation/system/TestHost.h"
#include "foundation/text/HexText.h"
#include "services/StorageRoots.h"

#include <QDir>

#include <atomic>

#ifndef NEMBA_TELEMETRY_ENDPOINT
#define NEMBA_TELEMETRY_ENDPOINT ""
#endif

namespace nemba {

namespace {

const QString invokeAgentOperation = QStringLiteral("gen_ai.invoke_agent");

// The process's client once it started; metrics before that go nowhere.
std::atomic<CrashReportClient *> startedClient{nullptr};

// A function-local static, made on first use. The slot owns the run until the process ends or
// another start() replaces it.
std::unique_ptr<TelemetryRun> &runSlot()
{
    static std::unique_ptr<TelemetryRun> slot;
    return slot;
}

// The timestamp is the crash's own, because the event is captured only at the next start. The
// signal's name serves as the exception type and is repeated in its text, so SIGSEGV gives the
// type "SIGSEGV".
TelemetryEvent crashEvent(const FatalSignalRecord &crash)
{
    TelemetryEvent event;
    event.level = QStringLiteral("fatal");
    event.timestamp = crash.time;
    event.exceptions.append(
        {crash.signalName(), QStringLiteral("The last run ended with the fatal signal %1").arg(crash.signalName())});
    event.context.insert(QStringLiteral("signal"), QVariantMap{{QStringLiteral("number"), crash.signal},
                                                              {QStringLiteral("name"), crash.signalName()}});
    return event;
}

} // namespace

QString rawValue(TelemetryRole role)
{
    switch (role) {
    case TelemetryRole::phoneClient:
        return QStringLiteral("phone_client");
    case TelemetryRole::macClient:
        return QStringLiteral("mac_client");
    case TelemetryRole::macGateway:
        return QStringLiteral("mac_gateway");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new role lacks a case.
    return {};
}

TelemetryRun::TelemetryRun(ExitHistory history, std::function<QDateTime()> now)
    : m_history(std::move(history))
    , m_now(std::move(now))
{
}

// Reads the clock at the moment of quitting, through the same function the start was given.
void TelemetryRun::quitCleanly()
{
    m_history.markCleanExit(m_now());
}

QUrl Telemetry::builtInEndpoint()
{
    return QUrl(QString::fromUtf8(NEMBA_TELEMETRY_ENDPOINT));
}

bool Telemetry::isEnabled()
{
    return !runsInTestHost();
}

// An HTTP sink belongs to the thread that makes the first call, and its queued flushes need that
// thread's event loop.
CrashReportClient &Telemetry::client()
{
    // Kept for the whole process: log lines may be forwarded until its very end.
    static CrashReportClient *const instance = [] {
        const QUrl endpoint = builtInEndpoint();
        std::shared_ptr<TelemetrySink> sink;
        // The HTTP sink's deleter does nothing, so the sink outlives its last shared pointer, just
        // as the client is never freed.
        if (endpoint.isValid() && !endpoint.isEmpty())
            sink = std::shared_ptr<TelemetrySink>(new HttpTelemetrySink(endpoint), [](TelemetrySink *) {});
        else
            sink = std::make_shared<DiscardingTelemetrySink>();
        return new CrashReportClient(std::move(sink));
    }();
    return *instance;
}

void Telemetry::start(TelemetryRole role, const QString &installID)
{
    Environment environment;
    environment.enabled = isEnabled();
    environment.stateFolder = QDir(applicationSupportRoot()).filePath(QStringLiteral("Telemetry"));
    environment.installsFatalSignalHandlers = true;
    environment.gitSHA = BuildIdentity::gitSHA();
    // Returns before client() is reached, so a disabled start makes neither client nor sink and
    // leaves the run slot as it was.
    if (!environment.enabled)
        return;
    CrashReportClient &process = client();
    runSlot() = start(process, role, installID, environment);
    // Published last, so other threads see the client only once its options and scope are set.
    // Metrics and tags sent before this are dropped, not held back.
    startedClient.store(&process);
}

TelemetryRun *Telemetry::run()
{
    return runSlot().get();
}

std::unique_ptr<TelemetryRun> Telemetry::start(CrashReportClient &client, TelemetryRole role, const QString &installID,
                                               const Environment &environment)
{
    if (!environment.enabled)
        return nullptr;
    const std::optional<QString> gitSHA = environment.gitSHA;
    client.start([&gitSHA](CrashReportOptions &options) {
        options.endpoint = builtInEndpoint();
        options.release = BuildIdentity::releaseName();
        options.distribution = BuildIdentity::buildNumber();
        options.environment = QStringLiteral("production");
        options.sendDefaultPii = false;
        options.tracesSampler = &Telemetry::tracesSampleRate;
        // Captures the commit by value, since the hook is kept for later events, when this
        // function's local is gone.
        options.beforeSend = [gitSHA](TelemetryEvent &event) { TelemetryScrubbing::scrubEvent(event, gitSHA); };
        options.beforeBreadcrumb = &TelemetryScrubbing::scrubBreadcrumb;
        options.beforeSendSpan = &TelemetryScrubbing::scrubSpan;
        options.enableLogs = true;
        options.beforeSendLog = &TelemetryScrubbing::scrubLog;
        options.enableMetrics = true;
        options.beforeSendMetric = &TelemetryScrubbing::scrubMetric;
        options.enableExitReports = true;
    });
    auto run = std::make_unique<TelemetryRun>(ExitHistory(environment.stateFolder), environment.now);

    const QString roleText = rawValue(role);
    client.configureScope([&](CrashReportScope &scope) {
        scope.setUser(installID);
        scope.setTag(QStringLiteral("role"), roleText);
        scope.setAttribute(QStringLiteral("role"), roleText);
        // Without a commit both git_sha entries are left out, rather than set to an empty text.
        if (gitSHA) {
            scope.setTag(QStringLiteral("git_sha"), *gitSHA);
            scope.setAttribute(QStringLiteral("git_sha"), *gitSHA);
        }
    });
    // Installed after the scope is set, so forwarded lines carry the install ID and the role. The
    // forwarder holds a reference, so a client passed in here must live as long as lines are
    // forwarded to it.
    LogForwarding::install([&client](LogLevel level, const char *, const QString &message) { client.log(level, message); });

    // What the last run left: its crash as an event, its end as the exit line.
    const QDateTime now = environment.now();
    // Must come before markStarted(), so that this run's own marker is not taken for the last
    // run's.
    if (const auto last = run->m_history.takeLastRun(now)) {
        if (last->crash)
            client.captureEvent(crashEvent(*last->crash));
        run->m_reporter.didReceiveMetricPayloads({last->payload});
    }
    run->m_history.markStarted(now);
    // The handlers write to a path of the same history, so they go in after the last run's record
    // has been taken.
    if (environment.installsFatalSignalHandlers)
        FatalSignalRecorder::install(run->m_history.fatalSignalPath());
    return run;
}

double Telemetry::tracesSampleRate(const QString &operation)
{
    return operation == invokeAgentOperation ? 1.0 : 0.2;
}

const QSet<QString> &Telemetry::allowedMetricAttributeKeys()
{
    static const QSet<QString> keys{QStringLiteral("role"),    QStringLiteral("kind"),    QStringLiteral("attachment_kind"),
                                    QStringLiteral("result"),  QStringLiteral("channel"), QStringLiteral("automatic")};
    return keys;
}

bool Telemetry::isAllowedMetricAttribute(const QString &key)
{
    return allowedMetricAttributeKeys().contains(key);
}

// Entries with other keys are dropped without notice: {"kind": "image", "path": "a.png"} keeps
// only "kind". Keys are compared exactly, so "Kind" would not pass.
TelemetryAttributes Telemetry::allowedMetricAttributes(const QMap<QString, QString> &attributes)
{
    TelemetryAttributes allowed;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        if (isAllowedMetricAttribute(it.key()))
            allowed.insert(it.key(), it.value());
    }
    return allowed;
}

// The key depends on the kind, so the scope can hold one client node and one gateway node side by
// side.
void Telemetry::applyNodeID(CrashReportScope &scope, const QString &nodeID, TelemetryNodeKind kind)
{
    const QString key = (kind == TelemetryNodeKind::client ? QStringLiteral("client") : QStringLiteral("gateway"))
                        + QStringLiteral("_node_id");
    scope.setTag(key, nodeID);
    scope.setAttribute(key, nodeID);
}

// The bytes 0A 1B 2C 3D 4E give "0a1b2c3d". A key shorter than 4 bytes is used whole and gives
// fewer digits.
QString Telemetry::nodeID(const QByteArray &publicKey)
{
    return dataHexString(publicKey.left(4));
}

void Telemetry::tagNode(const QByteArray &publicKey, TelemetryNodeKind kind)
{
    CrashReportClient *client = startedClient.load();
    if (!client)
        return;
    const QString id = nodeID(publicKey);
    client->configureScope([&](CrashReportScope &scope) { applyNodeID(scope, id, kind); });
}

void Telemetry::count(const QString &key, qint64 value, const QMap<QString, QString> &attributes)
{
    if (CrashReportClient *client = startedClient.load())
        client->count(key, value, allowedMetricAttributes(attributes));
}

void Telemetry::gauge(const QString &key, double value, const QString &unit, const QMap<QString, QString> &attributes)
{
    if (CrashReportClient *client = startedClient.load())
        client->gauge(key, value, unit, allowedMetricAttributes(attributes));
}

// The returned function captures nothing and looks up the started client at each call. It can be
// handed out before start() and begins to record once the client is published.
std::function<void(const QString &, double, const QMap<QString, QString> &)> Telemetry::gaugeRecorder()
{
    return [](const QString &key, double value, const QMap<QString, QString> &attributes) {
        gauge(key, value, QString(), attributes);
    };
}

} // namespace nemba
