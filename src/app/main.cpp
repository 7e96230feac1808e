#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

#include "foundation/TestHost.h"

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Nemba"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("quellbrook.com"));

    // The long-lived services will be built here, and never inside a test host.
    Q_UNUSED(nemba::runsInTestHost());

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(EXIT_FAILURE); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Nemba/App/qml/Main.qml")));
    return QGuiApplication::exec();
}
