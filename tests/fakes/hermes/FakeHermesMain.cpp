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

#include "FakeScenario.h"
#include "StubbornDescendants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.mid(0, 4) == QStringList{"-m", "hermes_cli.main", "gateway", "list"})
        return listGateways();
    FakeScenario scenario(QStringLiteral("HERMES_HOME"), QStringLiteral("fake-hermes.json"), QStringLiteral("fake-hermes.log"));
    return scenario.run(arguments, [](const QJsonObject &action, FakeScenario &fake) {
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
    });
}
