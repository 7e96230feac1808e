#include "AsyncTestSupport.h"
#include "LogCapture.h"
#include "services/AgentProcessTrees.h"
#include "services/BackendSpawnCarrier.h"
#include "services/BackendSpawnError.h"
#include "services/HermesTUIFramingError.h"
#include "services/JSONLineBuffer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// Everything a stream gave until it ended, and the error it ended with.
struct Received
{
    QByteArray output;
    std::exception_ptr error;
};

QCoro::Task<Received> spawnCarrierDrain(Channel<QByteArray> stream)
{
    Received received;
    try {
        while (auto chunk = co_await stream.next())
            received.output += *chunk;
    } catch (...) {
        received.error = std::current_exception();
    }
    co_return received;
}

// Reads until `needle` has arrived; the stream stays open for more.
QCoro::Task<QByteArray> readUntil(Channel<QByteArray> stream, QByteArray needle)
{
    QByteArray seen;
    while (!seen.contains(needle)) {
        auto chunk = co_await stream.next();
        if (!chunk)
            break;
        seen += *chunk;
    }
    co_return seen;
}

std::optional<BackendSpawnError> spawnError(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const BackendSpawnError &spawnError) {
        return spawnError;
    } catch (...) {
    }
    return std::nullopt;
}

bool processIsGone(qint64 pid)
{
    // Gone, or a zombie left for init to collect: either way it runs no more.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

const QString spawnLog = QStringLiteral("com.quellbrook.nemba.backend-spawn: backend process ended: ");

class SpawnCarrierTest : public ::testing::Test
{
protected:
    static BackendProcessTarget script(const QString &commands)
    {
        BackendProcessTarget target;
        target.executable = QStringLiteral("/bin/sh");
        target.arguments = {QStringLiteral("-c"), commands};
        target.environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        return target;
    }

    std::shared_ptr<BackendSpawnCarrier> carrier(BackendProcessTarget target, QStringList requiredDirectories = {},
                                                 QMap<QString, QString> base = {})
    {
        return BackendSpawnCarrier::create(std::move(target), std::move(requiredDirectories), std::move(base), clock);
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    ManualClock clock;
};

} // namespace

TEST_F(SpawnCarrierTest, EndsCleanlyOnlyAfterStatusZero)
{
    struct Case
    {
        const char *commands;
        QByteArray output;
        std::optional<BackendSpawnError> error;
        QString logged;
    };
    const Case cases[] = {
        {"printf 'hello '; echo noise >&2; printf world", "hello world", std::nullopt, {}},
        {"printf ' \\t oops \\n' >&2; exit 1", "", BackendSpawnError::exited(1, QStringLiteral("oops")),
         QStringLiteral("exited(code: 1, stderr: \"oops\")")},
        {"echo partial; kill -TERM $$", "partial\n", BackendSpawnError::exited(SIGTERM, QString()),
         QStringLiteral("exited(code: 15, stderr: \"\")")},
        {"printf 'first\\nbad\\377' >&2; exit 3", "", BackendSpawnError::exited(3, QStringLiteral("first\nbad\uFFFD")),
         QStringLiteral("exited(code: 3, stderr: \"first\\nbad\uFFFD\")")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.commands);
        LogCapture log;
        const auto received = runSync(spawnCarrierDrain(carrier(script(QString::fromUtf8(c.commands)))->start()));
        EXPECT_EQ(received.output, c.output);
        EXPECT_EQ(spawnError(received.error), c.error);
        EXPECT_EQ(received.error != nullptr, c.error.has_value());
        EXPECT_EQ(log.lines(), c.logged.isEmpty() ? QStringList() : QStringList{spawnLog + c.logged});
    }
}

TEST_F(SpawnCarrierTest, ReportsOnlyTheLast8192BytesOfStandardError)
{
    QByteArray written;
    for (int i = 0; i < 2000; ++i)
        written += QStringLiteral("line%1\n").arg(i, 5, 10, QLatin1Char('0')).toUtf8();
    ASSERT_EQ(written.size(), 20000);

    const auto received = runSync(spawnCarrierDrain(carrier(script(QStringLiteral(
        "i=0; while [ $i -lt 2000 ]; do printf 'line%05d\\n' $i; i=$((i+1)); done >&2; exit 2")))->start()));

    const auto error = spawnError(received.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, BackendSpawnError::exited(2, QString::fromUtf8(written.right(8192)).trimmed()));
}

TEST_F(SpawnCarrierTest, ReportsAndLogsTheTailWithoutSecrets)
{
    const QString tail = QStringLiteral("Authorization: Bearer abc.DEF-123\n"
                                        "OPENAI_API_KEY=sk-proj-a1b2c3d4e5\n"
                                        "{\"api_token\": \"t0k3n\"} password='hunter 2' monkey business");
    auto target = script(QStringLiteral("printf '%s' \"$TAIL\" >&2; exit 1"));
    target.environment.insert(QStringLiteral("TAIL"), tail);
    LogCapture log;

    const auto received = runSync(spawnCarrierDrain(carrier(target)->start()));

    // The tail reaches the chat side, so it is scrubbed there too: line by line,
    // every secret gone and the harmless words kept.
    EXPECT_EQ(spawnError(received.error), BackendSpawnError::exited(1, LogScrubber::scrub(tail)));
    const QString shown = LogScrubber::scrub(tail);
    for (const char *secret : {"abc.DEF-123", "sk-proj-a1b2c3d4e5", "t0k3n", "hunter"})
        EXPECT_FALSE(shown.contains(QLatin1String(secret))) << secret;
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Authorization: "))) << shown.toStdString();
    EXPECT_EQ(log.lines(), QStringList{spawnLog
                                       // The quoted tail is one line: all of it after a credential's key goes.
                                       + QStringLiteral("exited(code: 1, stderr: \"Authorization: [redacted]")});
}

TEST_F(SpawnCarrierTest, GivesTheChildExactlyTheComposedEnvironmentAndItsDirectory)
{
    BackendProcessTarget target;
    target.executable = QStringLiteral("/usr/bin/env");
    target.environment = {{QStringLiteral("SHARED"), QStringLiteral("target")}, {QStringLiteral("OWN"), QStringLiteral("3")}};
    target.unsetEnvironment = {QStringLiteral("DROPPED"), QStringLiteral("SHARED")};
    const QMap<QString, QString> base{{QStringLiteral("KEPT"), QStringLiteral("1")},
                                      {QStringLiteral("DROPPED"), QStringLiteral("2")},
                                      {QStringLiteral("SHARED"), QStringLiteral("base")}};

    const auto received = runSync(spawnCarrierDrain(carrier(target, {}, base)->start()));
    ASSERT_FALSE(received.error);
    QStringList lines = QString::fromUtf8(received.output).split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("KEPT=1"), QStringLiteral("OWN=3"), QStringLiteral("SHARED=target")}));

    BackendProcessTarget inFolder;
    inFolder.executable = QStringLiteral("/bin/pwd");
    inFolder.workingDirectory = dir.path();
    const auto where = runSync(spawnCarrierDrain(carrier(inFolder)->start()));
    EXPECT_EQ(where.output.trimmed(), QFileInfo(dir.path()).canonicalFilePath().toUtf8());
}

TEST_F(SpawnCarrierTest, ChecksRequiredDirectoriesInTheTargetsOwnEnvironment)
{
    QFile(path(QStringLiteral("file"))).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("home")));
    const QString marker = path(QStringLiteral("launched"));
    struct Case
    {
        std::optional<QString> value; // the target's HERMES_HOME
        std::optional<BackendSpawnError> error;
    };
    const Case cases[] = {
        {std::nullopt, BackendSpawnError::environmentDirectoryMissing(QString())},
        {path(QStringLiteral("absent")), BackendSpawnError::environmentDirectoryMissing(path(QStringLiteral("absent")))},
        {path(QStringLiteral("file")), BackendSpawnError::environmentDirectoryMissing(path(QStringLiteral("file")))},
        {path(QStringLiteral("home")), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.value_or(QStringLiteral("(absent)")).toStdString());
        QFile::remove(marker);
        auto target = script(QStringLiteral("touch '%1'").arg(marker));
        if (c.value)
            target.environment.insert(QStringLiteral("HERMES_HOME"), *c.value);
        // The application's own value never stands in for the target's.
        const QMap<QString, QString> base{{QStringLiteral("HERMES_HOME"), path(QStringLiteral("home"))}};
        LogCapture log;

        const auto received = runSync(spawnCarrierDrain(carrier(target, {QStringLiteral("HERMES_HOME")}, base)->start()));

        EXPECT_EQ(spawnError(received.error), c.error);
        EXPECT_EQ(QFileInfo::exists(marker), !c.error);
        if (c.error) {
            EXPECT_EQ(log.lines(), QStringList{spawnLog + c.error->description()});
        }
    }
}

TEST_F(SpawnCarrierTest, ARefusedLaunchEndsTheStream)
{
    BackendProcessTarget target;
    target.executable = path(QStringLiteral("missing-agent"));
    auto spawnCarrier = carrier(target);

    const auto received = runSync(spawnCarrierDrain(spawnCarrier->start()));

    const auto error = spawnError(received.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BackendSpawnError::Kind::launchFailed);
    EXPECT_FALSE(error->message().isEmpty());
    EXPECT_THROW(runSync(spawnCarrier->send("late")), BackendSpawnError);
    runSync(spawnCarrier->shutdown());
}

TEST_F(SpawnCarrierTest, StartLaunchesOnceAndAlwaysGivesTheSameStream)
{
    const QString marker = path(QStringLiteral("launches"));
    auto spawnCarrier = carrier(script(QStringLiteral("echo run >> '%1'; printf out").arg(marker)));

    const auto first = spawnCarrier->start();
    const auto second = spawnCarrier->start();
    const auto received = runSync(spawnCarrierDrain(second));

    EXPECT_EQ(received.output, "out");
    EXPECT_TRUE(first.isFinished());
    QFile launches(marker);
    ASSERT_TRUE(launches.open(QIODevice::ReadOnly));
    EXPECT_EQ(launches.readAll(), "run\n");
}

TEST_F(SpawnCarrierTest, ShutdownBeforeStartMeansNothingIsLaunched)
{
    const QString marker = path(QStringLiteral("launched"));
    auto spawnCarrier = carrier(script(QStringLiteral("touch '%1'").arg(marker)));

    runSync(spawnCarrier->shutdown());
    const auto received = runSync(spawnCarrierDrain(spawnCarrier->start()));
    runSync(spawnCarrier->shutdown());

    EXPECT_TRUE(received.output.isEmpty());
    EXPECT_FALSE(received.error);
    EXPECT_FALSE(QFileInfo::exists(marker));
    try {
        runSync(spawnCarrier->send("hello"));
        ADD_FAILURE() << "send after shutdown succeeded";
    } catch (const BackendSpawnError &error) {
        EXPECT_EQ(error, BackendSpawnError::closed());
    }
}

TEST_F(SpawnCarrierTest, QueuedWritesReachTheChildInOrderBeforeItsInputCloses)
{
    // The child ignores the terminate request, so only the end of its input stops it.
    auto spawnCarrier = carrier(script(QStringLiteral("trap '' TERM; exec cat")));
    const auto stream = spawnCarrier->start();
    QByteArray large(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char('a' + i % 26);

    // More than a pipe holds, so the later buffer and the close wait their turn.
    const auto firstWrite = observe(spawnCarrier->send(large));
    const auto secondWrite = observe(spawnCarrier->send("|end"));
    const auto stopped = observe(spawnCarrier->shutdown());
    const auto received = runSync(spawnCarrierDrain(stream));
    pumpEvents();

    EXPECT_FALSE(received.error);
    EXPECT_EQ(received.output.size(), large.size() + 4);
    EXPECT_TRUE(received.output == large + "|end");
    EXPECT_TRUE(firstWrite->done && !firstWrite->error);
    EXPECT_TRUE(secondWrite->done && !secondWrite->error);
    EXPECT_TRUE(stopped->done && !stopped->error);
    EXPECT_THROW(runSync(spawnCarrier->send("late")), BackendSpawnError);
}

TEST_F(SpawnCarrierTest, ShutdownKillsTheGroupOfAChildThatIgnoresTerminate)
{
    // The background sleep holds standard output too: the stream can only reach
    // its end if the forced kill takes the whole group.
    auto spawnCarrier = carrier(
        script(QStringLiteral("trap 'echo term' TERM; sleep 30 & echo ready; while :; do sleep 0.05; done")));
    const auto stream = spawnCarrier->start();
    ASSERT_TRUE(runSync(readUntil(stream, "ready")).contains("ready"));

    const auto stopped = observe(spawnCarrier->shutdown());
    ASSERT_TRUE(runSync(readUntil(stream, "term")).contains("term"));
    EXPECT_FALSE(stopped->done);

    advanceAndSettle(clock, BackendSpawnCarrier::defaultShutdownDeadline);
    const auto received = runSync(spawnCarrierDrain(stream));
    EXPECT_FALSE(received.error);
    ASSERT_TRUE(waitUntil([&] { return stopped->done; }));
    EXPECT_FALSE(stopped->error);
}

TEST_F(SpawnCarrierTest, AGrandchildHoldingOutputKeepsTheStreamOnlyForTheGrace)
{
    auto spawnCarrier = carrier(script(QStringLiteral("sleep 30 & echo $!")));
    const auto stream = spawnCarrier->start();
    const qint64 grandchild = runSync(readUntil(stream, "\n")).trimmed().toLongLong();
    ASSERT_GT(grandchild, 0);
    const auto cleanUp = qScopeGuard([grandchild] { ::kill(static_cast<pid_t>(grandchild), SIGKILL); });

    // The grace starts once the exit is seen.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }));
    advanceAndSettle(clock, BackendSpawnCarrier::defaultFlushGrace - 1ms);
    EXPECT_FALSE(stream.isFinished());
    advanceAndSettle(clock, 1ms);
    EXPECT_TRUE(stream.isFinished());
    EXPECT_FALSE(runSync(spawnCarrierDrain(stream)).error);
}

TEST_F(SpawnCarrierTest, AWriteToAChildWithoutInputFailsWithTheSystemError)
{
    auto spawnCarrier = carrier(script(QStringLiteral("exec 0<&-; echo ready; exec sleep 30")));
    const auto stream = spawnCarrier->start();
    ASSERT_TRUE(runSync(readUntil(stream, "ready")).contains("ready"));

    try {
        runSync(spawnCarrier->send("hello"));
        ADD_FAILURE() << "write to a closed pipe succeeded";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), EPIPE);
    }

    runSync(spawnCarrier->shutdown());
    EXPECT_FALSE(runSync(spawnCarrierDrain(stream)).error);
}

TEST_F(SpawnCarrierTest, AfterTheEndWritesFailAndShutdownReturnsAtOnce)
{
    auto spawnCarrier = carrier(script(QStringLiteral("exit 0")));
    ASSERT_FALSE(runSync(spawnCarrierDrain(spawnCarrier->start())).error);

    EXPECT_THROW(runSync(spawnCarrier->send("late")), BackendSpawnError);
    runSync(spawnCarrier->shutdown());
    EXPECT_EQ(clock.pendingTimers(), 1u) << "only the group kill, for whatever the agent left behind";
}

TEST_F(SpawnCarrierTest, ReleasingTheLastReferenceStopsTheProcess)
{
    // Real time here: the release outlives the carrier and its clock must outlive both.
    auto spawnCarrier = BackendSpawnCarrier::create(script(QStringLiteral("trap '' TERM; echo $$; exec sleep 30")), {}, {},
                                                    Clock::system(), 50ms);
    const auto stream = spawnCarrier->start();
    const qint64 pid = runSync(readUntil(stream, "\n")).trimmed().toLongLong();
    ASSERT_GT(pid, 0);

    spawnCarrier.reset();

    EXPECT_TRUE(stream.isFinished());
    EXPECT_TRUE(waitUntil([pid] { return processIsGone(pid); }));
}

namespace {

// The processes of group `group` that still run (zombies left for init do not).
QList<qint64> runningMembers(qint64 group)
{
    QList<qint64> members;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // After the name: state, parent, group.
        const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
        if (fields.size() > 2 && fields.at(2).toLongLong() == group && fields.at(0) != "Z")
            members.append(pid);
    }
    return members;
}

qint64 rssBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

} // namespace

// Every way a carrier stops takes what the agent started with it, also when
// the agent is gone first. The helper ignores the polite signal, so only the
// group kill at the deadline ends it.
TEST_F(SpawnCarrierTest, EveryStopLeavesNoProcessOfTheGroupRunning)
{
    const QString helper = QStringLiteral("(trap '' TERM; exec sleep 30) >/dev/null 2>&1 & ");
    struct Case
    {
        const char *what;
        QString commands;
        bool drop; // the last reference goes instead of a shutdown
    };
    const Case cases[] = {
        {"a polite stop", helper + QStringLiteral("echo $$; wait"), false},
        {"an agent that exits at once after starting a helper", helper + QStringLiteral("echo $$"), false},
        {"a dropped last reference", helper + QStringLiteral("echo $$; wait"), true},
    };
    for (const Case &c : cases) {
        // Real time: the group kill outlives a dropped carrier, and its clock must too.
        auto spawnCarrier = BackendSpawnCarrier::create(script(c.commands), {}, {}, Clock::system(), 100ms, 20ms);
        const auto stream = spawnCarrier->start();
        const qint64 group = runSync(readUntil(stream, "\n")).trimmed().toLongLong();
        ASSERT_GT(group, 0) << c.what;
        const auto cleanUp = qScopeGuard([group] { ::kill(static_cast<pid_t>(-group), SIGKILL); });
        ASSERT_TRUE(waitUntil([&] { return runningMembers(group).size() == (c.commands.endsWith(u"wait") ? 2 : 1); }))
            << c.what;

        if (c.drop)
            spawnCarrier.reset();
        else
            runSync(spawnCarrier->shutdown());

        EXPECT_TRUE(waitUntil([&] { return runningMembers(group).isEmpty(); })) << c.what;
    }
}

// A grandchild that starts a session of its own leaves the agent's group, so
// the group's signals miss it; it stops with the agent all the same, also when
// it ignores the polite signal and the agent is gone before the forced kill.
TEST_F(SpawnCarrierTest, AGrandchildInASessionOfItsOwnStopsWithTheAgent)
{
    struct Case
    {
        const char *what;
        const char *commands;
        bool forced; // only the kill at the deadline reaches it
    };
    const Case cases[] = {
        {"a polite stop", "setsid sleep 1000 >/dev/null 2>&1 & echo $!; wait", false},
        {"one that ignores it", "setsid sh -c \"trap '' TERM; exec sleep 1000\" >/dev/null 2>&1 & echo $!; wait", true},
    };
    for (const Case &c : cases) {
        auto spawnCarrier = carrier(script(QString::fromUtf8(c.commands)));
        const auto stream = spawnCarrier->start();
        const qint64 escaped = runSync(readUntil(stream, "\n")).trimmed().toLongLong();
        ASSERT_GT(escaped, 0) << c.what;
        const auto cleanUp = qScopeGuard([escaped] { ::kill(static_cast<pid_t>(escaped), SIGKILL); });
        // The grandchild has left the group once setsid has run.
        ASSERT_TRUE(waitUntil([&] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(escaped));
            return stat.open(QIODevice::ReadOnly)
                && stat.readAll().split(')').last().trimmed().split(' ').value(3).toLongLong() == escaped;
        })) << c.what;

        runSync(spawnCarrier->shutdown());
        if (c.forced) {
            test::pumpEvents();
            EXPECT_FALSE(processIsGone(escaped)) << c.what;
            advanceAndSettle(clock, BackendSpawnCarrier::defaultShutdownDeadline);
        }
        EXPECT_TRUE(waitUntil([&] { return processIsGone(escaped); })) << c.what;
    }
}

// A quit runs no timer: the agents' trees are told to end as it begins and
// killed at its budget's end, whatever ignores the polite signal, in the
// agent's group or in a session of its own, and whether or not the carrier is
// still there to be shut down.
TEST_F(SpawnCarrierTest, AQuitStopsEveryTreeWithinItsBudgetWithoutAnEventLoop)
{
    using namespace std::chrono_literals;
    const QString stubborn = QStringLiteral("trap '' TERM; exec sleep 1000");
    const QString commands = QStringLiteral("trap '' TERM; echo $$; sh -c \"%1\" & echo $!; "
                                            "setsid sh -c \"%1\" >/dev/null 2>&1 & echo $!; wait")
                                 .arg(stubborn);
    auto kept = carrier(script(commands));
    auto dropped = carrier(script(commands));
    QList<qint64> processes;
    for (const auto &spawnCarrier : {kept, dropped}) {
        const auto stream = spawnCarrier->start();
        QByteArray lines;
        while (lines.count('\n') < 3)
            lines += runSync(readUntil(stream, "\n"));
        for (const QByteArray &line : lines.trimmed().split('\n'))
            processes.append(line.trimmed().toLongLong());
    }
    ASSERT_EQ(processes.size(), 6);
    const auto cleanUp = qScopeGuard([&processes] {
        for (const qint64 pid : std::as_const(processes))
            ::kill(pid_t(pid), SIGKILL);
        agentProcessTrees::resetQuit();
    });
    // Until setsid has run, the escaped one is still found in the group.
    ASSERT_TRUE(waitUntil([&] { return runningMembers(processes.at(0)).size() == 2 && runningMembers(processes.at(3)).size() == 2; }));

    QElapsedTimer quitting;
    quitting.start();
    agentProcessTrees::beginQuit(300ms);
    dropped.reset();
    agentProcessTrees::finishQuit();
    const qint64 quitMs = quitting.elapsed();

    EXPECT_GE(quitMs, 250);
    EXPECT_LT(quitMs, 1500);
    for (const qint64 pid : std::as_const(processes))
        EXPECT_TRUE(waitUntil([pid] { return processIsGone(pid); }, 1s)) << pid;
    kept.reset();
}

// A stopped tree's group is signalled only while its id is still the agent's
// group's: held by the agent or by a process left in its group. Once all are
// gone the id is free, and a stranger given it (a shell's job, say, whose
// group it leads) is left alone, also by the kill at the deadline.
TEST(ProcessTreeStopTest, TheGroupIsSignalledOnlyWhileItsIdIsTheAgents)
{
    // A child of this process that sleeps until killed, leading a group of its own or in `group`.
    const auto sleeper = [](pid_t group, pid_t pid = 0) -> pid_t {
        clone_args args = {};
        args.exit_signal = SIGCHLD;
        if (pid > 0) {
            args.set_tid = reinterpret_cast<quint64>(&pid);
            args.set_tid_size = 1;
        }
        const long made = ::syscall(SYS_clone3, &args, sizeof args);
        if (made == 0) {
            ::setpgid(0, group);
            for (;;)
                ::pause();
        }
        if (made > 0)
            ::setpgid(pid_t(made), group);
        return pid_t(std::max(made, -1L));
    };
    const auto end = [](pid_t pid) {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    };
    const auto groupOf = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.open(QIODevice::ReadOnly) ? stat.readAll().split(')').last().trimmed().split(' ').value(2).toLongLong()
                                              : -1;
    };

    // The agent leaves a process in its group that was not there when the stop was made.
    {
        const pid_t agent = sleeper(0);
        ASSERT_GT(agent, 0);
        ProcessTreeStop tree(agent);
        const pid_t left = sleeper(agent);
        const auto cleanUp = qScopeGuard([&] { end(left); });
        ASSERT_TRUE(waitUntil([&] { return groupOf(left) == agent; }));
        end(agent);
        EXPECT_FALSE(tree.isOver());
        tree.kill();
        EXPECT_TRUE(waitUntil([&] { return processIsGone(left); }));
        EXPECT_TRUE(tree.isOver());
    }

    // The whole group went, and a stranger has its id.
    const pid_t agent = sleeper(0);
    ASSERT_GT(agent, 0);
    ProcessTreeStop tree(agent);
    end(agent);
    const pid_t stranger = sleeper(0, agent);
    if (stranger <= 0)
        GTEST_SKIP() << "cannot start a process with a chosen id: " << std::strerror(errno);
    const auto cleanUp = qScopeGuard([&] { end(stranger); });
    ASSERT_EQ(stranger, agent);
    ASSERT_TRUE(waitUntil([&] { return groupOf(stranger) == stranger; }));
    EXPECT_TRUE(tree.isOver());
    tree.terminate();
    tree.kill();
    EXPECT_FALSE(waitUntil([&] { return processIsGone(stranger); }, 200ms));
}

TEST_F(SpawnCarrierTest, AStalledReaderHoldsTheOutputBackWithoutLosingAByte)
{
    auto spawnCarrier = carrier(script(QStringLiteral("exec head -c 33554432 /dev/zero")));
    const qint64 before = rssBytes();
    const auto stream = spawnCarrier->start();

    // Nobody reads for a while: the child blocks on its full pipe.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!elapsed.hasExpired(500))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_LT(rssBytes() - before, qint64(24) * 1024 * 1024);
    EXPECT_FALSE(stream.isFinished());

    // Once read, everything arrives.
    const Received received = runSync(spawnCarrierDrain(stream));
    EXPECT_FALSE(received.error);
    EXPECT_EQ(received.output.size(), 33554432);
    EXPECT_EQ(received.output.count('\0'), 33554432);
}

namespace {

// Reads as the line connections do, until a line is too long; answers the
// bytes it took. The rest is never taken.
QCoro::Task<qint64> readUntilALineIsTooLong(Channel<QByteArray> stream)
{
    JSONLineBuffer lines;
    qint64 taken = 0;
    while (auto chunk = co_await stream.next()) {
        taken += chunk->size();
        try {
            (void)lines.append(*chunk);
        } catch (const HermesTUIFramingError &) {
            co_return taken;
        }
    }
    co_return -1;
}

} // namespace

// A child floods one endless line. Its reader gives up at the line limit and
// the output is held back from then on; a shutdown must not wait for a
// reader that will never catch up.
TEST_F(SpawnCarrierTest, ShutdownEndsByTheDeadlineWhateverIsLeftUnread)
{
    struct Case
    {
        const char *what;
        const char *trap;
    };
    const Case cases[] = {
        {"a child that stops when asked", ""},
        {"a child that ignores the terminate request", "trap '' TERM; "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString pidFile = path(QStringLiteral("flood.pid"));
        // Page-sized writes into a pipe are whole, so what the child has
        // written is what the carrier read plus at most a full pipe.
        auto spawnCarrier = carrier(script(QString::fromUtf8(c.trap)
                                           + QStringLiteral("echo $$ > '%1'; exec dd if=/dev/zero bs=4096 2>/dev/null").arg(pidFile)));
        const auto stream = spawnCarrier->start();
        const qint64 taken = runSync(readUntilALineIsTooLong(stream), 120s);
        ASSERT_GT(taken, JSONLineBuffer::maximumLineLength);
        QFile file(pidFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const qint64 pid = file.readAll().trimmed().toLongLong();
        ASSERT_GT(pid, 0);
        const auto cleanUp = qScopeGuard([pid] { ::kill(static_cast<pid_t>(-pid), SIGKILL); });
        constexpr qint64 pipeCapacity = 64 * 1024;
        ASSERT_TRUE(waitUntil([&] {
            return bytesWrittenBy(pid) >= taken + BackendSpawnCarrier::unreadOutputHighMark + pipeCapacity + 4096;
        })) << "the carrier holds the output back";

        const auto stopped = observe(spawnCarrier->shutdown());
        pumpEvents();
        advanceAndSettle(clock, BackendSpawnCarrier::defaultShutdownDeadline - 1ms);
        EXPECT_FALSE(stopped->done) << "until the deadline the reader may still catch up";

        advanceAndSettle(clock, 1ms);
        ASSERT_TRUE(waitUntil([&] { return stopped->done; }, 10s));
        EXPECT_FALSE(stopped->error);
        EXPECT_TRUE(stream.isFinished());
        EXPECT_TRUE(waitUntil([pid] { return processIsGone(pid); }));
        EXPECT_THROW(runSync(spawnCarrier->send("late")), BackendSpawnError);
        file.close();
        QFile::remove(pidFile);
    }
}
