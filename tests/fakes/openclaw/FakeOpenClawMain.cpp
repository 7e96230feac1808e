// A stand-alone fake OpenClaw gateway for trying the app by hand:
//   nemba_fake_openclaw PORT [TOKEN | @TOKEN-FILE]
// Serves two models, the agent "main" and an in-memory session list.

#include "FakeOpenClawGateway.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include <memory>

using nemba::test::FakeOpenClawCall;
using nemba::test::FakeOpenClawGateway;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    FakeOpenClawGateway gateway(nullptr, arguments.value(1).toUShort());
    if (arguments.value(2).startsWith(QLatin1Char('@')))
        gateway.tokenFile = arguments.value(2).mid(1);
    else
        gateway.token = arguments.value(2);
    if (gateway.port() == 0) {
        QTextStream(stderr) << "could not listen\n";
        return 1;
    }
    auto sessions = std::make_shared<QJsonArray>();
    gateway.on(QStringLiteral("models.list"), [](const FakeOpenClawCall &call) {
        call.ok(QJsonObject{{QStringLiteral("models"),
                             QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("claw-large")},
                                                    {QStringLiteral("provider"), QStringLiteral("anthropic")},
                                                    {QStringLiteral("name"), QStringLiteral("Claw Large")}},
                                        QJsonObject{{QStringLiteral("id"), QStringLiteral("claw-small")},
                                                    {QStringLiteral("provider"), QStringLiteral("anthropic")},
                                                    {QStringLiteral("name"), QStringLiteral("Claw Small")}}}}});
    });
    gateway.on(QStringLiteral("agents.list"), [](const FakeOpenClawCall &call) {
        call.ok(QJsonObject{{QStringLiteral("agents"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("main")}}}}});
    });
    gateway.on(QStringLiteral("commands.list"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
    gateway.on(QStringLiteral("cron.list"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{{QStringLiteral("jobs"), QJsonArray()}}); });
    gateway.on(QStringLiteral("sessions.list"), [sessions](const FakeOpenClawCall &call) {
        call.ok(QJsonObject{{QStringLiteral("sessions"), *sessions}});
    });
    gateway.on(QStringLiteral("sessions.create"), [sessions](const FakeOpenClawCall &call) {
        const QString key = QStringLiteral("agent:main:s%1").arg(sessions->size() + 1);
        sessions->append(QJsonObject{{QStringLiteral("key"), key},
                                     {QStringLiteral("label"), call.params.toObject().value(QStringLiteral("label"))}});
        call.ok(QJsonObject{{QStringLiteral("key"), key}});
    });
    gateway.on(QStringLiteral("sessions.patch"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
    gateway.on(QStringLiteral("sessions.delete"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
    QTextStream(stdout) << gateway.endpoint() << Qt::endl;
    return app.exec();
}
