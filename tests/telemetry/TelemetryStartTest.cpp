// Telemetry's start over a client whose live sink posts to a loopback
// collector: the options, the scope, log forwarding and what the hooks leave.
#include "BuildIdentity.h"
#include "HttpTelemetrySink.h"
#include "Telemetry.h"

#include "LoopbackCollector.h"
#include "TelemetryTestSupport.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

NEMBA_LOGGING_CATEGORY(lcStartTest, "telemetry-test")

// The lines Qt's logging writes while it lives (the system log's copy).
class SystemLogCapture
{
public:
    // The captured lines are static and outlive each instance, so a new capture starts by clearing
    // what an earlier one left.
    SystemLogCapture()
    {
        lines().clear();
        // Takes the place of the handler before it and passes nothing on. Lines logged while a
        // capture lives are therefore neither printed nor seen by the test run's warning gate,
        // which would fail the test for them.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            lines().append(message);
        });
    }
    ~SystemLogCapture() { qInstallMessageHandler(m_previous); }

    // Static because a Qt message handler is a plain function pointer: its lambda can capture
    // nothing and has to reach the list without an instance.
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    QtMessageHandler m_previous;
};

// An enabled environment whose state goes to the test's own temporary folder, so no run sees what
// another one left. Pass std::nullopt for a build without a known commit.
Telemetry::Environment enabledIn(const QTemporaryDir &folder, std::optional<QString> gitSHA)
{
    Telemetry::Environment environment;
    environment.enabled = true;
    environment.stateFolder = folder.path();
    environment.gitSHA = std::move(gitSHA);
    return environment;
}

// Ends log forwarding when a test is over. Declare it after the client: locals are destroyed in
// reverse order, so the forwarding is gone before the client is, and no later log line can reach a
// dead one.
struct ForwardingReset
{
    ~ForwardingReset() { LogForwarding::install({}); }
};

} // namespace

TEST(TelemetryStart, StampsTheScopeAndOnlyRedactedSecretsReachTheCollectorAndTheSystemLog)
{
    LoopbackCollector collector;
    HttpTelemetrySink sink(collector.endpoint());
    // The sink lives on the stack, so the shared pointer gets a deleter that does nothing. The
    // sink must be declared before the client in order to outlive it.
    CrashReportClient client(std::shared_ptr<TelemetrySink>(&sink, [](TelemetrySink *) {}));
    QTemporaryDir state;
    const ForwardingReset reset;
    const auto run = Telemetry::start(client, TelemetryRole::macClient, QStringLiteral("install-1"),
                                      enabledIn(state, QStringLiteral("9fc20ab4e1d2")));
    ASSERT_TRUE(run);
    ASSERT_TRUE(client.isEnabled());

    const QString canary = QStringLiteral("canary-5e3f9a7b41");
    // Makes this exact text known as a secret. It has to come before the logging below, since
    // nothing else in "the peer echoed ... back" marks the word as one.
    LogScrubber::noteSecret(canary);
    {
        // In a block of its own, so the handler that was there before is back before the rest of
        // the test runs.
        const SystemLogCapture systemLog;
        logError(QStringLiteral("Authorization: Bearer abc"), lcStartTest());
        logWarning(QStringLiteral("the peer echoed ") + canary + QStringLiteral(" back"), lcStartTest());
        for (const QString &line : SystemLogCapture::lines()) {
            EXPECT_FALSE(line.contains(QStringLiteral("abc"))) << line.toStdString();
            EXPECT_FALSE(line.contains(canary)) << line.toStdString();
        }
        // Shows that the capture did receive the lines; without it the loop above would also pass
        // on an empty list.
        EXPECT_TRUE(SystemLogCapture::lines().contains(QStringLiteral("Authorization: [redacted]")));
    }
    TelemetryEvent event;
    event.message = TelemetryMessage{QStringLiteral("save failed, password=hunter2"), std::nullopt, {}};
    client.captureEvent(event);

    // The sink posts over real loopback HTTP, so the records arrive only while the event loop
    // runs. Reading them without these waits would find too few.
    ASSERT_TRUE(collector.waitFor(QStringLiteral("log"), 2));
    ASSERT_TRUE(collector.waitFor(QStringLiteral("event"), 1));
    const QList<QJsonObject> logs = collector.records(QStringLiteral("log"));
    EXPECT_EQ(logs[0].value("body").toString(), QStringLiteral("Authorization: [redacted]"));
    EXPECT_EQ(logs[0].value("level").toString(), QStringLiteral("error"));
    EXPECT_EQ(logs[1].value("body").toString(), QStringLiteral("the peer echoed [redacted] back"));
    EXPECT_EQ(logs[1].value("level").toString(), QStringLiteral("warn"));
    // Compares the whole object, so an attribute beyond the role and the commit would fail here as
    // well. The same holds for the tags below.
    EXPECT_EQ(logs[0].value("attributes").toObject(),
              (QJsonObject{{"role", "mac_client"}, {"git_sha", "9fc20ab4e1d2"}}));

    const QJsonObject sent = collector.records(QStringLiteral("event")).constFirst();
    // The message goes out with its formatted text alone; an absent template or parameter list
    // leaves no key behind.
    EXPECT_EQ(sent.value("message").toObject(), (QJsonObject{{"formatted", "save failed, password=[redacted]"}}));
    EXPECT_EQ(sent.value("contexts").toObject().value("app").toObject().value("git_sha").toString(),
              QStringLiteral("9fc20ab4e1d2"));
    EXPECT_EQ(sent.value("user").toObject().value("id").toString(), QStringLiteral("install-1"));
    EXPECT_EQ(sent.value("tags").toObject(), (QJsonObject{{"role", "mac_client"}, {"git_sha", "9fc20ab4e1d2"}}));
    EXPECT_EQ(sent.value("release").toString(), BuildIdentity::releaseName());
    EXPECT_EQ(sent.value("dist").toString(), BuildIdentity::buildNumber());
    EXPECT_EQ(sent.value("environment").toString(), QStringLiteral("production"));
    // Searches the full JSON of each record, so the secret is found in whatever field it might
    // have slipped into.
    for (const QJsonObject &record : collector.records())
        EXPECT_FALSE(QJsonDocument(record).toJson().contains(canary.toUtf8()));
}

TEST(TelemetryStart, WithoutACommitTheScopeHasOnlyTheRole)
{
    RecordingSink sink;
    CrashReportClient client(std::shared_ptr<TelemetrySink>(&sink, [](TelemetrySink *) {}));
    QTemporaryDir state;
    const ForwardingReset reset;
    const auto run = Telemetry::start(client, TelemetryRole::macClient, QStringLiteral("id"), enabledIn(state, std::nullopt));
    const CrashReportScope scope = client.scope();
    EXPECT_EQ(scope.userID, QStringLiteral("id"));
    // An exact match: an unknown commit leaves the git_sha key out altogether rather than sending
    // it without a value.
    EXPECT_EQ(scope.tags, (QMap<QString, QString>{{QStringLiteral("role"), QStringLiteral("mac_client")}}));
    EXPECT_EQ(scope.attributes, (TelemetryAttributes{{QStringLiteral("role"), QStringLiteral("mac_client")}}));
}

TEST(TelemetryStart, ADisabledProcessStartsNothing)
{
    RecordingSink sink;
    CrashReportClient client(std::shared_ptr<TelemetrySink>(&sink, [](TelemetrySink *) {}));
    QTemporaryDir state;
    // The same environment as in the other tests but for this one flag, so the flag alone decides
    // that nothing starts. No ForwardingReset is needed, as a refused start installs no
    // forwarding.
    Telemetry::Environment environment = enabledIn(state, std::nullopt);
    environment.enabled = false;
    EXPECT_FALSE(Telemetry::start(client, TelemetryRole::macClient, QStringLiteral("id"), environment));
    EXPECT_FALSE(client.isEnabled());
    // Tries each way in: the app's log, the client's own log and a transaction. All must be
    // harmless to call on a disabled client and leave the sink empty.
    logError(QStringLiteral("not forwarded"), lcStartTest());
    client.log(LogLevel::error, QStringLiteral("dropped"));
    (void)client.startTransaction(QStringLiteral("t"), QStringLiteral("gen_ai.invoke_agent"));
    EXPECT_TRUE(sink.envelopes().isEmpty());
    // Not even a start marker may be written, or a later enabled start would report this run's
    // end.
    EXPECT_TRUE(QDir(state.path()).isEmpty());
    EXPECT_EQ(rawValue(TelemetryRole::phoneClient), QStringLiteral("phone_client"));
    EXPECT_EQ(rawValue(TelemetryRole::macGateway), QStringLiteral("mac_gateway"));
}

TEST(TelemetryStart, TheSamplerKeepsEveryAgentTurnAndAFifthOfTheRest)
{
    // The operation must match exactly: the upper-case spelling and the empty name both get the
    // ordinary rate of 0.2.
    const struct
    {
        const char *operation;
        double rate;
    } cases[] = {{"gen_ai.invoke_agent", 1.0}, {"gen_ai.chat", 0.2}, {"", 0.2}, {"GEN_AI.INVOKE_AGENT", 0.2}};
    for (const auto &c : cases)
        EXPECT_EQ(Telemetry::tracesSampleRate(QString::fromUtf8(c.operation)), c.rate) << c.operation;

    RecordingSink sink;
    // Stands in for the random number, and the client reads it by reference at each draw. A
    // transaction is kept when the draw is below its rate: 0.5 is below 1.0 but not below 0.2, so
    // "kept" stays and "dropped" goes; at 0.1 the ordinary rate lets "lucky" through.
    double draw = 0.5;
    CrashReportClient client(std::shared_ptr<TelemetrySink>(&sink, [](TelemetrySink *) {}), [&draw] { return draw; });
    QTemporaryDir state;
    const ForwardingReset reset;
    const auto run = Telemetry::start(client, TelemetryRole::macClient, QStringLiteral("id"), enabledIn(state, std::nullopt));
    client.startTransaction(QStringLiteral("kept"), QStringLiteral("gen_ai.invoke_agent"))->finish(SpanStatus::ok);
    client.startTransaction(QStringLiteral("dropped"), QStringLiteral("ui.load"))->finish(SpanStatus::ok);
    draw = 0.1;
    client.startTransaction(QStringLiteral("lucky"), QStringLiteral("ui.load"))->finish(SpanStatus::ok);
    QStringList names;
    for (const QJsonObject &body : sink.of(QStringLiteral("transaction")))
        names.append(body.value("transaction").toString());
    EXPECT_EQ(names, (QStringList{QStringLiteral("kept"), QStringLiteral("lucky")}));
}

TEST(TelemetryStart, MetricsCarryOnlyAllowedAttributesAndNodeTagsTakeFourBytes)
{
    // An attribute that is not on the list is removed with its key, not redacted: agent_id leaves
    // no trace.
    EXPECT_EQ(Telemetry::allowedMetricAttributes({{QStringLiteral("kind"), QStringLiteral("hermes")},
                                                  {QStringLiteral("result"), QStringLiteral("ok")},
                                                  {QStringLiteral("agent_id"), QStringLiteral("a-1")}}),
              (TelemetryAttributes{{QStringLiteral("kind"), QStringLiteral("hermes")},
                                   {QStringLiteral("result"), QStringLiteral("ok")}}));
    EXPECT_EQ(Telemetry::allowedMetricAttributeKeys().size(), 6);
    EXPECT_TRUE(Telemetry::isAllowedMetricAttribute(QStringLiteral("attachment_kind")));
    // The names are compared with their case, unlike the keys in the scrubbing rules.
    EXPECT_FALSE(Telemetry::isAllowedMetricAttribute(QStringLiteral("Kind")));

    // Six bytes go in and the first four come out as eight lower-case hex digits; the trailing
    // 0102 is cut off.
    const QString id = Telemetry::nodeID(QByteArray::fromHex("deadBEEF0102"));
    EXPECT_EQ(id, QStringLiteral("deadbeef"));
    CrashReportScope scope;
    Telemetry::applyNodeID(scope, id, TelemetryNodeKind::client);
    // The kind picks the key, so the gateway's id is added beside the client's and does not
    // replace it.
    Telemetry::applyNodeID(scope, QStringLiteral("0a0b0c0d"), TelemetryNodeKind::gateway);
    EXPECT_EQ(scope.tags, (QMap<QString, QString>{{QStringLiteral("client_node_id"), QStringLiteral("deadbeef")},
                                                  {QStringLiteral("gateway_node_id"), QStringLiteral("0a0b0c0d")}}));
    EXPECT_EQ(scope.attributes.value(QStringLiteral("client_node_id")), QStringLiteral("deadbeef"));

    RecordingSink sink;
    CrashReportClient client(std::shared_ptr<TelemetrySink>(&sink, [](TelemetrySink *) {}));
    QTemporaryDir state;
    const ForwardingReset reset;
    const auto run = Telemetry::start(client, TelemetryRole::macClient, QStringLiteral("id"), enabledIn(state, std::nullopt));
    // The caller filters the attributes before handing them over, so the token entry is already
    // gone when the client sees them.
    client.gauge(QStringLiteral("config.managed_agents"), 2, QString(),
                 Telemetry::allowedMetricAttributes({{QStringLiteral("kind"), QStringLiteral("omp")},
                                                     {QStringLiteral("token"), QStringLiteral("t")}}));
    const QList<QJsonObject> metrics = sink.of(QStringLiteral("metric"));
    ASSERT_EQ(metrics.size(), 1);
    EXPECT_EQ(metrics[0].value("name").toString(), QStringLiteral("config.managed_agents"));
    EXPECT_EQ(metrics[0].value("type").toString(), QStringLiteral("gauge"));
    EXPECT_EQ(metrics[0].value("value").toDouble(), 2);
    // The role was not passed with the gauge: it comes from the scope that the start stamped and
    // is merged with the metric's own attributes.
    EXPECT_EQ(metrics[0].value("attributes").toObject(), (QJsonObject{{"role", "mac_client"}, {"kind", "omp"}}));
}

TEST(BuildIdentity, VersionTextsWithAndWithoutACommit)
{
    using namespace BuildIdentity;
    // Surrounding white space, such as the line break a command prints after a hash, is trimmed. A
    // text with nothing else in it counts as no commit, and so do bytes that are not valid UTF-8.
    EXPECT_EQ(gitSHAFrom("  9fc20ab4e1d2\n"), QStringLiteral("9fc20ab4e1d2"));
    EXPECT_EQ(gitSHAFrom(" \n\t\n"), std::nullopt);
    EXPECT_EQ(gitSHAFrom("\xff\xfe"), std::nullopt);
    // The display text shows the first seven characters of the commit.
    EXPECT_EQ(displayVersion(QStringLiteral("2.4"), QStringLiteral("318"), gitSHAFrom("  9fc20ab4e1d2\n")),
              QStringLiteral("2.4 (318) \u00B7 9fc20ab"));
    EXPECT_EQ(displayVersion(QStringLiteral("2.4"), QStringLiteral("318"), std::nullopt), QStringLiteral("2.4 (318)"));
    // A commit shorter than seven characters is shown whole, without padding.
    EXPECT_EQ(displayVersion(QStringLiteral("2.4"), QStringLiteral("318"), QStringLiteral("9fc20")),
              QStringLiteral("2.4 (318) \u00B7 9fc20"));
    EXPECT_EQ(releaseName(QStringLiteral("com.quellbrook.nemba"), QStringLiteral("2.4"), QStringLiteral("318")),
              QStringLiteral("com.quellbrook.nemba@2.4+318"));

    // This build: the project's version, no build number set, the commit it was made from.
    EXPECT_EQ(appVersion(), QStringLiteral("0.1"));
    EXPECT_EQ(buildNumber(), QStringLiteral("1"));
    EXPECT_EQ(releaseName(), QStringLiteral("com.quellbrook.nemba@0.1+1"));
    // A build made without a known commit is accepted too, and the two checks are then skipped.
    // When there is one it must be the full hash of 40 digits, since shortening is left to the
    // display text.
    if (const auto sha = gitSHA()) {
        EXPECT_EQ(sha->size(), 40);
        EXPECT_TRUE(displayVersion().endsWith(sha->left(7)));
    }
}
