#include "AppMain.h"
#include "AppIcon.h"
#include "AppLog.h"
#include "AppShell.h"
#include "BackendRegistry.h"
#include "GatewayAppDelegate.h"
#include "LiveChatSide.h"
#include "LoginItem.h"
#include "MenuBarModel.h"
#include "NembaApp.h"
#include "QuitOnSignals.h"
#include "SingleInstance.h"
#include "GatewayService.h"
#include "LiveGatewaySide.h"
#include "LiveNembaBotSetup.h"
#include "NembaProviderStore.h"
#include "OllamaSetup.h"
#include "StandIns.h"
#include "TryProbe.h"
#include "WindowFrame.h"
#include "WindowRegistry.h"

#include "BuildIdentity.h"
#include "CaretBlinkRest.h"
#include "Telemetry.h"
#include "TelemetryTurnTracing.h"
#include "TelemetryViewServices.h"

#include "ChatStore.h"
#include "OllamaLanguageModel.h"
#include "ollama/OllamaClient.h"

#include "AttachmentEnvironment.h"
#include "FileRepository.h"

#include "AppFont.h"
#include "DesktopAppearance.h"
#include "FramePacer.h"
#include "IconProvider.h"
#include "SceneGraphChoice.h"
#include "Theme.h"

#include "GatewayAgentRoster.h"
#include "HermesLaunchStore.h"
#include "OmpLaunch.h"
#include "LiveLocalAgentDiscovery.h"
#include "LocalAgentDiscovery.h"
#include "NembaBotForm.h"
#include "OpenClawConnectionChecker.h"
#include "OpenClawDeviceIdentity.h"
#include "KeyringQuit.h"
#include "SystemKeychain.h"
#include "SettingsServices.h"

#include "foundation/system/HeapSettings.h"
#include "foundation/system/OpenFileLimit.h"
#include "foundation/system/ScrubbingMessageHandler.h"
#include "foundation/system/TestHost.h"
#include "foundation/time/Clock.h"
#include "platform/UserDefaults.h"
#include "services/AgentProcessTrees.h"
#include "services/StorageRoots.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include <sys/resource.h>

namespace nemba {

namespace {

// "--version" and "--help" are answered on the terminal and start nothing: a
// package manager, a launcher or a person asks them of a program without
// wanting its window (or the window of the copy already running).
std::optional<int> answerCommandLine(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--version" || argument == "-v") {
            std::printf("Nemba %s\n", qUtf8Printable(BuildIdentity::displayVersion()));
            return EXIT_SUCCESS;
        }
        if (argument == "--help" || argument == "-h") {
            std::printf("Usage: %s [options]\n"
                        "Nemba, a chat client for AI agents. A second start shows the window of the first.\n"
                        "\n"
                        "Options:\n"
                        "  -h, --help     Shows this help and exits.\n"
                        "  -v, --version  Shows the version and exits.\n"
                        "\n"
                        "Qt's own options (such as -platform) are taken as well.\n",
                        argc > 0 ? argv[0] : "nemba");
            return EXIT_SUCCESS;
        }
    }
    return std::nullopt;
}

// For the start-up benchmark: with NEMBA_REPORT_FIRST_FRAME set, prints the
// process's CPU time so far and then one line when the first window's first
// frame is on screen.
void reportFirstFrameIfAsked(QWindow *window)
{
    auto *quick = qobject_cast<QQuickWindow *>(window);
    if (!quick || !qEnvironmentVariableIsSet("NEMBA_REPORT_FIRST_FRAME"))
        return;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [connection] {
        QObject::disconnect(*connection);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto ms = [](const timeval &time) { return double(time.tv_sec) * 1000.0 + double(time.tv_usec) / 1000.0; };
        std::fprintf(stdout, "first-frame-cpu-ms %.1f\n", ms(usage.ru_utime) + ms(usage.ru_stime));
        std::fputs("first-frame\n", stdout);
        std::fflush(stdout);
    });
}

// What the first frame does not need runs once the main window's first frame
// is on screen, or after a few seconds when no frame comes (a window that
// starts hidden).
void afterFirstFrame(QQuickWindow *mainWindow, std::function<void()> work)
{
    auto pending = std::make_shared<std::function<void()>>(std::move(work));
    const auto runOnce = [pending] {
        if (*pending)
            std::exchange(*pending, {})();
    };
    if (!mainWindow) {
        QTimer::singleShot(0, qApp, runOnce);
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(mainWindow, &QQuickWindow::frameSwapped, mainWindow, [connection, runOnce] {
        QObject::disconnect(*connection);
        runOnce();
    }, Qt::QueuedConnection);
    QTimer::singleShot(3000, mainWindow, runOnce);
}

// The QML engine and the components of its windows.
struct WindowEngine
{
    WindowEngine()
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.addImageProvider(IconProvider::providerId, new IconProvider);
        mainComponent.loadUrl(QUrl(QStringLiteral("qrc:/Nemba/App/qml/MainWindow.qml")));
    }

    QQmlApplicationEngine engine;
    QQmlComponent mainComponent{&engine};
    // Compiled when first opened: the first frame does not wait for the settings window's types.
    std::unique_ptr<QQmlComponent> settingsComponent;
    std::unique_ptr<QQmlComponent> feedbackComponent;
};

} // namespace

int runNemba(int argc, char *argv[], const std::function<void()> &applicationMade, bool ompSetupEnabled)
{
    if (const std::optional<int> answered = answerCommandLine(argc, argv))
        return *answered;
    if (sceneGraph::isProbeCommand(argc, argv))
        return sceneGraph::runProbeCommand(argc, argv);
    keepFreedHeapMemory();
    if (!raiseOpenFileLimit())
        logWarning(QStringLiteral("could not raise the open-file limit"), lcApp());
    installScrubbingMessageHandler();
    const bool testHost = runsInTestHost();
    // Before anything reads the data folder: a second start only shows the first one's window.
    auto instance = std::make_unique<SingleInstance>(applicationSupportRoot());
    if (!instance->isFirst()) {
        SingleInstance::Outcome outcome = SingleInstance::Outcome::noAnswer;
        {
            QCoreApplication core(argc, argv);
            outcome = instance->askFirstToShow(std::chrono::seconds(10));
        }
        if (outcome == SingleInstance::Outcome::shown)
            return EXIT_SUCCESS;
        if (outcome == SingleInstance::Outcome::noAnswer) {
            logError(QStringLiteral("Nemba is already running on %1 and did not answer").arg(applicationSupportRoot()),
                     lcApp());
            return EXIT_FAILURE;
        }
    }
    // Runs beside the start-up; read before the first window.
    const std::unique_ptr<sceneGraph::Probe> openGLProbe = sceneGraph::Probe::start();
    LiveChatSideFactory chatSide;
    // A thousand chats take a while to read: the read runs beside everything
    // up to the chat store, which settles it (a test host has no chat store).
    if (!testHost)
        chatSide.readChatFolderAhead(applicationSupportRoot(), ChatStore::defaultFolderName);

    // Widgets only for the tray: Qt.labs.platform falls back to them on Linux.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nemba"));
    QApplication::setOrganizationDomain(QStringLiteral("quellbrook.com"));
    QApplication::setDesktopFileName(BuildIdentity::desktopID);
    QApplication::setWindowIcon(appIcon::icon());
    QApplication::setApplicationVersion(BuildIdentity::appVersion());
    // Released after every engine below has gone, its writes included.
    const auto releaseInstance = qScopeGuard([&instance] { instance.reset(); });
    // Once the engines are gone, nothing the agents started outlives the quit.
    const auto endAgentTrees = qScopeGuard([] { agentProcessTrees::finishQuit(); });
    instance->listen();
    QuitOnSignals quitOnSignals;
    // Carets stop blinking after a while without input, so an idle window stops redrawing.
    CaretBlinkRest caretRest;
    if (applicationMade)
        applicationMade();
    // Registering the fonts (fontconfig reading every face) runs beside the
    // engines being made; it is done before any text is laid out.
    std::future<bool> fonts = std::async(std::launch::async, loadApplicationFonts);
    // Qt Quick's first image read from a file asks for every image format, which
    // loads every image plugin. The first frame reads none (its artwork comes
    // through the icon provider); once it is up, a worker loads them.
    std::future<void> imageFormats;
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    UserDefaults &standard = UserDefaults::standard();
    // The one on-device model, at the address Ollama's own tools use: the
    // manager's choice of bot, chat titles and the diagnostics row ask it.
    const QPointer<QNetworkAccessManager> modelNetwork = new QNetworkAccessManager(&app);
    OllamaLanguageModel onDeviceModel({
        OllamaClient::addressFromEnvironment(),
        [&standard] { return standard.string(OllamaLanguageModel::modelDefaultsKey).value_or(QString()); },
        [modelNetwork] { return modelNetwork.data(); },
        &Clock::system(),
    });
    chatSide.setOnDeviceModel(&onDeviceModel);

    // The main window's types compile while the chat folder is still being
    // read: the chat store, made with the engines below, waits for that read.
    // Compiling lays out no text, so the fonts may still be on their way.
    auto windowEngine = std::make_unique<WindowEngine>();
    QQmlApplicationEngine &engine = windowEngine->engine;

    // Every engine is built here, in order, before any QML loads.
    // One device identity for every OpenClaw gateway, read from the keyring once.
    OpenClawDeviceIdentityStore openClawIdentity(std::make_shared<SystemKeychain>());
    const QString dataRoot = testHost ? applicationSupportRoot()
                                      : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString agentStates = dataRoot + QStringLiteral("/Nemba/Agents");
    LiveGatewaySideFactory::Setup gatewaySetup;
    gatewaySetup.testHost = testHost;
    gatewaySetup.agentsFolder = agentStates;
    gatewaySetup.mediaFolder = FileRepository::mediaFolder();
    gatewaySetup.filesFolder = FileRepository::cacheFolder();
    gatewaySetup.openClawIdentity = [&openClawIdentity] { return openClawIdentity.identity(); };
    gatewaySetup.ompStateRoot = dataRoot + QStringLiteral("/Nemba/OmpAgents");
    gatewaySetup.appVersion = BuildIdentity::displayVersion();
    LiveGatewaySideFactory gatewaySide(gatewaySetup);
    GatewayAppDelegate delegate(gatewaySide, testHost, {cachesRoot(), gatewaySetup.ompStateRoot, QDBusConnection::systemBus()});
    // The chat side's turns are traced on the crash reporter; a test host has none.
    CrashReportClient *const reporter = Telemetry::isEnabled() ? &Telemetry::client() : nullptr;
    if (reporter)
        chatSide.setTracing(std::make_shared<TelemetryTurnTracing>(*reporter));
    NembaApp nemba({delegate, chatSide, makeStartupRegistry, standard, applicationSupportRoot(), testHost,
                    [](const QString &installID) { Telemetry::start(TelemetryRole::macClient, installID); }});

    DesktopAppearance desktop;
    desktop.watchPortal(QDBusConnection::sessionBus());
    Theme theme(standard, desktop);
    Theme::provide(&theme);
    QApplication::setPalette(theme.palette());
    QObject::connect(&theme, &Theme::changed, &app, [&theme] { QApplication::setPalette(theme.palette()); });

    WindowRegistry windows;
    MenuBarModel tray(nemba.registry(), delegate.service());
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    AppShell shell(nemba, windows, tray, LoginItem(configHome, QCoreApplication::applicationFilePath()), standard);
    AppShell::provide(&shell);
    // The chat window's attachment views load bots' files through the registry.
    AttachmentEnvironment attachments(FileRepository::shared(), standard, Clock::system());
    attachments.setLoadFile(repositoryLoadFile(FileRepository::shared(), registryFileLoader(nemba.registry())));
    AttachmentEnvironment::provide(&attachments);
    nemba.chatCommandRouter().setShowMainWindow([&windows] { windows.showMainWindow(); });
    instance->setShow([&windows] { windows.showMainWindow(); });
    // Bot setup edits the gateway side's roster.
    StoreGatewayAgentRoster roster(*gatewaySide.agentStore());
    OpenClawConnectionChecker openClawChecker([&openClawIdentity] { return openClawIdentity.identity(); }, Clock::system());
    LiveLocalAgentDiscovery discovery(HermesLaunchStore::shared(), OmpLaunchStore::shared(), &openClawChecker,
                                      &Clock::system());
    // The built-in bots' forms over the providers the gateway side made.
    const auto providers = std::dynamic_pointer_cast<NembaProviderStore>(delegate.sharedProviders());
    const PhysicalMemory memory([] { return physicalMemoryBytes(); });
    std::unique_ptr<NembaBotSetup> nembaSetup;
    if (providers)
        nembaSetup =
            std::make_unique<LiveNembaBotSetup>(providers, std::make_shared<LiveOllamaSetup>(), agentStates, memory);
    else
        nembaSetup = std::make_unique<UnreadyNembaBotSetup>(agentStates, memory);
    // Read once: a change takes effect at the next launch.
    const bool offersOmp = ompSetupEnabled || BotSetupServices::ompSetupSwitchedOn(standard);
    BotSetupServices botSetup{roster, discovery, *nembaSetup, Clock::system(), offersOmp};
    botSetup.openClawChecker = &openClawChecker;
    SettingsServices settingsServices({
        nemba.registry(),
        nemba.settingsRouter(),
        nemba.sceneCoordinator(),
        [&nemba] { return nemba.launchSettingsDestination(); },
        [&windows](const QString &id) { windows.openWindow(id); },
        [&windows] { windows.showMainWindow(); },
        [&windows] {
            if (QWindow *settings = windows.window(QStringLiteral("settings")))
                settings->close();
        },
        [&delegate] { return delegate.service() ? delegate.service()->pairedDeviceCount() : 0; },
        [&nemba] { nemba.registryHook(); },
        &botSetup,
        [&delegate] { return qobject_cast<GatewayService *>(delegate.service()); },
    });
    SettingsServices::provide(&settingsServices);
    TelemetryViewServices telemetryViews({nemba.telemetry().installID, Telemetry::isEnabled(),
                                          BuildIdentity::displayVersion(),
                                          [&windows](const QString &id) { windows.openWindow(id); }, reporter,
                                          !Telemetry::builtInEndpoint().isEmpty(), &onDeviceModel});
    TelemetryViewServices::provide(&telemetryViews);

    // Before any window: its scene graph is chosen when it is made.
    const bool softwareSceneGraph = sceneGraph::choose(standard, openGLProbe.get());
    (void)fonts.get();
    // The windows and their engine go before the engines they show.
    const auto closeWindows = qScopeGuard([&windowEngine] { windowEngine.reset(); });
    WindowFramePersistence settingsFrame(nemba.settingsWindowFrame(), standard);
    WindowFramePersistence mainFrame(nemba.mainWindowFrame(), standard);
    windows.setWindowMaker([&](const QString &id) -> QWindow * {
        const bool main = id.startsWith(QLatin1String("main"));
        const bool feedback = id == QLatin1String("feedback");
        std::unique_ptr<QQmlComponent> &lazyComponent =
            feedback ? windowEngine->feedbackComponent : windowEngine->settingsComponent;
        if (!main && !lazyComponent)
            lazyComponent = std::make_unique<QQmlComponent>(
                &engine, QUrl(feedback ? QStringLiteral("qrc:/Nemba/Telemetry/qml/FeedbackWindow.qml")
                                       : QStringLiteral("qrc:/Nemba/App/qml/SettingsWindow.qml")));
        QQmlComponent &component = main ? windowEngine->mainComponent : *lazyComponent;
        QObject *made = component.create();
        auto *window = qobject_cast<QQuickWindow *>(made);
        if (!window) {
            logWarning(component.errorString(), lcApp());
            delete made;
            return nullptr;
        }
        QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
        // Nothing waits for the display under the software scene graph.
        FramePacer::pace(window, softwareSceneGraph);
        if (id == QLatin1String("settings")) {
            settingsFrame.restore(window);
            settingsFrame.attach(window);
        } else if (main) {
            // The newest main window is the one remembered.
            mainFrame.restore(window);
            mainFrame.attach(window);
        }
        return window;
    });

    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(EXIT_FAILURE); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Nemba/App/qml/Application.qml")));
    windows.showMainWindow();
    if (windows.ids().isEmpty())
        return EXIT_FAILURE;
    QWindow *const mainWindow = windows.window(windows.ids().constFirst());
    reportFirstFrameIfAsked(mainWindow);
    // The tray item, with its platform types and menus, and the image plugins.
    afterFirstFrame(qobject_cast<QQuickWindow *>(mainWindow),
                    [&imageFormats, application = QPointer<QObject>(engine.rootObjects().value(0))] {
                        keepSmallPagesFromNow();
                        if (application)
                            application->setProperty("trayWanted", true);
                        imageFormats =
                            std::async(std::launch::async, [] { (void)QImageReader::supportedImageFormats(); });
                    });

    // Closing the last window quits only when there is no tray item to reopen from.
    QApplication::setQuitOnLastWindowClosed(!QSystemTrayIcon::isSystemTrayAvailable());
    if (TryProbe *probe = TryProbe::startIfRequested(&app))
        probe->addRoots(engine.rootObjects());
    QTimer::singleShot(0, &delegate, &GatewayAppDelegate::applicationDidFinishLaunching);
    // First: a later start stops asking this one to show a window and waits for its lock instead,
    // and every agent is told to end at once, so their ends overlap with the helpers' wait below.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&instance] {
        instance->stopListening();
        agentProcessTrees::beginQuit();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &GatewayAppDelegate::applicationWillTerminate);
    // A keyring waiting on its unlock prompt holds up the quit a few seconds at most.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { keyringQuit::begin(); });
    const int status = QApplication::exec();
    // Reached only by a clean quit: the next start reports a normal exit.
    if (TelemetryRun *run = Telemetry::run())
        run->quitCleanly();
    return status;
}

} // namespace nemba
