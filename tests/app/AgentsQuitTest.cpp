// The application binary quit while each kind of local agent runs, each agent
// leaving descendants that ignore SIGTERM in its own process group and in a
// session of their own: nothing of any agent is left once the app has ended,
// and the quit stays within its time; a start meanwhile waits for the quitting
// one to go and then comes up. Run by keyring-test.sh's "app-keyring"
// mode, which gives the app an unlocked keyring on a private session bus (the
// built-in bot's key is kept there).
#ifdef NEMBA_APP_BINARY
#include "AppProcess.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <iostream>

namespace nemba::test {
namespace {

#ifdef NEMBA_APP_BINARY

bool isGone(qint64 pid)
{
    // A zombie left for its parent to collect runs no more.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool updateJson(const QString &path, const std::function<void(QJsonObject &)> &change)
{
    QJsonObject object = QJsonDocument::fromJson(readAll(path)).object();
    change(object);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(QJsonDocument(object).toJson()) > 0;
}

// The three local agents of a home, each with the fake that plays it.
class AgentsHome
{
public:
    AgentsHome()
    {
        m_environment = m_home.environment();
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        m_environment.insert(QStringLiteral("NEMBA_HARNESS_EXECUTABLE"), QStringLiteral(NEMBA_FAKE_HARNESS));
    }

    [[nodiscard]] const AppHome &home() const { return m_home; }
    [[nodiscard]] QProcessEnvironment extra() const
    {
        QProcessEnvironment extra;
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "NEMBA_HARNESS_EXECUTABLE"})
            extra.insert(QString::fromLatin1(name), m_environment.value(QString::fromLatin1(name)));
        return extra;
    }

    // Seeds a Hermes, an omp and a built-in bot whose fakes leave stubborn descendants.
    [[nodiscard]] bool seed()
    {
        const QString hermesHome = m_home.path(QStringLiteral("home/hermes-home"));
        const QString ompHome = m_home.path(QStringLiteral("home/omp-home"));
        QByteArray ompOutput;
        if (!run(QStringLiteral(NEMBA_SEED_HERMES), {QStringLiteral(NEMBA_FAKE_HERMES), hermesHome})
            || !run(QStringLiteral(NEMBA_SEED_OMP), {QStringLiteral(NEMBA_FAKE_OMP), ompHome}, &ompOutput)
            || !run(QStringLiteral(NEMBA_SEED_BUILTIN), {QStringLiteral("http://127.0.0.1:9")}))
            return false;
        m_hermesLog = hermesHome + QStringLiteral("/fake-hermes.log");
        const bool hermes = updateJson(hermesHome + QStringLiteral("/fake-hermes.json"), [](QJsonObject &scenario) {
            scenario.insert(QStringLiteral("start"), QJsonArray{QJsonObject{{"stubbornDescendants", true}},
                                                                QJsonObject{{"ignoreTerminate", true}}});
        });
        const QRegularExpressionMatch state =
            QRegularExpression(QStringLiteral("omp state in (.+), project")).match(QString::fromUtf8(ompOutput));
        m_ompPids = m_home.path(QStringLiteral("omp.pids"));
        const bool omp = state.hasMatch()
            && updateJson(state.captured(1) + QStringLiteral("/fake-omp.json"), [this](QJsonObject &scenario) {
                   scenario.insert(QStringLiteral("stubbornDescendants"), true);
                   scenario.insert(QStringLiteral("pidFile"), m_ompPids);
               });
        const QString helperState = m_home.path(QStringLiteral("data/Nemba/Agents/try-nemba"));
        m_helperPids = helperState + QStringLiteral("/stubborn.pids");
        m_helperLaunch = helperState + QStringLiteral("/launch.json");
        const bool helper = updateJson(helperState + QStringLiteral("/scenario.json"), [](QJsonObject &scenario) {
            scenario.insert(QStringLiteral("stubbornDescendants"), true);
            scenario.insert(QStringLiteral("onEOF"), QStringLiteral("ignore"));
        });
        return hermes && omp && helper;
    }

    // Whether each agent has started and left its two descendants.
    [[nodiscard]] bool allStarted() const
    {
        return hermesProcesses().size() >= 3 && lines(m_ompPids).size() >= 3 && lines(m_helperPids).size() >= 2
            && helperProcess() > 0;
    }

    // Every process of the three agents: each agent and its two descendants.
    [[nodiscard]] QList<qint64> agentProcesses() const
    {
        QList<qint64> pids = hermesProcesses() + lines(m_ompPids) + lines(m_helperPids);
        pids.append(helperProcess());
        return pids;
    }

private:
    static QList<qint64> lines(const QString &path)
    {
        QList<qint64> pids;
        for (const QByteArray &line : readAll(path).split('\n'))
            if (!line.isEmpty())
                pids.append(line.toLongLong());
        return pids;
    }

    // The fake logs its own id and each descendant's.
    [[nodiscard]] QList<qint64> hermesProcesses() const
    {
        QList<qint64> pids;
        const QRegularExpression logged(QStringLiteral("^(?:pid|stubborn): (\\d+)$"), QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch &match : logged.globalMatch(QString::fromUtf8(readAll(m_hermesLog))))
            pids.append(match.captured(1).toLongLong());
        return pids;
    }

    [[nodiscard]] qint64 helperProcess() const
    {
        return QJsonDocument::fromJson(readAll(m_helperLaunch)).object().value(QStringLiteral("pid")).toInteger();
    }

    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr) const
    {
        QProcess seeding;
        seeding.setProcessEnvironment(m_environment);
        seeding.start(program, arguments);
        if (!seeding.waitForFinished(60'000) || seeding.exitCode() != 0) {
            std::cerr << program.toStdString() << ": " << seeding.readAllStandardError().toStdString();
            return false;
        }
        if (output)
            *output = seeding.readAllStandardOutput();
        return true;
    }

    AppHome m_home;
    QProcessEnvironment m_environment;
    QString m_hermesLog;
    QString m_ompPids;
    QString m_helperPids;
    QString m_helperLaunch;
};

TEST(AgentsQuit, NothingAnAgentStartedOutlivesAQuitByWindowOrSignal)
{
    if (!qEnvironmentVariableIsSet("NEMBA_TEST_KEYRING_APP"))
        GTEST_SKIP() << "run by keyring-test.sh's app-keyring mode";
    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "the windows closed");
        AgentsHome agents;
        ASSERT_TRUE(agents.seed());
        AppProcess app(agents.home(), QStringLiteral("app"), agents.extra());
        ASSERT_TRUE(app.waitForFirstFrame()) << app.log().toStdString();
        // Hermes and its two, omp and its two, the helper and its two.
        ASSERT_TRUE(AppProcess::eventually([&] { return agents.allStarted(); })) << app.log().toStdString();
        const QList<qint64> processes = agents.agentProcesses();
        const auto cleanUp = qScopeGuard([&processes] {
            for (const qint64 pid : std::as_const(processes))
                ::kill(pid_t(pid), SIGKILL);
        });

        QElapsedTimer quitting;
        quitting.start();
        std::unique_ptr<AppProcess> next;
        if (bySignal) {
            app.terminate();
            // A start while this one quits waits for it to go, then comes up itself.
            next = std::make_unique<AppProcess>(agents.home(), QStringLiteral("next"), agents.extra());
        } else {
            for (const QString &window : app.ask(QStringLiteral("windows")).split(u' ', Qt::SkipEmptyParts))
                (void)app.ask(QStringLiteral("close ") + window.section(u':', 0, 0));
        }
        ASSERT_TRUE(app.waitForExit(30'000));
        const qint64 quitMs = quitting.elapsed();
        std::cout << "quit with agents running: " << quitMs << " ms\n";
        EXPECT_TRUE(app.exitedWith(0)) << app.log().toStdString();
        EXPECT_LE(quitMs, 3000);
        QThread::msleep(3000);
        for (const qint64 pid : std::as_const(processes))
            EXPECT_TRUE(isGone(pid)) << pid;
        if (next) {
            EXPECT_TRUE(next->waitForFirstFrame()) << next->log().toStdString();
            EXPECT_TRUE(next->log().contains(QStringLiteral("the running one had quit"))) << next->log().toStdString();
            next->terminate();
            EXPECT_TRUE(next->waitForExit(30'000));
            EXPECT_TRUE(next->exitedWith(0)) << next->log().toStdString();
        }
    }
}

#endif

} // namespace
} // namespace nemba::test
