// The last run's end, reported at the next start: the exit line's form, and a
// child process that dies of SIGSEGV or quits cleanly before starting again.
#include "ExitHistory.h"
#include "ExitMetricsReporter.h"
#include "foundation/system/TestHost.h"

#include "LogCapture.h"
#include "LoopbackCollector.h"
#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Reads an ISO time; the Z at its end makes the result UTC, so comparisons and printed times do
// not depend on the machine's time zone. A malformed text gives an invalid QDateTime and no
// failure of its own.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// What a finished child leaves to check. The status tells a death by signal (CrashExit) from an
// ordinary exit (NormalExit), whatever the exit code was.
struct ChildRun
{
    QProcess::ExitStatus status;
    QString output;
};

// Starts the child program with its mode, state folder and collector URL, in that order, and waits
// for its end. Two calls with the same state folder act as two starts of one installation, as the
// folder is what the second run inherits from the first.
ChildRun runChild(const QString &mode, const QString &state, const QUrl &collector, bool testHost = false)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken out first, so a variable inherited from the test runner cannot make a test host of a
    // child that is meant to start telemetry.
    environment.remove(QString::fromLatin1(testHostVariable));
    if (testHost)
        environment.insert(QString::fromLatin1(testHostVariable), QString());
    // The sanitizer leaves fatal signals to the process's own handler.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:handle_segv=0:handle_abort=0"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(NEMBA_TELEMETRY_CHILD), {mode, state, collector.toString()});
    // Waits by running the event loop, because the collector lives in this process and has to
    // answer the child's posts meanwhile. A child that could not be started also ends the wait,
    // with an empty output.
    EXPECT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }));
    return {child.exitStatus(), QString::fromUtf8(child.readAllStandardOutput()).trimmed()};
}

} // namespace

TEST(ExitMetricsReporter, OneWarningLinePerPayloadWithExits)
{
    // Exits are present but every count is zero. That still gives a line, with "none" in both
    // brackets, unlike the payload below that has no exits at all.
    ExitMetrics quiet;
    ExitMetrics busy;
    busy.foreground.normal = 3;
    // Counted here but absent from the expected line: a foreground memory-pressure exit is not
    // printed, and the other counts must not shift because of it.
    busy.foreground.memoryPressure = 4;
    busy.foreground.illegalInstruction = 1;
    busy.background.watchdog = 1;
    busy.background.bgTaskTimeout = 2;
    const LogCapture capture;
    ExitMetricsReporter().didReceiveMetricPayloads({
        {at("2025-01-01T10:00:00Z"), at("2025-01-02T10:00:00Z"), busy},
        {at("2025-01-02T10:00:00Z"), at("2025-01-03T10:00:00Z"), std::nullopt},
        {at("2025-01-03T10:00:00Z"), at("2025-01-04T09:30:05Z"), quiet},
    });
    // Three payloads give two lines, as the one with std::nullopt is skipped. Counts of zero are
    // left out of the brackets, and the lines keep the order of the payloads.
    EXPECT_EQ(capture.lines(),
              (QStringList{QStringLiteral("com.quellbrook.nemba.metrickit: MetricKit exits 2025-01-01 10:00:00 +0000"
                                          "\u20132025-01-02 10:00:00 +0000: foreground[normal=3 illegalInstruction=1] "
                                          "background[watchdog=1 bgTaskTimeout=2]"),
                           QStringLiteral("com.quellbrook.nemba.metrickit: MetricKit exits 2025-01-03 10:00:00 +0000"
                                          "\u20132025-01-04 09:30:05 +0000: foreground[none] background[none]")}));
}

TEST(ExitHistory, AMarkerLeftBehindIsAnAbnormalExitAndACleanQuitANormalOne)
{
    // Three histories over one folder stand for three starts of the app. The earlier ones are
    // still in scope when the next one reads, so what they pass on must already be in the folder
    // and cannot wait for a destructor.
    QTemporaryDir folder;
    ExitHistory first(folder.path());
    // An empty folder means a first start, with no last run to report.
    EXPECT_FALSE(first.takeLastRun(at("2025-01-01T09:00:00Z")));
    first.markStarted(at("2025-01-01T10:00:00Z"));

    ExitHistory second(folder.path());
    const auto vanished = second.takeLastRun(at("2025-01-01T12:00:00Z"));
    ASSERT_TRUE(vanished && vanished->payload.exits);
    // A vanished run counts as an abnormal exit, but without a recorded signal there is no crash
    // to send.
    EXPECT_FALSE(vanished->crash);
    EXPECT_EQ(vanished->payload.exits->foreground.abnormal, 1);
    EXPECT_EQ(vanished->payload.begin, at("2025-01-01T10:00:00Z"));
    // Nobody wrote down when the vanished run ended, so the time of the next start, 12:00, closes
    // the span.
    EXPECT_EQ(vanished->payload.end, at("2025-01-01T12:00:00Z"));
    second.markStarted(at("2025-01-01T12:00:00Z"));
    second.markCleanExit(at("2025-01-01T13:00:00Z"));

    ExitHistory third(folder.path());
    const auto clean = third.takeLastRun(at("2025-01-02T08:00:00Z"));
    ASSERT_TRUE(clean && clean->payload.exits);
    EXPECT_EQ(clean->payload.exits->foreground.normal, 1);
    EXPECT_EQ(clean->payload.exits->foreground.abnormal, 0);
    // A clean quit recorded its own end, so the span closes at 13:00 and not at 08:00 the next
    // day, when it is read.
    EXPECT_EQ(clean->payload.end, at("2025-01-01T13:00:00Z"));
    // Reported once.
    EXPECT_FALSE(third.takeLastRun(at("2025-01-02T08:00:00Z")));
}

TEST(TelemetryChild, ASegfaultIsSentAsOneCrashEventAndOneExitLineAtTheNextStart)
{
    LoopbackCollector collector;
    QTemporaryDir state;

    const ChildRun crashed = runChild(QStringLiteral("crash"), state.path(), collector.endpoint());
    EXPECT_EQ(crashed.status, QProcess::CrashExit);
    // Printed before the crash. It shows that telemetry was running, so the empty collector below
    // is not just the sign of a start that never happened.
    EXPECT_EQ(crashed.output, QStringLiteral("enabled=1 started=1"));
    // The dying process posts nothing itself; the report waits for the next start.
    EXPECT_TRUE(collector.records().isEmpty());

    // This run does two jobs: it reports the crash before it, and its own clean quit is what the
    // third run reports.
    const ChildRun after = runChild(QStringLiteral("quit"), state.path(), collector.endpoint());
    EXPECT_EQ(after.status, QProcess::NormalExit);
    const QList<QJsonObject> events = collector.records(QStringLiteral("event"));
    ASSERT_EQ(events.size(), 1);
    const QJsonObject crash = events[0];
    EXPECT_EQ(crash.value("level").toString(), QStringLiteral("fatal"));
    const QJsonObject exception = crash.value("exception").toObject().value("values").toArray().at(0).toObject();
    EXPECT_EQ(exception.value("type").toString(), QStringLiteral("SIGSEGV"));
    EXPECT_EQ(crash.value("contexts").toObject().value("app").toObject().value("git_sha").toString(),
              QStringLiteral("9fc20ab4e1d2"));
    EXPECT_EQ(crash.value("user").toObject().value("id").toString(), QStringLiteral("install-child"));
    // The times come from the real clock, so only their form is checked. The rest is exact and
    // anchored at both ends: a SIGSEGV counts once as badAccess and not also as an abnormal exit.
    const QRegularExpression exitLine(QStringLiteral(
        R"(^MetricKit exits \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000–\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000: )"
        R"(foreground\[badAccess=1\] background\[none\]$)"));
    QStringList logs;
    for (const QJsonObject &log : collector.records(QStringLiteral("log")))
        logs.append(log.value("body").toString());
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(exitLine.match(logs[0]).hasMatch()) << logs[0].toStdString();
    EXPECT_EQ(collector.records(QStringLiteral("log"))[0].value("level").toString(), QStringLiteral("warn"));

    // Forgets the crash records, so what follows comes from the third run alone and a crash sent a
    // second time would show.
    collector.server.clearRequests();
    (void)runChild(QStringLiteral("quit"), state.path(), collector.endpoint());
    EXPECT_TRUE(collector.records(QStringLiteral("event")).isEmpty());
    const QList<QJsonObject> normal = collector.records(QStringLiteral("log"));
    ASSERT_EQ(normal.size(), 1);
    EXPECT_TRUE(normal[0].value("body").toString().endsWith(QStringLiteral(": foreground[normal=1] background[none]")))
        << normal[0].value("body").toString().toStdString();
}

TEST(TelemetryChild, InATestHostNothingStarts)
{
    LoopbackCollector collector;
    QTemporaryDir state;
    const ChildRun hosted = runChild(QStringLiteral("quit"), state.path(), collector.endpoint(), true);
    EXPECT_EQ(hosted.output, QStringLiteral("enabled=0 started=0"));
    // No start marker may be left, or the next real start would report the test host's run as an
    // exit.
    EXPECT_TRUE(QDir(state.path()).isEmpty());
    (void)runChild(QStringLiteral("quit"), state.path(), collector.endpoint());
    // The second run is not a test host, yet it finds no earlier run in the folder and so has
    // nothing to post.
    EXPECT_TRUE(collector.records().isEmpty());
}
