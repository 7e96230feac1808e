/*
 * Starts the app object and its delegate over recording fakes and checks what start-up builds, in
 * which order, and what it leaves out for a test host. The fakes write to one shared call log, so
 * a single list comparison covers the order across the registry, the chat side and the gateway
 * side. Chats are seeded on disk before the app is made, because start-up reads them while it is
 * being constructed. Tests that restart or quit destroy the app first and then look at what a new
 * one, or a fresh store, reads back.
 */
#include "AppFakes.h"

#include "ChatStore.h"
#include "GatewayAppDelegate.h"
#include "LocalAgentBridge.h"
#include "ChatCommandRouter.h"
#include "NembaApp.h"
#include "StandIns.h"
#include "TelemetrySettings.h"
#include "WindowUndo.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

// Logs before building, so the shared log shows when the registry was asked for and for which kind
// of host.
std::unique_ptr<BackendRegistry> fakeRegistry(bool testHost, CallLog &log)
{
    log.add(testHost ? QStringLiteral("registry test") : QStringLiteral("registry live"));
    return makeTestRegistry();
}

// The log is declared before the two fakes that refer to it, and the defaults and folder outlive
// any app a test makes, so two apps in one test can share them.
struct StartupFixture : ::testing::Test
{
    QTemporaryDir root;
    CallLog log;
    FakeGatewaySide gatewaySide{log};
    RecordingChatSide chatSide{log};
    std::unique_ptr<UserDefaults> standard = UserDefaults::inMemory();

    std::unique_ptr<GatewayAppDelegate> makeDelegate(bool testHost)
    {
        return std::make_unique<GatewayAppDelegate>(
            gatewaySide, testHost,
            GatewayAppDelegate::Places{root.filePath(QStringLiteral("Caches")), root.filePath(QStringLiteral("Omp")),
                                       QDBusConnection(QString())});
    }

    // A chat and a thread of it, as a previous run left them.
    void seedChat(const QString &id)
    {
        // Writes the file through the app's own encoder, so the store reads it as one of its own.
        // IDs derive from the chat's: "c1" gets message "c1-m" and thread "c1-t".
        Chat chat;
        chat.id = id;
        chat.title = QStringLiteral("Saved");
        chat.messages = {ChatMessage::make(id + QStringLiteral("-m"), MessageOrigin::user(), QStringLiteral("Hello"),
                                           false, false, false, QDateTime::currentDateTimeUtc())};
        chat.updatedAt = chat.messages.constFirst().createdAt;
        // No app has run yet, so the folder may not exist.
        QDir(root.path()).mkpath(QStringLiteral("Conversations"));
        QFile file(root.filePath(QStringLiteral("Conversations/") + id + QStringLiteral(".json")));
        // A fatal assertion needs a function that returns void, which is why this helper gives
        // nothing back.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Chat::encodeFile(chat));
        file.close();

        DelegationThread thread;
        thread.id = id + QStringLiteral("-t");
        thread.chatID = id;
        thread.backendID = BackendID{QStringLiteral("bot")};
        thread.backendName = QStringLiteral("Bot");
        DelegationStore threads(root.filePath(QStringLiteral("Delegations")));
        threads.save({thread}, id);
        // Forces the thread onto disk before the helper returns, so an app made right afterwards
        // finds it.
        threads.flush();
    }

    // The app is handed references to the delegate and to the fixture's members, so the delegate
    // passed in must outlive the returned app.
    std::unique_ptr<NembaApp> makeApp(GatewayAppDelegate &delegate, bool testHost)
    {
        return std::make_unique<NembaApp>(NembaApp::Services{
            delegate, chatSide, [this](bool host) { return fakeRegistry(host, log); }, *standard, root.path(), testHost});
    }
};

TEST_F(StartupFixture, BuildsTheChatSideInOrderAndCarriesOutAnEarlyNewChat)
{
    seedChat(QStringLiteral("c1"));
    auto delegate = makeDelegate(false);
    auto app = makeApp(*delegate, false);
    // The stores come before the parts that use them, and the counts prove the seeded data was
    // read: one thread reaches the delegation center and one chat the coordinator.
    EXPECT_EQ(log.calls,
              (QStringList{"registry live", "routines 120/5/90", "chatStore Conversations", "delegationStore Delegations",
                           "timeKeeper", "delegationCenter 1 threads", "coordinator 1 chats"}));
    EXPECT_TRUE(app->startsServices());
    ASSERT_NE(app->chatCoordinator(), nullptr);
    EXPECT_NE(app->coordinator(), nullptr);
    EXPECT_NE(app->sceneCoordinator(), nullptr);
    EXPECT_EQ(app->chatCommandRouter().coordinator(), app->coordinator());
    // The window opens on a new chat; the menus' New Chat reaches the real coordinator.
    ChatCoordinator &chats = *app->chatCoordinator();
    EXPECT_TRUE(chats.isOnDraft());
    // Leaves the draft first. Otherwise the New Chat request would change nothing and the check
    // after it would pass without any effect.
    chats.openBotChat(QStringLiteral("c1"));
    ASSERT_EQ(chats.activeID(), QStringLiteral("c1"));
    app->chatCommandRouter().requestNewChat();
    EXPECT_TRUE(chats.isOnDraft());
    EXPECT_TRUE(app->settingsRouter().allowsAutomaticSetup());
    EXPECT_EQ(app->settingsWindowFrame().name, QStringLiteral("NembaSettingsWindow"));

    // Telemetry's install id: a lower-case UUID, stored once.
    const QString id = app->telemetry().installID;
    // A UUID's text form is 32 hex digits and 4 hyphens, with no braces around it.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toLower());
    // Loading again from the same defaults gives the same ID, so it was stored and not just
    // generated for this run.
    EXPECT_EQ(TelemetrySettings::load(*standard).installID, id);
}

// Two main windows over one coordinator: the active one's undo stack is the
// coordinator's, and closing the other leaves it so.
TEST_F(StartupFixture, ClosingOneOfTwoWindowsKeepsTheOthersUndo)
{
    auto delegate = makeDelegate(false);
    auto app = makeApp(*delegate, false);
    ChatCoordinator &chats = *app->chatCoordinator();
    // Held by pointer so that it can be destroyed midway, as when its window closes.
    auto first = std::make_unique<WindowUndo>();
    first->setCoordinator(&chats);
    // The first window takes the free place without being active. Later ones have to become
    // active.
    EXPECT_EQ(chats.undoStack(), &first->stack());
    WindowUndo second;
    second.setCoordinator(&chats);
    EXPECT_EQ(chats.undoStack(), &first->stack()) << "an inactive window takes nothing";
    second.setWindowActive(true);
    EXPECT_EQ(chats.undoStack(), &second.stack());

    first.reset();
    // The destroyed window's stack was no longer the current one, so its cleanup must not clear
    // the coordinator's pointer.
    EXPECT_EQ(chats.undoStack(), &second.stack());

    // The active window closing leaves none until another becomes active.
    WindowUndo third;
    third.setCoordinator(&chats);
    {
        // The inner scope destroys this window while its stack is the current one. The coordinator
        // must then hold null, since the stack it pointed to is gone.
        WindowUndo closing;
        closing.setCoordinator(&chats);
        closing.setWindowActive(true);
    }
    EXPECT_EQ(chats.undoStack(), nullptr);
    third.setWindowActive(true);
    EXPECT_EQ(chats.undoStack(), &third.stack());
}

TEST_F(StartupFixture, AChatFolderReadAheadReachesOnlyTheStoreOfItsFolder)
{
    seedChat(QStringLiteral("saved"));
    QTemporaryDir other;
    // Each call makes a new store and counts its chats, so every check is a fresh chance to use
    // what was read ahead.
    const auto chatCount = [this](const QString &where) {
        return chatSide.makeChatStore(where, ChatStore::defaultFolderName)->chats().size();
    };
    chatSide.readChatFolderAhead(root.path(), ChatStore::defaultFolderName);
    // The other folder is asked for first, so chats handed to the wrong store would show up here
    // as 1 instead of 0.
    EXPECT_EQ(chatCount(other.path()), 0);
    EXPECT_EQ(chatCount(root.path()), 1);
    // Used once: a later store reads the folder as it is then.
    seedChat(QStringLiteral("later"));
    // Had the read-ahead result been used again, the count would still be 1, without the chat just
    // added.
    EXPECT_EQ(chatCount(root.path()), 2);
}

TEST_F(StartupFixture, ATestHostBuildsNoCoordinatorAndKeepsNewChatPending)
{
    auto delegate = makeDelegate(true);
    auto app = makeApp(*delegate, true);
    // The registry is the only thing built: no routines, stores, time keeper or coordinator may
    // appear in the log.
    EXPECT_EQ(log.calls, QStringList{"registry test"});
    EXPECT_FALSE(app->startsServices());
    EXPECT_EQ(app->routines(), nullptr);
    EXPECT_EQ(app->coordinator(), nullptr);
    EXPECT_EQ(app->sceneCoordinator(), nullptr);
    EXPECT_EQ(app->chatCoordinator(), nullptr);
    // A test host must not even create the chat folder.
    EXPECT_FALSE(QDir(root.filePath(QStringLiteral("Conversations"))).exists());
    EXPECT_TRUE(app->settingsRouter().allowsAutomaticSetup());
    EXPECT_FALSE(app->telemetry().installID.isEmpty());

    int shown = 0;
    app->chatCommandRouter().setShowMainWindow([&] { ++shown; });
    // With no coordinator to carry it out, the request stays pending, but the main window is still
    // asked for.
    app->chatCommandRouter().requestNewChat();
    EXPECT_TRUE(app->chatCommandRouter().hasPendingNewChat());
    EXPECT_EQ(shown, 1);

    // The roster lives in a private suite under the temporary root; nothing starts.
    ASSERT_TRUE(delegate->testRoot());
    EXPECT_TRUE(delegate->testRoot()->contains(QStringLiteral("/NembaTestHost/")));
    ASSERT_NE(gatewaySide.rosterSuite, nullptr);
    EXPECT_TRUE(gatewaySide.rosterSuite->suiteName().startsWith(QStringLiteral("com.quellbrook.nemba.test-host.")));
    EXPECT_EQ(gatewaySide.providersRoot, *delegate->testRoot() + QStringLiteral("/Providers"));
    // Launch, hook and quit run in their normal order, and the unchanged log below shows that none
    // of them started or stopped anything.
    delegate->applicationDidFinishLaunching();
    app->registryHook();
    delegate->applicationWillTerminate();
    EXPECT_EQ(log.calls, QStringList{"registry test"});
    // Reading the service still makes one, over pairing storage that keeps nothing.
    ASSERT_NE(delegate->service(), nullptr);
    EXPECT_TRUE(gatewaySide.gatewayPlace->keepsNothing);
    EXPECT_EQ(gatewaySide.gatewayPlace->inboxFolder, *delegate->testRoot() + QStringLiteral("/Inbox"));
}

TEST_F(StartupFixture, LeavingTheActivePhaseSavesTheDraftBeforeTheAppGoes)
{
    seedChat(QStringLiteral("c1"));
    auto delegate = makeDelegate(false);
    auto app = makeApp(*delegate, false);
    app->chatCoordinator()->openBotChat(QStringLiteral("c1"));
    app->chatCoordinator()->setDraftText(QStringLiteral("unsent"));
    const QUuid scene = QUuid::createUuid();
    // The scene has to be active first, or the steps below would not be leaving an active phase.
    ASSERT_TRUE(app->sceneCoordinator()->sceneBecameActive(scene));

    // What the main window does when the app quits while it is active.
    app->sceneCoordinator()->removeActiveScene(scene);
    // The scene is removed and the phase left before the explicit save, and all of it happens
    // while the app still exists.
    app->sceneCoordinator()->setSceneActive(false);
    app->sceneCoordinator()->persistNow();
    // Destroying the app first means the store below can find the draft only in the file, not in
    // shared state.
    app.reset();

    ChatStore reloaded(root.path(), QStringLiteral("Conversations"));
    ASSERT_EQ(reloaded.chats().size(), 1);
    EXPECT_EQ(reloaded.chats().constFirst().draft, QStringLiteral("unsent"));
}

TEST_F(StartupFixture, LaunchStartsTheGatewaySideInOrderAndQuitStopsHelpers)
{
    auto delegate = makeDelegate(false);
    delegate->applicationDidFinishLaunching();
    // Migration comes before anything is made, the helpers are synced before they observe the
    // roster, and the gateway starts last.
    EXPECT_EQ(log.calls, (QStringList{"migrate hermes", "make helpers", "helpers.clearStopping", "helpers.sync",
                                      "helpers.observeRoster", "make gateway", "gateway.start"}));
    EXPECT_EQ(gatewaySide.gatewayPlace->inboxFolder, root.filePath(QStringLiteral("Caches/Inbox")));
    // Emptied so that the next comparison covers quitting alone.
    log.calls.clear();
    delegate->applicationWillTerminate();
    EXPECT_EQ(log.calls, QStringList{"helpers.stop 2000"});
}

TEST_F(StartupFixture, RegistryHookInstallsOneBridgeAndSendsSettledRoutinesToPhones)
{
    auto delegate = makeDelegate(false);
    auto app = makeApp(*delegate, false);
    log.calls.clear();
    app->registryHook();
    LocalAgentBridge *bridge = delegate->localBridge();
    ASSERT_NE(bridge, nullptr);
    // The hook may be called again. It must keep the same bridge and must not hook the gateway
    // twice, hence the count of 1.
    app->registryHook();
    EXPECT_EQ(delegate->localBridge(), bridge);
    EXPECT_EQ(log.calls.count(QStringLiteral("gateway.hook")), 1);

    // The hook's task ends only once the gateway's push has ended.
    ASSERT_TRUE(chatSide.routines->hook);
    ASSERT_NE(gatewaySide.gateway, nullptr);
    const AsyncResult<void> pushed;
    // The fake gateway's push waits on this. The copies share one result, so resolving the local
    // one lets the push go on.
    gatewaySide.gateway->pushGate = pushed;
    bool settled = false;
    const RoutineDelivery delivery{QStringLiteral("Ada"), QStringLiteral("Daily"), QStringLiteral("s1"),
                                   QStringLiteral("ada"), QStringLiteral("Done")};
    auto settling = [&]() -> QCoro::Task<> {
        QCoro::Task<> hooked = chatSide.routines->hook(delivery);
        co_await std::move(hooked);
        settled = true;
    };
    // Kept in a variable and not awaited, so the test can look at the state while the hook is
    // still in progress.
    QCoro::Task<> running = settling();
    pumpEvents();
    EXPECT_TRUE(log.calls.contains(QStringLiteral("gateway.turn Ada s1 1")));
    // The turn has reached the gateway but its push is held, so the hook's task must not have
    // ended. Ending early would let a caller move on before the phones were served.
    EXPECT_FALSE(settled);
    pushed.resolve();
    EXPECT_TRUE(waitUntil([&] { return settled; }));
    EXPECT_TRUE(log.calls.contains(QStringLiteral("gateway.pushed")));

    // The local transport goes to the gateway for that agent.
    ASSERT_TRUE(app->registry().localResponsesTransport());
    (void)app->registry().localResponsesTransport()(QStringLiteral("ada"));
    EXPECT_TRUE(log.calls.contains(QStringLiteral("gateway.transport ada")));
}

TEST_F(StartupFixture, LaunchDestinationAsksForWhatIsMissing)
{
    auto delegate = makeDelegate(false);
    auto app = makeApp(*delegate, false);
    // What is missing is asked for in order: an agent first, then a phone, then nothing.
    EXPECT_EQ(app->launchSettingsDestination(), SettingsDestination::addAgent());
    gatewaySide.roster->builtIn = 1;
    EXPECT_EQ(app->launchSettingsDestination(), SettingsDestination::pairPhone());
    gatewaySide.gateway->paired = 1;
    EXPECT_EQ(app->launchSettingsDestination(), std::nullopt);
    gatewaySide.roster->builtIn = 0;
    // Losing the last built-in agent brings the offer back, even though a phone is paired.
    EXPECT_EQ(app->launchSettingsDestination(), SettingsDestination::addAgent());

    // A bot of another kind needs no setup offer.
    app->registry().addDirectConfiguration(BackendConfiguration::direct(BackendID{QStringLiteral("d")}, BackendKind::responses(),
                                                                        QStringLiteral("D"), QStringLiteral("ns"), QString(),
                                                                        QStringLiteral("https://d.example")),
                                           QStringLiteral("key"));
    EXPECT_EQ(app->launchSettingsDestination(), std::nullopt);
}

TEST_F(StartupFixture, AFinishedFirstRunIsNotOfferedAgainAtTheNextStart)
{
    auto delegate = makeDelegate(false);
    auto app = makeApp(*delegate, false);
    ASSERT_EQ(app->launchSettingsDestination(), SettingsDestination::addAgent());
    // Ends the offers for good, even though neither an agent nor a phone was added.
    app->settingsRouter().noteFirstRunFinished();
    app.reset();

    // Shares the delegate, defaults and folder with the app just destroyed, so the finished state
    // must have come through what was stored.
    auto next = makeApp(*delegate, false);
    EXPECT_EQ(next->launchSettingsDestination(), std::nullopt);
    gatewaySide.roster->builtIn = 1;
    // An agent without a paired phone would normally lead to pairPhone, as in the test above. The
    // finished first run overrides this as well.
    EXPECT_EQ(next->launchSettingsDestination(), std::nullopt);
}

TEST_F(StartupFixture, LaunchResolverPrefersHermes)
{
    auto delegate = makeDelegate(false);
    gatewaySide.hermes.ids = {QStringLiteral("both")};
    // "both" is known to the two providers, so its result shows which one is preferred, while
    // "omp-only" shows that the second is still consulted.
    gatewaySide.omp.ids = {QStringLiteral("both"), QStringLiteral("omp-only")};
    EXPECT_EQ(delegate->resolveLaunch(QStringLiteral("both"))->executable, QStringLiteral("hermes"));
    EXPECT_EQ(delegate->resolveLaunch(QStringLiteral("omp-only"))->executable, QStringLiteral("omp"));
    // An ID that neither provider knows gives no launch at all.
    EXPECT_FALSE(delegate->resolveLaunch(QStringLiteral("neither")));
}

TEST(CommandRouterTest, ManyEarlyRequestsMakeOneNewChatOnAttach)
{
    CallLog log;
    FakeCoordinator coordinator(log);
    ChatCommandRouter router;
    int shown = 0;
    router.setShowMainWindow([&] { ++shown; });
    router.requestNewChat();
    router.requestNewChat();
    EXPECT_TRUE(router.hasPendingNewChat());
    router.attach(&coordinator);
    EXPECT_FALSE(router.hasPendingNewChat());
    // Two early requests collapse into one pending flag, so attaching starts a single chat.
    EXPECT_EQ(log.calls, QStringList{"startNewChat"});
    router.requestNewChat();
    EXPECT_EQ(log.calls.size(), 2);
    // Each request shows the window, whether or not it can be carried out yet: two before
    // attaching and one after.
    EXPECT_EQ(shown, 3);
}

TEST(StandInsTest, TheStartupRegistryOfATestHostIsEmpty)
{
    auto registry = makeStartupRegistry(true);
    // An empty registry gives tests run inside this host no backends to contact.
    EXPECT_TRUE(registry->configurations().isEmpty());
}

TEST_F(StartupFixture, TelemetryStartsLastWithTheStoredInstallIDAsItIs)
{
    // Upper case on purpose. A newly made ID is lower case, so this shows that a stored one is
    // handed on without being normalized.
    const QString stored = QStringLiteral("ABCDEF12-3456-7890-ABCD-EF1234567890");
    standard->set(TelemetrySettings::installIDKey, stored);
    auto delegate = makeDelegate(false);
    QStringList started;
    NembaApp app({*delegate, chatSide, [this](bool host) { return fakeRegistry(host, log); }, *standard, root.path(),
                  false, [&](const QString &installID) {
                      started.append(installID);
                      log.add(QStringLiteral("telemetry"));
                  }});
    // Last in the log means that telemetry starts only after the whole chat side has been built.
    EXPECT_EQ(log.calls.constLast(), QStringLiteral("telemetry"));
    EXPECT_EQ(started, QStringList{stored});
    EXPECT_EQ(app.telemetry().installID, stored);
}

} // namespace
} // namespace nemba::test
