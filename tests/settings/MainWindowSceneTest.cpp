#include "SettingsTestSupport.h"

#include "MainWindowScene.h"
#include "SettingsServices.h"
#include "SettingsRouter.h"

#include <QQuickWindow>
#include <QTest>

#include <atomic>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

using Phase = MainWindowScene::Phase;

class MainWindowSceneTest : public RegistryFixture
{
protected:
    std::unique_ptr<BackendRegistry> registry;
    SettingsRouter router{true};
    FakeSceneCoordinator coordinator;
    std::optional<SettingsDestination> launch = SettingsDestination::addAgent();
    QStringList opened;
    int launchQuestions = 0;

    void SetUp() override { registry = makeRegistry(); }

    std::unique_ptr<MainWindowScene> makeScene(SettingsRouter &withRouter)
    {
        return std::make_unique<MainWindowScene>(MainWindowScene::Services{
            *registry, withRouter, coordinator,
            [this] {
                ++launchQuestions;
                return launch;
            },
            [this](const QString &id) { opened.append(id); }});
    }
    std::unique_ptr<MainWindowScene> makeScene() { return makeScene(router); }
};

TEST_F(MainWindowSceneTest, LaunchOfferIsMadeOncePerRunWhileRecoveryRunsEachTime)
{
    const auto first = makeScene();
    first->appeared(Phase::inactive);
    EXPECT_TRUE(opened.isEmpty()) << "the start-up task runs on the next turn";
    settle();
    EXPECT_EQ(router.destination(), SettingsDestination::addAgent());
    EXPECT_EQ(opened, QStringList{QStringLiteral("settings")});

    router.setDestination(std::nullopt);
    const auto second = makeScene();
    second->appeared(Phase::inactive);
    settle();
    EXPECT_EQ(router.destination(), std::nullopt);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(launchQuestions, 2);
    EXPECT_EQ(connections->calls(QStringLiteral("recover")), (QStringList{QStringLiteral("recover 2"), QStringLiteral("recover 2")}));
    EXPECT_EQ(coordinator.log.count(QStringLiteral("prewarmAgents")), 2);
}

TEST_F(MainWindowSceneTest, AnAttachedWindowStartsUpOnlyOnceItsFirstFrameIsOnScreen)
{
    // The settings window the launch offer opens must not hold back the chat window's first frame.
    std::atomic<int> openedCount = 0;
    SettingsServices services({*registry, router, &coordinator, [this] { return launch; },
                               [this, &openedCount](const QString &id) {
                                   opened.append(id);
                                   ++openedCount;
                               }});
    QQuickWindow window;
    window.resize(200, 200);
    ASSERT_NE(services.attachMainWindow(&window), nullptr);
    std::atomic<int> openedAtFirstFrame = -1;
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            int none = -1;
            openedAtFirstFrame.compare_exchange_strong(none, openedCount.load());
        },
        Qt::DirectConnection);
    settle();
    EXPECT_TRUE(opened.isEmpty()) << "nothing starts while the window is hidden";

    window.show();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !opened.isEmpty(); }, test::patienceMs()));
    EXPECT_EQ(openedAtFirstFrame.load(), 0);
    EXPECT_EQ(opened, QStringList{QStringLiteral("settings")});
}

TEST_F(MainWindowSceneTest, NoAutomaticSetupOpensNothingYetRecovers)
{
    SettingsRouter manual(false);
    const auto scene = makeScene(manual);
    scene->appeared(Phase::inactive);
    settle();
    EXPECT_TRUE(manual.hasOfferedLaunchSetup());
    EXPECT_EQ(manual.destination(), std::nullopt);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(connections->calls(QStringLiteral("recover")), QStringList{QStringLiteral("recover 2")});
    EXPECT_TRUE(coordinator.log.contains(QStringLiteral("prewarmAgents")));
}

TEST_F(MainWindowSceneTest, SettingsRequestsFromTheChatWindow)
{
    launch.reset();
    const auto scene = makeScene();
    scene->appeared(Phase::inactive);
    settle();
    router.setDestination(SettingsDestination::pairPhone());
    scene->openSettings();
    EXPECT_EQ(router.destination(), SettingsDestination::pairPhone()) << "a pending request stays";
    const BotAction edit{BotAction::Kind::edit, botID(QStringLiteral("direct.A"))};
    scene->openBotSettings(edit);
    EXPECT_EQ(router.destination(), SettingsDestination::bot(edit));
    scene->startSetup();
    EXPECT_EQ(router.destination(), SettingsDestination::addAgent());
    EXPECT_EQ(opened, QStringList(3, QStringLiteral("settings")));
}

TEST_F(MainWindowSceneTest, ChatAndRoutinesRequestsAreCarriedOutAndCleared)
{
    registry->addDirectConfiguration(directBot(QStringLiteral("direct.B"), QStringLiteral("https://b.example"), QStringLiteral("B")), QStringLiteral("k"));
    registry->addDirectConfiguration(directBot(QStringLiteral("direct.A"), QStringLiteral("https://a.example"), QStringLiteral("A")), QStringLiteral("k"));
    const auto scene = makeScene();
    // A request left while no main window was open is served on appearing.
    router.setChatToOpen(FirstRunChat{FirstRunChat::Kind::bot, botID(QStringLiteral("direct.A"))});
    scene->appeared(Phase::inactive);
    EXPECT_EQ(router.chatToOpen(), std::nullopt);

    router.setChatToOpen(FirstRunChat{FirstRunChat::Kind::bot, botID(QStringLiteral("direct.unknown"))});
    router.setChatToOpen(FirstRunChat{FirstRunChat::Kind::firstAvailable, std::nullopt});
    router.setRoutinesToOpen(RoutinesTarget{std::nullopt});
    router.setRoutinesToOpen(RoutinesTarget{botID(QStringLiteral("direct.A"))});
    EXPECT_EQ(router.routinesToOpen(), std::nullopt);
    EXPECT_EQ(coordinator.log.filter(QStringLiteral("show")),
              (QStringList{QStringLiteral("showBot direct.A"), QStringLiteral("showBot direct.B"),
                           QStringLiteral("showBot direct.B"), QStringLiteral("showRoutines all"),
                           QStringLiteral("showRoutines direct.A")}));

    registry->removeConfiguration(botID(QStringLiteral("direct.A")));
    registry->removeConfiguration(botID(QStringLiteral("direct.B")));
    router.setChatToOpen(FirstRunChat{FirstRunChat::Kind::firstAvailable, std::nullopt});
    EXPECT_EQ(router.chatToOpen(), std::nullopt) << "cleared even with no bot to show";
    EXPECT_EQ(coordinator.log.filter(QStringLiteral("showBot")).size(), 3);
}

TEST_F(MainWindowSceneTest, ActivationRecoversWaitsForThePassThenRefreshes)
{
    launch.reset();
    const auto scene = makeScene();
    scene->appeared(Phase::inactive);
    settle();
    connections->log.clear();
    coordinator.log.clear();
    connections->runningPass.emplace();

    scene->setPhase(Phase::active);
    EXPECT_EQ(connections->calls(QStringLiteral("recover")), QStringList{QStringLiteral("recover 2")});
    EXPECT_FALSE(coordinator.log.contains(QStringLiteral("prewarmAgents"))) << "waits for the running pass";
    connections->runningPass->resolve();
    settle();
    EXPECT_EQ(coordinator.log, (QStringList{QStringLiteral("sceneBecameActive"), QStringLiteral("prewarmAgents"),
                                            QStringLiteral("refreshFromBackground")}));

    // Back from the background: one round.
    scene->setPhase(Phase::background);
    EXPECT_TRUE(connections->enteredBackground());
    scene->setPhase(Phase::active);
    settle();
    EXPECT_FALSE(connections->enteredBackground());
    EXPECT_EQ(connections->calls(QStringLiteral("recover")), (QStringList{QStringLiteral("recover 2"), QStringLiteral("recover 1")}));
}

TEST_F(MainWindowSceneTest, PhasesAcrossTwoWindows)
{
    launch.reset();
    const auto first = makeScene();
    const auto second = makeScene();
    first->appeared(Phase::active);
    second->appeared(Phase::active);
    settle();
    EXPECT_EQ(coordinator.log.count(QStringLiteral("refreshFromBackground")), 1) << "only the first active window refreshes";
    coordinator.log.clear();

    first->setPhase(Phase::background);
    EXPECT_EQ(coordinator.log, QStringList{QStringLiteral("persistNow")});
    EXPECT_FALSE(connections->enteredBackground());

    second->setPhase(Phase::inactive);
    EXPECT_EQ(coordinator.log, (QStringList{QStringLiteral("persistNow"), QStringLiteral("isSceneActive 0"),
                                            QStringLiteral("persistNow")}));
    second->setPhase(Phase::background);
    EXPECT_TRUE(coordinator.log.contains(QStringLiteral("enterBackground")));
    EXPECT_TRUE(connections->enteredBackground());
}

} // namespace
} // namespace nemba::test
