// A fake Hermes TUI gateway: run as `<program> -m tui_gateway.entry` with
// HERMES_HOME naming a folder that holds "fake-hermes.json"; it logs to
// "fake-hermes.log" there. Beyond the shared actions it knows
//   {"event": "<type>", "session_id": "..."?, "payload": value?}
// which writes one gateway event notification, and
//   {"spawn": "<seconds>"}
// which leaves a sleeping process of its own behind, in its process group,
// and logs "grandchild: <pid>".

#include "FakeScenario.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    FakeScenario scenario(QStringLiteral("HERMES_HOME"), QStringLiteral("fake-hermes.json"), QStringLiteral("fake-hermes.log"));
    return scenario.run(application.arguments().mid(1), [](const QJsonObject &action, FakeScenario &fake) {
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
