// Nemba's own start-up and windows with an HTTPS Responses peer in the same
// process, for person's tests (scripts/try --program). The peer's certificate
// is trusted here, by the harness, the way the transport's tests trust it; the
// application itself trusts nothing extra. The peer listens on
// $NEMBA_HARNESS_PORT (ephemeral when unset) and writes its port to
// $XDG_RUNTIME_DIR/nemba-harness-port for the steps to read.
#include "AppMain.h"

#include "FakeHttpServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_AppPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)

using namespace nemba::test;

namespace {

void startPeer()
{
    const auto port = static_cast<quint16>(qEnvironmentVariableIntValue("NEMBA_HARNESS_PORT"));
    auto *server = new FakeHttpServer(FakeHttpServer::Scheme::https, QCoreApplication::instance(), port);
    const QJsonObject capabilities{{"object", "nemba:capabilities"},
                                   {"agent_id", "harness-agent"},
                                   {"models", QJsonArray{QJsonObject{{"id", "m-1"}, {"name", "Model One"}}}},
                                   {"features", QJsonObject{}},
                                   {"limits", QJsonObject{}},
                                   {"endpoints", QJsonObject{}}};
    server->route("GET", "/v1/nemba/capabilities", FakeHttpResponse::json(200, capabilities));
    server->route("GET", "/v1/nemba/sessions",
                  FakeHttpResponse::json(200, QJsonObject{{"object", "list"},
                                                          {"data", QJsonArray{}},
                                                          {"limit", 100},
                                                          {"offset", 0},
                                                          {"has_more", false}}));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QFile portFile((runtime.isEmpty() ? QStringLiteral("/tmp") : runtime) + QStringLiteral("/nemba-harness-port"));
    if (portFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        portFile.write(QByteArray::number(server->port()));
}

} // namespace

int main(int argc, char *argv[])
{
    return nemba::runNemba(argc, argv, startPeer);
}
