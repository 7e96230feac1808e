/*
 * Runs the launch checker against a scripted fake gateway and judges it by the error it delivers,
 * the road it reports and whether the gateway process is still there afterwards. A scenario
 * written into a temporary home steers the fake, checkError runs one check to its end, and
 * fake-hermes.log then tells what the fake did. A test that checks the same home twice removes
 * that log in between, because gatewayPid would otherwise return the first run's process.
 */
#include "BackendError.h"
#include "DiscoveryTestSupport.h"
#include "HermesLaunchChecker.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// `start` lists the steps the fake plays on starting, and the three methods have one scripted
// reply apiece. With `configured` false only the setup.status reply changes, so a failing check
// can be put down to that answer alone.
QJsonObject gatewayScenario(QJsonArray start, bool configured = true)
{
    const auto reply = [](QJsonValue value) { return QJsonArray{QJsonObject{{"reply", value}}}; };
    return {{"start", start},
            {"methods",
             QJsonObject{{"setup.status", reply(QJsonObject{{"provider_configured", configured}})},
                         {"model.options", reply(QJsonObject{})},
                         {"commands.catalog", reply(QJsonObject{})}}}};
}

const QJsonObject ready{{"event", "gateway.ready"}};

// The fake's process id from its log; 0 when it never started.
qint64 gatewayPid(const HermesHome &home)
{
    QFile log(home.path("fake-hermes.log"));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        // The first matching line wins. mid(5) drops the five characters of "pid: ", so "pid:
        // 4711" gives 4711.
        if (line.startsWith("pid: "))
            return line.mid(5).toLongLong();
    }
    return 0;
}

// Reaping may trail the check's end by a moment.
bool isGone(qint64 pid)
{
    // Signal 0 delivers nothing and only asks whether the process exists; an ended child still
    // exists until it is reaped. The test for pid > 0 matters because kill(0, 0) addresses the
    // caller's own group and succeeds, and it makes a missing log count as a failure, not as a
    // stopped gateway.
    return pid > 0 && waitUntil([pid] { return ::kill(pid_t(pid), 0) != 0; });
}

// `roads` collects how the check said it reached the home.
std::exception_ptr checkError(LiveHermesLaunchChecker &checker, const HermesHome &home, const QString &executable,
                              QList<HermesGatewayRoad> *roads = nullptr)
{
    // Stays empty when the caller passes no list, so the check also runs without anyone listening
    // for the road.
    std::function<void(HermesGatewayRoad)> reached;
    if (roads)
        reached = [roads](HermesGatewayRoad road) { roads->append(road); };
    const auto outcome = observe(checker.check(executable, home.root(), reached));
    // A check that never finishes is recorded as a failure here, but the function still returns. A
    // null result therefore means success only if this expectation held.
    EXPECT_TRUE(waitUntil([&] { return outcome->done; }));
    return outcome->error;
}

} // namespace

TEST(LiveHermesLaunchChecker, StartsTheGatewayAndStopsItOnEveryPath)
{
    HermesHome home;
    home.linkInterpreter();
    LiveHermesLaunchChecker checker;

    home.setScenario(gatewayScenario({ready}));
    QList<HermesGatewayRoad> roads;
    EXPECT_FALSE(checkError(checker, home, home.interpreter(), &roads));
    // Comparing the whole list also proves that the road was reported exactly once.
    EXPECT_EQ(roads, QList<HermesGatewayRoad>{HermesGatewayRoad::standardStreams});
    EXPECT_TRUE(isGone(gatewayPid(home))) << "the gateway outlived the check";
    EXPECT_TRUE(QFileInfo::exists(home.path("skills/nemba-agent-backend/SKILL.md")));

    QFile::remove(home.path("fake-hermes.log"));
    home.setScenario(gatewayScenario({ready}, false));
    const std::exception_ptr unconfigured = checkError(checker, home, home.interpreter());
    // Has to be an ASSERT: rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(unconfigured);
    try {
        std::rethrow_exception(unconfigured);
    } catch (const BackendError &error) {
        EXPECT_EQ(error.kind(), BackendError::Kind::notConfigured);
    } catch (...) {
        ADD_FAILURE() << "not a BackendError";
    }
    EXPECT_TRUE(isGone(gatewayPid(home)));
}

// The person's own gateway serves the home: the check attaches to it, where
// the standalone gateway would only have been refused, and leaves it running.
TEST(LiveHermesLaunchChecker, AttachesToTheGatewayServingTheHome)
{
    HermesHome home;
    home.linkInterpreter();
    home.setScenario(gatewayScenario({ready}));
    // Declared after `home`, so it is destroyed first: if an ASSERT leaves the test early,
    // QProcess kills the gateway before its folder is removed.
    QProcess gateway;
    gateway.setProgram(QStringLiteral(NEMBA_FAKE_HERMES));
    gateway.setArguments({QStringLiteral("--gateway")});
    // setProcessEnvironment replaces the whole environment, hence the copy of the system's with
    // HERMES_HOME added.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HERMES_HOME"), home.root());
    gateway.setProcessEnvironment(environment);
    gateway.start();
    // The socket must exist before the check begins, or the check could find no gateway to attach
    // to.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(home.path("gateway.sock")); }));

    LiveHermesLaunchChecker checker;
    QList<HermesGatewayRoad> roads;
    const std::exception_ptr error = checkError(checker, home, home.interpreter(), &roads);
    EXPECT_FALSE(error) << describeError(error).toStdString();
    EXPECT_EQ(roads, QList<HermesGatewayRoad>{HermesGatewayRoad::attached});
    QFile log(home.path("fake-hermes.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    EXPECT_TRUE(logged.contains("connection: 1"));
    EXPECT_TRUE(logged.contains(R"("method":"setup.status")"));
    EXPECT_FALSE(logged.contains("refused:"));
    EXPECT_EQ(gateway.state(), QProcess::Running);
    gateway.terminate();
    EXPECT_TRUE(gateway.waitForFinished(5000));
}

TEST(LiveHermesLaunchChecker, ABadInterpreterStartsNothing)
{
    HermesHome home;
    writeText(home.interpreter(), "not a program");
    LiveHermesLaunchChecker checker;
    const std::exception_ptr error = checkError(checker, home, home.interpreter());
    EXPECT_EQ(describeError(error), "Enter a Hermes Python interpreter Nemba can run.");
    // Zero means the log holds no pid line, so no fake gateway got as far as starting.
    EXPECT_EQ(gatewayPid(home), 0);
}

TEST(LiveHermesLaunchChecker, AGatewayNeverReadyTimesOutAndOneIgnoringTerminateIsKilled)
{
    HermesHome home;
    home.linkInterpreter();
    LiveHermesLaunchChecker::Limits shortWait;
    shortWait.timeout = std::chrono::milliseconds(500);
    LiveHermesLaunchChecker checker(shortWait);

    // With no start steps the fake never sends gateway.ready, and the 500 ms timeout has to end
    // the check.
    home.setScenario(gatewayScenario({}));
    const std::exception_ptr timedOut = checkError(checker, home, home.interpreter());
    EXPECT_EQ(describeError(timedOut), "Hermes did not answer gateway.ready.");
    EXPECT_TRUE(isGone(gatewayPid(home)));

    QFile::remove(home.path("fake-hermes.log"));
    // ignoreTerminate comes before ready, so it is in force before the check can succeed and begin
    // stopping the gateway.
    QJsonObject lingering = gatewayScenario({QJsonObject{{"ignoreTerminate", true}}, ready});
    // Sixty seconds is far beyond the one-second shutdown deadline, so the gateway does not leave
    // by itself in time.
    lingering.insert("end", QJsonArray{QJsonObject{{"sleep", 60}}});
    home.setScenario(lingering);
    LiveHermesLaunchChecker::Limits shortDeadline;
    shortDeadline.shutdownDeadline = std::chrono::seconds(1);
    LiveHermesLaunchChecker patient(shortDeadline);
    QElapsedTimer elapsed;
    elapsed.start();
    // Having to kill the gateway is no error: the check had its answers by then.
    EXPECT_FALSE(checkError(patient, home, home.interpreter()));
    EXPECT_GE(elapsed.elapsed(), 1000) << "returned before the kill deadline";
    EXPECT_TRUE(isGone(gatewayPid(home)));
}
