/*
 * Runs real shells and small scripts to check how a variable is read from a login shell and how
 * the probe handles a child's output, exit and time limit. Start-up files in a temporary HOME set
 * the values and also leave traces there: "runs" gains a line per shell, and "group" holds a
 * shell's process id. From these the tests tell whether an answer was remembered and whether a
 * hung shell's processes are gone. Time bounds are loose, so a slow machine does not fail them.
 */
#include "platform/CommandProbe.h"
#include "DiscoveryTestSupport.h"
#include "LoginShellEnvironment.h"

#include <QDirIterator>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Processes of group `group` that have not ended (zombies waiting for their reaper do not count).
int livingProcessesOfGroup(qint64 group)
{
    int count = 0;
    QDirIterator processes("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        QFile stat(processes.next() + "/stat");
        // A process can end between the listing and this open, and some folders in /proc belong to
        // no process; both are skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // "pid (name) state ppid pgrp ...": the name may hold spaces, so count after its ")".
        const QStringList fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z")
            ++count;
    }
    return count;
}

// A temporary HOME for one shell and its start-up file.
struct ShellHome
{
    QTemporaryDir home;

    LoginShellEnvironment environment(const QString &shell, Duration limit = LoginShellEnvironment::timeLimit) const
    {
        // NEMBA_SECRET is there to be held back: the start-up file reports it through LEAKED if it
        // ever reaches the shell.
        return LoginShellEnvironment({{"HOME", home.path()}, {"SHELL", shell}, {"PATH", "/usr/bin:/bin"},
                                      {"NEMBA_SECRET", "not for the shell"}},
                                     limit);
    }
    void startUp(const QString &file, const QByteArray &text) const { writeText(home.filePath(file), text); }
    [[nodiscard]] int runs() const
    {
        QFile file(home.filePath("runs"));
        // No file means no shell has run its start-up file, which counts as 0.
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }
};

bool hasShell(const char *path)
{
    return QFileInfo(QString::fromLatin1(path)).isExecutable();
}

} // namespace

TEST(LoginShellEnvironment, ReadsWhatBashAndDashStartUpFilesSet)
{
    struct Case
    {
        const char *shell;
        const char *file;
    };
    // The file differs because a login bash prefers .bash_profile, while dash reads .profile.
    for (const Case &row : {Case{"/bin/bash", ".bash_profile"}, Case{"/bin/dash", ".profile"}}) {
        if (!hasShell(row.shell))
            continue;
        SCOPED_TRACE(row.shell);
        ShellHome home;
        // The greeting and the stray marked text are printed before the real answer, so the reader
        // has to ignore both. The spaces around the exported value are to be trimmed and the one
        // inside kept.
        home.startUp(row.file, "echo 'Welcome back!'\n"
                               "printf '\\001NEMBA\\002stray\\001NEMBA\\002'\n"
                               "export HERMES_HOME='  /srv/hermes home  '\n"
                               "echo run >> \"$HOME/runs\"\n"
                               "[ -n \"$NEMBA_SECRET\" ] && export LEAKED=yes\n");
        LoginShellEnvironment environment = home.environment(QString::fromLatin1(row.shell));
        EXPECT_EQ(environment.value("HERMES_HOME"), QStringLiteral("/srv/hermes home"));
        EXPECT_EQ(environment.value("HERMES_HOME"), QStringLiteral("/srv/hermes home"));
        EXPECT_EQ(environment.value("LEAKED"), std::nullopt) << "the shell gets the base environment only";
        EXPECT_EQ(environment.value("NOT_SET"), std::nullopt);
        EXPECT_EQ(environment.value("NOT_SET"), std::nullopt);
        // Five reads of three names give three runs, so an answer of "not set" is remembered just
        // like a value.
        EXPECT_EQ(home.runs(), 3) << "one shell per name";
    }
}

TEST(LoginShellEnvironment, AShellThatHangsIsKilledWithItsGroupAndAnsweredOnce)
{
    if (!hasShell("/bin/bash"))
        GTEST_SKIP() << "no bash";
    ShellHome home;
    // An interactive bash ignores SIGTERM, and its sleeping child keeps the pipe open.
    home.startUp(".bash_profile", "echo $$ > \"$HOME/group\"\n"
                                  "echo run >> \"$HOME/runs\"\n"
                                  "sleep 60 & sleep 60\n");
    LoginShellEnvironment environment = home.environment("/bin/bash", std::chrono::seconds(1));
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(environment.value("HERMES_HOME"), std::nullopt);
    // Thirty seconds lies well between the one-second limit and the 60-second sleep, so the bound
    // tells a kill from a wait.
    EXPECT_LT(elapsed.elapsed(), 30'000) << "the probe waited past its limit";
    QFile group(home.home.filePath("group"));
    ASSERT_TRUE(group.open(QIODevice::ReadOnly));
    const qint64 pgid = group.readAll().trimmed().toLongLong();
    // Text that is no number parses to 0, which would make the group count below meaningless.
    ASSERT_GT(pgid, 1);
    EXPECT_TRUE(waitUntil([&] { return livingProcessesOfGroup(pgid) == 0; }));
    // The none is kept: the next read answers without a shell.
    EXPECT_EQ(environment.value("HERMES_HOME"), std::nullopt);
    EXPECT_EQ(home.runs(), 1);
}

TEST(LoginShellEnvironment, PicksTheShellAndParsesBetweenTheLastMarkers)
{
    EXPECT_EQ(LoginShellEnvironment({{"SHELL", "/bin/dash"}}).shell(), "/bin/dash");
    const QString fromDatabase = LoginShellEnvironment({}).shell();
    EXPECT_FALSE(fromDatabase.isEmpty());
    EXPECT_EQ(LoginShellEnvironment({{"SHELL", ""}}).shell(), "") << "an empty SHELL is used and fails to start";
    EXPECT_EQ(LoginShellEnvironment({{"SHELL", ""}}).read("HOME"), std::nullopt);

    const QByteArray m = LoginShellEnvironment::marker.toUtf8();
    // Only the last two markers count: in the second row they enclose "new", and "old" and "x" are
    // ignored. The value is trimmed, and if nothing remains it is treated as not set. A single
    // marker encloses nothing.
    const QList<std::pair<QByteArray, std::optional<QString>>> outputs{
        {"banner\n" + m + " value \n" + m, QStringLiteral("value")},
        {m + "old" + m + "x" + m + "new" + m, QStringLiteral("new")},
        {m + " \n " + m, std::nullopt},
        {"only " + m + " one marker", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[output, value] : outputs)
        EXPECT_EQ(LoginShellEnvironment::parse(output), value) << output.toStdString();
}

TEST(CommandProbe, AnswersOnlyACleanExitAndStopsAtTheChildsExit)
{
    // The default limit of 20 seconds is generous, so in the quick scripts a missing answer comes
    // from the exit or the output and not from the clock.
    const auto probe = [](QByteArray script, Duration limit = std::chrono::seconds(20)) {
        return CommandProbe{"/bin/sh", {"-c", QString::fromUtf8(script)}, {{"PATH", "/usr/bin:/bin"}}, std::nullopt, limit}.run();
    };
    EXPECT_EQ(probe("printf 'out'; echo err >&2"), QByteArray("out"));
    EXPECT_EQ(probe("printf 'out'; exit 3"), std::nullopt);
    // Death by a signal gives no exit code of its own, yet must count as a failure like exit 3.
    EXPECT_EQ(probe("kill -9 $$"), std::nullopt);
    // `read` fails at once only if standard input is at its end, so a command that asks for input
    // cannot hang the probe.
    EXPECT_EQ(probe("read line || printf 'no input'"), QByteArray("no input"));
    EXPECT_EQ(probe("printf '%s' \"${HOME-unset}\""), QByteArray("unset")) << "only the given variables";
    const CommandProbe missing{"/nonexistent/program", {}, {}, std::nullopt, std::chrono::seconds(5)};
    EXPECT_EQ(missing.run(), std::nullopt);
    // head itself exits with 0 here, so the size of the output alone causes the refusal.
    EXPECT_EQ(probe("head -c 2000000 /dev/zero"), std::nullopt) << "output past the cap";

    // A grandchild holding the pipe does not keep the probe waiting once the child is gone.
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(probe("sleep 60 & printf done"), QByteArray("done"));
    // The background sleep would hold the pipe for 60 seconds, so finishing within 30 shows that
    // the probe did not wait for the pipe to close.
    EXPECT_LT(elapsed.elapsed(), 30'000);
    EXPECT_EQ(probe("sleep 60", std::chrono::milliseconds(300)), std::nullopt);
}
