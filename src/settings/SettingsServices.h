#pragma once

#include "MainWindowScene.h"
#include "SettingsDestination.h"
#include "SettingsWindowModel.h"

#include <QObject>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace nemba {

class BackendRegistry;
class ChatSceneCoordinating;
class GatewayService;
class SettingsRouter;

// What the windows' QML reaches of the settings side: each main window gets
// its scene and the settings window its model, both made over the services
// start-up built once and living as long as their window.
class SettingsServices : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    struct Services
    {
        BackendRegistry &registry;
        SettingsRouter &router;
        // Absent in a test host: main windows then get no scene.
        ChatSceneCoordinating *coordinator = nullptr;
        std::function<std::optional<SettingsDestination>()> launchSettingsDestination;
        std::function<void(const QString &id)> openWindow;
        std::function<void()> showMainWindow;
        std::function<void()> dismissSettings;
        std::function<int()> pairedPhoneCount;
        std::function<void()> bridgeLocalAgents;
        BotSetupServices *setup = nullptr;
        // This computer's gateway, shown in the Devices pane (never started in
        // a test host); asked for when a settings window attaches.
        std::function<GatewayService *()> gateway;
    };

    explicit SettingsServices(Services services, QObject *parent = nullptr);

    static void provide(SettingsServices *services);
    static SettingsServices *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // How long a shown window's first frame is awaited before its content counts as shown anyway.
    static constexpr std::chrono::milliseconds firstFrameWait{1000};

    // Null without a coordinator. The scene follows the window's phase and
    // appears with the window's first frame.
    Q_INVOKABLE nemba::MainWindowScene *attachMainWindow(QQuickWindow *window);
    // Handles the pending request when the window shows and resets when it hides.
    Q_INVOKABLE nemba::SettingsWindowModel *attachSettingsWindow(QQuickWindow *window);

private:
    Services m_services;
};

} // namespace nemba
