#pragma once

#include "ChatSide.h"
#include "ChatCommandRouter.h"
#include "TelemetrySettings.h"
#include "WindowFrame.h"

#include "SettingsDestination.h"
#include "SettingsRouter.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class BackendRegistry;
class BackgroundTimeKeeping;
class ChatCoordinator;
class ChatSceneCoordinating;
class ChatStore;
class CoordinatorSeams;
class DelegationCenter;
class DelegationStore;
class GatewayAppDelegate;
class UserDefaults;

// The application: builds every long-lived service of the chat side once, in
// a fixed order, keeps them for the process and hands them to the windows.
// A test host gets the test registry and no routines or coordinator.
class NembaApp : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        GatewayAppDelegate &delegate;
        ChatSideFactory &chatSide;
        std::function<std::unique_ptr<BackendRegistry>(bool testHost)> makeRegistry;
        // The standard suite: telemetry settings and the settings window's frame.
        UserDefaults &standardDefaults;
        QString applicationSupportRoot;
        bool testHost = false;
        // Starts telemetry with the install ID (it does nothing in a test host); none starts nothing.
        std::function<void(const QString &installID)> startTelemetry;
    };

    explicit NembaApp(Services services, QObject *parent = nullptr);
    // Waits for the chat side's queued writes, so that what the last save asked for is on disk.
    ~NembaApp() override;

    [[nodiscard]] GatewayAppDelegate &delegate() const { return m_delegate; }
    [[nodiscard]] BackendRegistry &registry() const { return *m_registry; }
    [[nodiscard]] SettingsRouter &settingsRouter() const { return *m_settingsRouter; }
    [[nodiscard]] ChatCommandRouter &chatCommandRouter() const { return *m_chatCommandRouter; }
    [[nodiscard]] RoutineServicing *routines() const { return m_routines.get(); }
    // The menus' and the main window's handles on the chat coordinator; none in a test host.
    [[nodiscard]] ChatCoordinating *coordinator() const;
    [[nodiscard]] ChatSceneCoordinating *sceneCoordinator() const;
    [[nodiscard]] ChatCoordinator *chatCoordinator() const { return m_coordinator.get(); }
    [[nodiscard]] const TelemetrySettings &telemetry() const { return m_telemetry; }
    [[nodiscard]] bool startsServices() const { return m_startsServices; }
    [[nodiscard]] const WindowFrame &settingsWindowFrame() const { return m_settingsWindowFrame; }
    // The main window's frame: where a Mac restores the window itself, the
    // frame is remembered here as the settings window's is.
    [[nodiscard]] const WindowFrame &mainWindowFrame() const { return m_mainWindowFrame; }

    // Whether setup should open at launch, until the first run was finished
    // or skipped: add a bot while no bot of any kind is configured, else pair
    // a phone while this computer has a built-in bot and no phone is paired.
    [[nodiscard]] std::optional<SettingsDestination> launchSettingsDestination();
    // Run whenever a main window's content appears: installs the local bridge
    // and lets settled routine results reach the paired phones.
    void registryHook();

private:
    GatewayAppDelegate &m_delegate;
    std::unique_ptr<SettingsRouter> m_settingsRouter;
    std::unique_ptr<ChatCommandRouter> m_chatCommandRouter;
    WindowFrame m_settingsWindowFrame;
    WindowFrame m_mainWindowFrame;
    std::unique_ptr<BackendRegistry> m_registry;
    bool m_startsServices = false;
    std::unique_ptr<RoutineServicing> m_routines;
    std::unique_ptr<ChatStore> m_chatStore;
    std::unique_ptr<DelegationStore> m_delegationStore;
    std::shared_ptr<BackgroundTimeKeeping> m_timeKeeper;
    std::unique_ptr<DelegationCenter> m_delegationCenter;
    std::unique_ptr<ChatCoordinator> m_coordinator;
    std::unique_ptr<CoordinatorSeams> m_coordinatorSeams;
    TelemetrySettings m_telemetry;
};

} // namespace nemba
