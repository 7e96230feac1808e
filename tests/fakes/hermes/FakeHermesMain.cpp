// A fake Hermes TUI gateway: run as `<program> -m tui_gateway.entry` with
// HERMES_HOME naming a folder that holds "fake-hermes.json"; it logs to
// "fake-hermes.log" there. Beyond the shared actions it knows
//   {"event": "<type>", "session_id": "..."?, "payload": value?}
// which writes one gateway event notification, and
//   {"spawn": "<seconds>"}
// which leaves a sleeping process of its own behind, in its process group,
// and logs "grandchild: <pid>", and
//   {"stubbornDescendants": true}
// which leaves two sleeping processes that ignore SIGTERM, one in its group and
// one in a session of its own, and logs "stubborn: <pid>" for each, and
//   {"ignoreTerminate": true}
// after which SIGTERM no longer ends it, and
//   {"sleep": <seconds>}
// which blocks (as an "end" action: a gateway that lingers after its input closed).
//
// Run as `<program> -m hermes_cli.main gateway list` it is the Hermes command
// line instead: it prints the scenario's "gatewayList" text (under the
// HERMES_HOME it was given) and exits with its "gatewayListExit" (0 when
// absent); "gatewayListSleep" seconds first make it a slow one.
//
// Like today's entry, the standard-streams gateway first claims the home's
// "gateway.lock": when a gateway holds it, it says so on standard error with
// today's exact line and exits 1. With "raceGateway" in the scenario it first
// starts such a gateway for its home itself, as if the person's own `hermes`
// had just done so.
//
// Run as `<program> --gateway`, or as Hermes' own clients start one
// (`<program> -m hermes_cli.main [--profile default] gateway run --quiet
// --idle-exit`), it is a running gateway that owns the home and serves the
// same scenario over its WebSocket (see FakeGatewayServer.h).

#include "FakeGatewayServer.h"
#include "FakeScenario.h"
#include "StubbornDescendants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int listGateways()
{
    const QString home = QProcessEnvironment::systemEnvironment().value(QStringLiteral("HERMES_HOME"));
    QFile file(QDir(home).filePath(QStringLiteral("fake-hermes.json")));
    QJsonObject scenario;
    if (file.open(QIODevice::ReadOnly))
        scenario = QJsonDocument::fromJson(file.readAll()).object();
    if (const int seconds = scenario.value(QLatin1String("gatewayListSleep")).toInt(); seconds > 0)
        ::sleep(unsigned(seconds));
    const QByteArray text = scenario.value(QLatin1String("gatewayList")).toString().toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
    return scenario.value(QLatin1String("gatewayListExit")).toInt(0);
}

QJsonObject scenarioOf(const QString &home)
{
    QFile file(QDir(home).filePath(QStringLiteral("fake-hermes.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void appendLog(const QString &home, const QString &line)
{
    QFile file(QDir(home).filePath(QStringLiteral("fake-hermes.log")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

// A gateway of this program for `home`, started apart from it; true once it serves.
bool startRacingGateway(const QString &home)
{
    QProcess gateway;
    gateway.setProgram(QCoreApplication::applicationFilePath());
    gateway.setArguments({QStringLiteral("--gateway")});
    gateway.setStandardOutputFile(QProcess::nullDevice());
    gateway.setStandardErrorFile(QProcess::nullDevice());
    if (!gateway.startDetached())
        return false;
    for (int i = 0; i < 200; ++i) {
        if (QFileInfo::exists(QDir(home).filePath(QStringLiteral("gateway.sock"))))
            return true;
        QThread::msleep(25);
    }
    return false;
}

bool isGatewayRun(const QStringList &arguments)
{
    if (arguments.value(0) == QLatin1String("--gateway"))
        return true;
    return arguments.mid(0, 2) == QStringList{"-m", "hermes_cli.main"} && arguments.contains(QLatin1String("gateway"))
        && arguments.contains(QLatin1String("run"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.mid(0, 4) == QStringList{"-m", "hermes_cli.main", "gateway", "list"})
        return listGateways();
    const QString home = QProcessEnvironment::systemEnvironment().value(QStringLiteral("HERMES_HOME"));
    if (!isGatewayRun(arguments)) {
        if (scenarioOf(home).value(QLatin1String("raceGateway")).toBool() && !startRacingGateway(home))
            appendLog(home, QStringLiteral("racing gateway did not start"));
        if (!claimHermesHome(home)) {
            appendLog(home, QStringLiteral("refused: ") + QString::number(QCoreApplication::applicationPid()));
            const QString canonical = QFileInfo(home).canonicalFilePath();
            std::fprintf(stderr, "[gateway-exit] refused: %s is owned by a running gateway; attach to it instead\n",
                         qPrintable(canonical.isEmpty() ? home : canonical));
            return 1;
        }
    }
    FakeScenario scenario(QStringLiteral("HERMES_HOME"), QStringLiteral("fake-hermes.json"), QStringLiteral("fake-hermes.log"));
    const FakeScenario::ActionHandler handler = [](const QJsonObject &action, FakeScenario &fake) {
        if (action.contains(QLatin1String("stubbornDescendants"))) {
            for (const QByteArray &pid : nemba::test::spawnStubbornDescendants().split('\n')) {
                if (!pid.isEmpty())
                    fake.log(QStringLiteral("stubborn: ") + QString::fromLatin1(pid));
            }
            return true;
        }
        if (action.contains(QLatin1String("ignoreTerminate"))) {
            std::signal(SIGTERM, SIG_IGN);
            return true;
        }
        if (action.contains(QLatin1String("sleep"))) {
            ::sleep(unsigned(action.value(QLatin1String("sleep")).toInt()));
            return true;
        }
        if (action.contains(QLatin1String("spawn"))) {
            const QByteArray seconds = action.value(QLatin1String("spawn")).toString().toUtf8();
            const pid_t pid = fork();
            if (pid == 0) {
                execlp("sleep", "sleep", seconds.constData(), static_cast<char *>(nullptr));
                _exit(127);
            }
            fake.log(QStringLiteral("grandchild: ") + QString::number(pid));
            return true;
        }
        if (!action.contains(QLatin1String("event")))
            return false;
        QJsonObject params{{QStringLiteral("type"), action.value(QLatin1String("event"))}};
        for (const char *member : {"session_id", "payload"}) {
            const QString key = QLatin1String(member);
            if (action.contains(key))
                params.insert(key, action.value(key));
        }
        fake.writeLine(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                   {QStringLiteral("method"), QStringLiteral("event")},
                                   {QStringLiteral("params"), params}});
        return true;
    };
    if (!isGatewayRun(arguments))
        return scenario.run(arguments, handler);
    scenario.begin(arguments);
    FakeGatewayServer server(scenario, handler);
    if (const std::optional<int> refused = server.start())
        return *refused;
    return application.exec();
}
