#pragma once

#include "SettingsDestination.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QWindow;

namespace nemba {

class BackendRegistry;
class ChatSceneCoordinating;
class SettingsRouter;

// The root of one main chat window: offers setup once per run, turns the
// window's requests for settings into router requests, carries out the
// settings window's requests to show a chat or the routines, and drives
// recovery, prewarming and saving as the window's phase changes.
class MainWindowScene : public QObject
{
    Q_OBJECT

public:
    enum class Phase { active, inactive, background };
    Q_ENUM(Phase)

    struct Services
    {
        BackendRegistry &registry;
        SettingsRouter &router;
        ChatSceneCoordinating &coordinator;
        // What the settings window should show at launch, or none.
        std::function<std::optional<SettingsDestination>()> launchSettingsDestination;
        // Opens a window by id ("settings").
        std::function<void(const QString &id)> openWindow;
    };

    explicit MainWindowScene(Services services, QObject *parent = nullptr);

    [[nodiscard]] const QUuid &sceneID() const { return m_sceneID; }
    [[nodiscard]] Phase phase() const { return m_phase; }

    // The window's content came on screen in `phase`: the pending router
    // requests and the phase are handled at once; the start-up task runs on
    // the next turn of the event loop.
    void appeared(Phase phase);
    void setPhase(Phase phase);
    // Follows a window's activation and visibility; quitting leaves the active phase.
    void follow(QWindow *window);
    [[nodiscard]] static Phase phaseOf(const QWindow &window);

    // The chat window's requests for settings.
    Q_INVOKABLE void openSettings();
    void openBotSettings(const BotAction &action);
    // `kind`: "detail", "edit", "delete" or "routines"; an unknown kind opens nothing.
    Q_INVOKABLE void openBotSettings(const QString &kind, const QString &backendID);
    Q_INVOKABLE void startSetup();

private:
    void startUp();
    void handleChatToOpen();
    void handleRoutinesToOpen();
    void handlePhase();
    static QCoro::Task<> refreshAfterActivation(BackendRegistry *registry, ChatSceneCoordinating *coordinator);

    Services m_services;
    QUuid m_sceneID = QUuid::createUuid();
    Phase m_phase = Phase::inactive;
    bool m_appeared = false;
};

} // namespace nemba
