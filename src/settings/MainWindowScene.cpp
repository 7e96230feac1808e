/*
 * Links one main window to the settings router, the connection supervisor and the chat
 * coordinator. Phase changes come in through setPhase(), often from follow(), and handlePhase()
 * turns them into saving, background marking or a refresh. Nothing acts on a phase until
 * appeared() has been called. The coordinator is shared between windows, so each scene registers
 * under its own id, and the background and refresh work depends on whether other scenes are
 * active.
 */
#include "MainWindowScene.h"

#include "ChatSceneCoordinating.h"
#include "SettingsRouter.h"

#include "BackendRegistry.h"
#include "Bot.h"
#include "ConnectionSupervising.h"

#include "foundation/async/TaskHandle.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>
#include <QWindow>

namespace nemba {

MainWindowScene::MainWindowScene(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

void MainWindowScene::appeared(Phase phase)
{
    // The content may appear more than once; the flag keeps the router signals connected a single
    // time, while the rest runs on each appearance.
    if (!m_appeared) {
        m_appeared = true;
        connect(&m_services.router, &SettingsRouter::routinesToOpenChanged, this, &MainWindowScene::handleRoutinesToOpen);
        connect(&m_services.router, &SettingsRouter::chatToOpenChanged, this, &MainWindowScene::handleChatToOpen);
    }
    // The start-up task runs once the window is on screen, so that a settings
    // window it opens comes up in front of it.
    QTimer::singleShot(0, this, &MainWindowScene::startUp);
    // Requests made before the signals were connected would otherwise go unnoticed, so both are
    // checked by hand.
    handleRoutinesToOpen();
    handleChatToOpen();
    // Assigned directly instead of through setPhase(), which would skip the handling when the
    // phase equals the current one, such as the initial inactive.
    m_phase = phase;
    handlePhase();
}

void MainWindowScene::setPhase(Phase phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    if (m_appeared)
        handlePhase();
}

MainWindowScene::Phase MainWindowScene::phaseOf(const QWindow &window)
{
    // Visibility is tested before activation, so a minimized window is in the background whatever
    // its active flag says.
    const QWindow::Visibility visibility = window.visibility();
    if (visibility == QWindow::Hidden || visibility == QWindow::Minimized)
        return Phase::background;
    return window.isActive() ? Phase::active : Phase::inactive;
}

// Only later changes are tracked; the phase at the time of the call is not read, so the starting
// phase has to come from appeared().
void MainWindowScene::follow(QWindow *window)
{
    QPointer<QWindow> watched(window);
    auto update = [this, watched] {
        if (watched)
            setPhase(phaseOf(*watched));
    };
    connect(window, &QWindow::activeChanged, this, update);
    connect(window, &QWindow::visibilityChanged, this, update);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // Leaving the active phase runs handlePhase(), which saves pending chat state before the
        // program ends. A window that has appeared and is already inactive or in the background
        // saved when it got there.
        if (m_phase == Phase::active)
            setPhase(Phase::inactive);
    });
}

void MainWindowScene::openSettings()
{
    m_services.openWindow(QStringLiteral("settings"));
}

void MainWindowScene::openBotSettings(const BotAction &action)
{
    // The destination is set before the window opens, so a newly opened settings window can
    // already find it.
    m_services.router.setDestination(SettingsDestination::bot(action));
    m_services.openWindow(QStringLiteral("settings"));
}

void MainWindowScene::openBotSettings(const QString &kind, const QString &backendID)
{
    static const QHash<QString, BotAction::Kind> kinds{{QStringLiteral("detail"), BotAction::Kind::detail},
                                                       {QStringLiteral("edit"), BotAction::Kind::edit},
                                                       {QStringLiteral("delete"), BotAction::Kind::remove},
                                                       {QStringLiteral("routines"), BotAction::Kind::routines}};
    const auto found = kinds.constFind(kind);
    if (found == kinds.constEnd() || backendID.isEmpty())
        return;
    openBotSettings(BotAction{*found, BackendID{backendID}});
}

void MainWindowScene::startSetup()
{
    m_services.router.setDestination(SettingsDestination::addAgent());
    m_services.openWindow(QStringLiteral("settings"));
}

void MainWindowScene::startUp()
{
    SettingsRouter &router = m_services.router;
    const std::optional<SettingsDestination> launch = m_services.launchSettingsDestination();
    if (!router.hasOfferedLaunchSetup()) {
        // Marked as offered even when automatic setup is not allowed or there is nothing to show,
        // so a later window in the same run does not offer it. Recovery and prewarming below
        // happen either way.
        router.setHasOfferedLaunchSetup(true);
        if (router.allowsAutomaticSetup() && launch) {
            router.setDestination(*launch);
            m_services.openWindow(QStringLiteral("settings"));
        }
    }
    m_services.registry.connections().recover(2);
    m_services.coordinator.prewarmAgents();
}

void MainWindowScene::handleRoutinesToOpen()
{
    SettingsRouter &router = m_services.router;
    const std::optional<RoutinesTarget> target = router.routinesToOpen();
    if (!target)
        return;
    // The request is cleared before it is carried out, so the changed signal cannot lead to it
    // being handled twice.
    router.setRoutinesToOpen(std::nullopt);
    m_services.coordinator.showRoutines(target->bot);
}

void MainWindowScene::handleChatToOpen()
{
    SettingsRouter &router = m_services.router;
    const std::optional<FirstRunChat> chat = router.chatToOpen();
    if (!chat)
        return;
    router.setChatToOpen(std::nullopt);
    std::optional<Bot> bot;
    if (chat->kind == FirstRunChat::Kind::bot && chat->backendID)
        bot = Bot::make(*chat->backendID, m_services.registry);
    // A request that names no bot, or one that can no longer be made from the registry, falls back
    // to the first bot. With no bots at all, the request is used up and nothing is shown.
    if (!bot) {
        const QList<Bot> all = Bot::all(m_services.registry);
        if (all.isEmpty())
            return;
        bot = all.first();
    }
    m_services.coordinator.showBot(*bot);
}

void MainWindowScene::handlePhase()
{
    ChatSceneCoordinating &coordinator = m_services.coordinator;
    // This branch does not return: the background phase goes on to the steps at the end, which
    // mark the scenes inactive and save. Removing the scene first matters, because
    // hasActiveScenes() must answer for the other windows only.
    if (m_phase == Phase::background) {
        coordinator.removeActiveScene(m_sceneID);
        if (!coordinator.hasActiveScenes()) {
            coordinator.enterBackground();
            m_services.registry.connections().setEnteredBackground(true);
        }
    }
    if (m_phase == Phase::active) {
        // True only when no other window is active, so moving between two active windows starts no
        // second refresh.
        if (coordinator.sceneBecameActive(m_sceneID)) {
            // The registry and the coordinator live for the whole run; this window may not.
            BackendRegistry *registry = &m_services.registry;
            ChatSceneCoordinating *active = &coordinator;
            (void)startTask([registry, active](const CancellationToken &) { return refreshAfterActivation(registry, active); });
        }
        return;
    }
    coordinator.removeActiveScene(m_sceneID);
    if (!coordinator.hasActiveScenes())
        coordinator.setSceneActive(false);
    coordinator.persistNow();
}

QCoro::Task<> MainWindowScene::refreshAfterActivation(BackendRegistry *registry, ChatSceneCoordinating *coordinator)
{
    ConnectionSupervising &connections = registry->connections();
    // Read before it is cleared on the next line, since the argument to recover() depends on it: 1
    // after a background stay, otherwise 2.
    const bool wasInBackground = connections.enteredBackground();
    connections.setEnteredBackground(false);
    connections.recover(wasInBackground ? 1 : 2);
    // A loop rather than a single wait, because another pass may be running by the time this one
    // resumes. Prewarming and the refresh start only once no pass is running.
    while (registry->connections().isPassRunning()) {
        QCoro::Task<> pass = registry->connections().waitForRunningPass();
        co_await pass;
    }
    coordinator->prewarmAgents();
    QCoro::Task<> refresh = coordinator->refreshFromBackground();
    co_await refresh;
}

} // namespace nemba
