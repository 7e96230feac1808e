// Idle cost of the settings window as it opens at first launch: the Bots pane
// with the first-run sheet over it, over the start-up's stand-ins and a
// registry with no bots. After a second to settle, the process's CPU time is
// measured over ten seconds of an idle event loop; an idle window should
// wake for nothing.
#include "BotSetupServices.h"
#include "DesktopAppearance.h"
#include "GatewayAgentRoster.h"
#include "InMemoryCredentialStore.h"
#include "LocalAgentDiscovery.h"
#include "NembaBotForm.h"
#include "SettingsRouter.h"
#include "SettingsWindowModel.h"
#include "StandIns.h"
#include "Theme.h"
#include "IconProvider.h"
#include "foundation/time/Clock.h"
#include "platform/UserDefaults.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <ctime>

// Opens the settings window from QML text over in-memory and empty services, leaves it alone and
// reports the CPU time used meanwhile as a share of one core. The services and the window's model
// are made once, before the loop, and outlive the QML engine that an iteration builds and drops.
// The counters hold the result; the library's own time is mostly the waiting.
Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_SettingsPlugin)

namespace nemba {
namespace {

// This clock adds up the CPU time of all threads and stands still while they sleep, so a wake-up
// in any thread shows and plain waiting does not.
double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The loop sleeps until an event arrives, so the waiting itself uses next to no CPU time. Polling
// for events here would spoil the reading.
void idle(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_SettingsWindowIdle(benchmark::State &state)
{
    auto defaults = UserDefaults::inMemory();
    DesktopAppearance desktop;
    Theme theme(*defaults, desktop);
    // Has to come before the window is created, since its QML reads Theme.windowColor.
    Theme::provide(&theme);
    const std::unique_ptr<BackendRegistry> registry = makeStartupRegistry(true);
    SettingsRouter router(true);
    EmptyGatewayAgentRoster roster(std::make_shared<InMemoryCredentialStore>());
    NothingFoundDiscovery discovery;
    UnreadyNembaBotSetup nembaSetup(QDir::tempPath() + QStringLiteral("/nemba-bench-agents"), physicalMemoryBytes());
    BotSetupServices setup{roster, discovery, nembaSetup, Clock::system(), false};
    // Gets the address of setup, so setup must live longer than the model; being declared earlier,
    // it is destroyed later.
    SettingsWindowModel model({*registry, router, [] { return 0; }, [] {}, [] {}, [] {}, &setup});

    for (auto _ : state) {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        // The engine takes ownership of the provider and deletes it.
        engine.addImageProvider(IconProvider::providerId, new IconProvider);
        // Set before the component is created, so that the bindings to settingsModel find it at
        // their first evaluation.
        engine.rootContext()->setContextProperty(QStringLiteral("settingsModel"), &model);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Nemba.Ui\nimport Nemba.Settings\n"
                          "ApplicationWindow { width: 780; height: 560; visible: true; color: Theme.windowColor\n"
                          "  ScrollView { anchors.fill: parent; anchors.margins: 20\n"
                          "    BotsPane { width: 700; model: settingsModel } }\n"
                          "  AddBotSheet { flow: settingsModel.gatewaySettings.sheet }\n"
                          "}",
                          QUrl());
        // The caller owns what create() returns. Declared after the engine, the window is
        // destroyed before it. The cast gives null both when creation fails and when the root is
        // not a window.
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
        if (!window) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        router.setDestination(SettingsDestination::addAgent());
        model.appeared();
        // Work from opening the window gets this second to finish before the first reading is
        // taken.
        idle(std::chrono::seconds(1));
        const double before = processSeconds();
        idle(std::chrono::seconds(10));
        const double used = processSeconds() - before;
        // Divided by the nominal ten seconds: 0.05 s of CPU time gives 0.5 percent. Several busy
        // threads together could go above 100.
        state.counters["cpu_percent_of_a_core"] = used / 10.0 * 100.0;
        // Tells the reader of the result whether the sheet was there during the measurement; a 0
        // means the figure belongs to the pane alone.
        state.counters["sheet_open"] = model.gatewaySettings()->sheet() ? 1 : 0;
        model.disappeared();
    }
}

// One iteration waits for eleven seconds, so the count is fixed instead of left to the library.
BENCHMARK(BM_SettingsWindowIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    // The platform is chosen when the application object is constructed, so this has to be set
    // before it. The graphics API likewise has to be set before the first window exists.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    // Comes after the application object, which has by then removed Qt's own options from the
    // arguments.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
