/*
 * Drives a SettingsWindowModel through a SettingsRouter over a seeded bot registry and checks the
 * result: the selected pane, the open sheets, the request counters and the chat to open. A
 * destination set on the router is served and then cleared while the model is on screen; one set
 * off screen stays on the router until appeared() runs. The fixture's window callbacks append
 * their names to one shared list, so tests can check both that they ran and in what order. The
 * last two tests also pass bot setup services, and there the sheet's content takes requests
 * through the event loop, so each step is followed by pumpEvents().
 */
#include "SettingsTestSupport.h"

#include "BotSetupFakes.h"
#include "TestSupport.h"

#include "BotDetailModel.h"
#include "DirectAgentEditorModel.h"
#include "KeyedRowModel.h"
#include "SettingsRouter.h"
#include "SettingsWindowModel.h"
#include "platform/UserDefaults.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

class SettingsWindowModelTest : public RegistryFixture
{
protected:
    // Declared before the model, so it outlives the model that was built over it; makeRegistry()
    // fills it in SetUp().
    std::unique_ptr<BackendRegistry> registry;
    SettingsRouter router{true};
    // The model reads this through a callback, so a test can change the number of phones after the
    // model is built.
    int phones = 0;
    QStringList calls;
    // Declared last and so destroyed first: its callbacks capture the fixture and reach phones and
    // calls.
    std::unique_ptr<SettingsWindowModel> model;

    void SetUp() override
    {
        // The tests address these bots by IDs built from the two arguments: ("local", "mine")
        // becomes managed.local.mine and ("A", "a1") becomes managed.A.a1. Computer "A" is in the
        // list below, while "gone" has no entry there.
        seed({directBot(QStringLiteral("direct.D"), QStringLiteral("https://d.example"), QStringLiteral("Dee")),
              managedBot(QStringLiteral("local"), QStringLiteral("mine")),
              managedBot(QStringLiteral("A"), QStringLiteral("a1")),
              managedBot(QStringLiteral("gone"), QStringLiteral("g1"))},
             {computer(QStringLiteral("A"), QStringLiteral("Alpha"), QStringLiteral("ta"))});
        registry = makeRegistry();
        model = std::make_unique<SettingsWindowModel>(SettingsWindowModel::Services{
            *registry, router, [this] { return phones; }, [this] { calls.append(QStringLiteral("showMain")); },
            [this] { calls.append(QStringLiteral("dismiss")); }, [this] { calls.append(QStringLiteral("bridge")); }});
    }

    // These three helpers flatten the detail, the editor and the removal prompt to an ID, or to an
    // empty string when nothing is open. One table row can then state all three, and a sheet that
    // opens by mistake fails the comparison.
    QString viewing() const { return model->detail() ? model->detail()->botID() : QString(); }
    QString editing() const { return model->editor() ? model->editor()->identity() : QString(); }
    QString removing() const { return model->removingBot() ? model->removingBot()->id.rawValue : QString(); }
};

TEST_F(SettingsWindowModelTest, AppearingShowsGeneralThenServesThePendingRequest)
{
    // Nothing is pending on this first appearance, so the pane stays at general and just the
    // opening work is seen: one bridge call and one recover call.
    model->appeared();
    EXPECT_EQ(model->selectedPane(), SettingsPane::general);
    EXPECT_EQ(calls, QStringList{QStringLiteral("bridge")});
    EXPECT_EQ(connections->calls(QStringLiteral("recover")), QStringList{QStringLiteral("recover 2")});
    model->disappeared();

    // Set after disappeared(), so the model must leave it on the router. The second appeared()
    // then picks it up, moves to devices, raises the pairing counter from 0 to 1 and clears the
    // router.
    router.setDestination(SettingsDestination::pairPhone());
    EXPECT_EQ(model->selectedPane(), SettingsPane::general) << "off screen: waits for the window";
    model->appeared();
    EXPECT_EQ(model->selectedPane(), SettingsPane::devices);
    EXPECT_EQ(model->pairPhoneRequest(), 1);
    EXPECT_EQ(router.destination(), std::nullopt);
}

TEST_F(SettingsWindowModelTest, DestinationsWhileOnScreen)
{
    model->appeared();
    const BackendID direct = botID(QStringLiteral("direct.D"));
    const BackendID local = botID(QStringLiteral("managed.local.mine"));
    const BackendID paired = botID(QStringLiteral("managed.A.a1"));
    struct Case
    {
        const char *name;
        SettingsDestination destination;
        SettingsPane pane;
        QString viewing, editing, removing, gatewayAction;
    };
    // The same action ends differently by kind of bot. Editing a direct bot opens the editor,
    // while editing a local one is passed on as the gateway action "edit". Deleting a direct bot
    // asks for removal, while deleting a paired one opens its detail. An unknown ID still selects
    // the agents pane but opens nothing.
    const Case cases[] = {
        {"agents", SettingsDestination::agents(), SettingsPane::agents, {}, {}, {}, {}},
        {"pair computer", SettingsDestination::pairComputer(), SettingsPane::general, {}, {}, {}, {}},
        {"direct edit", SettingsDestination::bot({BotAction::Kind::edit, direct}), SettingsPane::agents, {}, direct.rawValue, {}, {}},
        {"direct detail", SettingsDestination::bot({BotAction::Kind::detail, direct}), SettingsPane::agents, direct.rawValue, {}, {}, {}},
        {"direct delete", SettingsDestination::bot({BotAction::Kind::remove, direct}), SettingsPane::agents, {}, {}, direct.rawValue, {}},
        {"local edit", SettingsDestination::bot({BotAction::Kind::edit, local}), SettingsPane::agents, {}, {}, {}, QStringLiteral("edit")},
        {"paired delete", SettingsDestination::bot({BotAction::Kind::remove, paired}), SettingsPane::agents, paired.rawValue, {}, {}, {}},
        {"unknown bot", SettingsDestination::bot({BotAction::Kind::detail, botID(QStringLiteral("x"))}), SettingsPane::agents, {}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Leaving and returning closes the sheets of the row before and puts the pane back to
        // general. Without it, the editor from "direct edit" could still be open when "direct
        // detail" expects none.
        model->disappeared();
        model->appeared();
        router.setDestination(c.destination);
        EXPECT_EQ(model->selectedPane(), c.pane);
        EXPECT_EQ(viewing(), c.viewing);
        EXPECT_EQ(editing(), c.editing);
        EXPECT_EQ(removing(), c.removing);
        EXPECT_EQ(model->gatewayBotActionKind(), c.gatewayAction);
        EXPECT_EQ(router.destination(), std::nullopt) << "marked handled";
    }
    model->botActionRequestHandled();
    EXPECT_EQ(model->gatewayBotAction(), std::nullopt);
}

TEST_F(SettingsWindowModelTest, RequestCountersAndRoutines)
{
    model->appeared();
    router.setDestination(SettingsDestination::addAgent());
    // The repeat must count even though it equals the request before it. That works because the
    // router was cleared once the first was served, so the counter goes 0, 1, 2.
    router.setDestination(SettingsDestination::addAgent());
    EXPECT_EQ(model->guidedAddAgentRequest(), 2);
    // Handling sets the counter to 0 rather than taking one off, so two requests are answered by
    // one sheet.
    model->guidedAddAgentRequestHandled();
    EXPECT_EQ(model->guidedAddAgentRequest(), 0);

    router.setDestination(SettingsDestination::routines(botID(QStringLiteral("direct.D"))));
    // Routines are shown by the main window, so the model passes the target back to the router and
    // calls showMain at once. The next check has to run before settle(), since dismiss becomes the
    // last call after that.
    EXPECT_EQ(router.routinesToOpen(), RoutinesTarget{botID(QStringLiteral("direct.D"))});
    EXPECT_EQ(calls.last(), QStringLiteral("showMain"));
    settle();
    EXPECT_EQ(calls.last(), QStringLiteral("dismiss")) << "settings closes on the next turn";
}

TEST_F(SettingsWindowModelTest, FirstRunHandOffLeadsThroughPairing)
{
    model->appeared();
    // With no phone paired, the new bot's chat is held back and the user is sent to pair one
    // first. Adding the device releases the chat, and the bare "n1" has become managed.local.n1 on
    // the way.
    model->finishFirstRun(QStringLiteral("n1"));
    EXPECT_EQ(model->selectedPane(), SettingsPane::devices);
    EXPECT_EQ(model->pairPhoneRequest(), 1);
    model->finishAddingDevice(true);
    EXPECT_EQ(router.chatToOpen(), (FirstRunChat{FirstRunChat::Kind::bot, botID(QStringLiteral("managed.local.n1"))}));
    EXPECT_EQ(model->pendingChat(), std::nullopt);

    // Clears the chat from the first round; otherwise the check below that no chat is opened would
    // see the old one.
    router.setChatToOpen(std::nullopt);
    model->finishFirstRun(QString());
    model->finishAddingDevice(false);
    EXPECT_EQ(model->pendingChat(), std::nullopt);
    EXPECT_EQ(router.chatToOpen(), std::nullopt) << "no device: the chat is dropped";

    // With a phone already there, the chat goes straight to the router with no
    // finishAddingDevice() call. An empty bot ID asks for the first available bot instead of a
    // named one.
    phones = 1;
    model->finishFirstRun(QString());
    EXPECT_EQ(router.chatToOpen(), (FirstRunChat{FirstRunChat::Kind::firstAvailable, std::nullopt}));
}

TEST_F(SettingsWindowModelTest, KeyboardMovesStopAtTheEnds)
{
    model->appeared();
    // The selection starts on the first pane, so a step back leaves it there rather than wrapping
    // round to the last.
    model->moveSelection(-1);
    EXPECT_EQ(model->selectedPane(), SettingsPane::general);
    for (int i = 0; i < 6; ++i)
        model->moveSelection(1);
    EXPECT_EQ(model->selectedPane(), SettingsPane::themeAndInterface);
    // A move of zero is valid input and changes nothing.
    model->moveSelection(0);
    EXPECT_EQ(model->selectedPane(), SettingsPane::themeAndInterface);
}

TEST_F(SettingsWindowModelTest, BotSectionsFollowTheRegistry)
{
    // In Fatal mode the tester aborts the run as soon as the model breaks the row and signal
    // rules. It is attached before any change, so the status update and the removal below are
    // checked too. The model never appears in this test: sections follow the registry off screen
    // as well.
    QAbstractItemModelTester sectionsTester(model->botSections(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto sectionIDs = [this] {
        QStringList ids;
        for (const KeyedRow &row : model->botSections()->rows())
            ids.append(row.id);
        return ids;
    };
    EXPECT_EQ(sectionIDs(), (QStringList{QStringLiteral("synced"), QStringLiteral("direct.host:d.example")}));
    KeyedRowModel *direct = model->botsOf(QStringLiteral("direct.host:d.example"));
    ASSERT_NE(direct, nullptr);
    QAbstractItemModelTester botsTester(direct, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model->botSections()->rows().at(1).values.at(2).toString(),
              QStringLiteral("Added on this device \u2014 reached over HTTPS, without a paired computer."));

    // A status change must reach the view as exactly one dataChanged on the bot's own row, not as
    // several partial updates. Values 2 and 3 of that row are the status text and the dot.
    int changes = 0;
    QObject::connect(direct, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), botID(QStringLiteral("direct.D")),
                        StatusChangeReason::checkSucceeded);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(direct->rows().at(0).values.at(2).toString(), QStringLiteral("Connected"));
    EXPECT_EQ(direct->rows().at(0).values.at(3).toString(), QStringLiteral("none"));

    // Asking for removal only prepares the message. The registry is untouched until
    // confirmRemoval(), and since cancelling ends the request, it has to be made again below.
    model->requestRemoval(QStringLiteral("direct.D"));
    EXPECT_EQ(model->removalMessage(), QStringLiteral("This deletes Dee, its key, and chats that use it from this device."));
    model->cancelRemoval();
    EXPECT_TRUE(registry->configuration(botID(QStringLiteral("direct.D"))));
    model->requestRemoval(QStringLiteral("direct.D"));
    model->confirmRemoval();
    EXPECT_FALSE(model->confirmingRemoval());
    // Dee was the only bot on that host, so its section goes with it instead of staying behind
    // empty.
    EXPECT_EQ(sectionIDs(), QStringList{QStringLiteral("synced")});
    EXPECT_EQ(credentials->read(keyAccount(QStringLiteral("direct.D"))), QString());
}

TEST_F(SettingsWindowModelTest, LeavingTheScreenDropsSheetsButKeepsCounters)
{
    model->appeared();
    router.setDestination(SettingsDestination::addAgent());
    // Opens the detail and then the editor, which has the identity "new" because no existing bot
    // is being edited. Both must be gone after disappeared().
    model->view(QStringLiteral("direct.D"));
    model->connectBot();
    EXPECT_EQ(editing(), QStringLiteral("new"));
    model->disappeared();
    EXPECT_EQ(model->detail(), nullptr);
    EXPECT_EQ(model->editor(), nullptr);
    EXPECT_EQ(model->selectedPane(), SettingsPane::general);
    // Nobody has handled the add request yet, so it has to survive the window closing; the content
    // can still take it on the next appearance.
    EXPECT_EQ(model->guidedAddAgentRequest(), 1);
}

TEST_F(SettingsWindowModelTest, FirstRunSkipThenDoneLeadsToTheDevicesPane)
{
    // The rig and its services are declared before the window, which is given a pointer to them,
    // so they are destroyed after it. The fixture's own model shares this router but never appears
    // here, so it leaves the destination to this window.
    BotSetupRig rig;
    BotSetupServices setup = rig.services();
    SettingsWindowModel window({*registry, router, [] { return 0; }, [] {}, [] {}, [] {}, &setup});
    router.setDestination(SettingsDestination::addAgent());
    window.appeared();
    pumpEvents();
    EXPECT_EQ(window.selectedPane(), SettingsPane::agents);
    EXPECT_EQ(window.guidedAddAgentRequest(), 0) << "the bots content took the request";
    AddBotFlow *sheet = window.gatewaySettings()->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->mode().identity(), "firstRun");
    EXPECT_EQ(sheet->cancelLabel(), "Skip");
    // Skipping does not close a first-run sheet. It moves the same sheet to a closing page whose
    // button reads "Done", which is why the pointer is used again after cancel().
    sheet->cancel();
    pumpEvents();
    EXPECT_EQ(sheet->confirmLabel(), "Done");
    sheet->confirm();
    pumpEvents();
    EXPECT_EQ(window.gatewaySettings()->sheet(), nullptr);
    EXPECT_EQ(window.selectedPane(), SettingsPane::devices);
    EXPECT_EQ(window.pairPhoneRequest(), 0) << "the devices content took the request";
    EXPECT_FALSE(window.pendingChat()) << "no phone was paired, so no chat waits";
}

// With no bot of any kind, a skipped first run must not read as ready or lead
// to pairing a phone, and is not offered again at the next start.
class FirstRunWithoutBotsTest : public RegistryFixture
{
};

TEST_F(FirstRunWithoutBotsTest, SkipSaysHowToAddABotStaysOnBotsAndIsRemembered)
{
    // Both routers in this test read and write this store, so it stands in for settings kept
    // between two starts. It is declared first because they hold on to its address.
    const std::unique_ptr<UserDefaults> stored = UserDefaults::inMemory();
    SettingsRouter router(true, stored.get());
    EXPECT_FALSE(router.hasFinishedFirstRun());
    // No seed() call comes before this, so the registry has no bots. That is the one condition
    // that separates this path from the skipped first run above.
    const std::unique_ptr<BackendRegistry> registry = makeRegistry();
    BotSetupRig rig;
    BotSetupServices setup = rig.services();
    SettingsWindowModel window({*registry, router, [] { return 0; }, [] {}, [] {}, [] {}, &setup});
    router.setDestination(SettingsDestination::addAgent());
    window.appeared();
    pumpEvents();
    AddBotFlow *sheet = window.gatewaySettings()->sheet();
    ASSERT_TRUE(sheet);
    sheet->cancel();
    pumpEvents();
    // The closing page must tell the user how to get a bot, because with an empty registry the
    // "ready to go" wording would be untrue.
    EXPECT_TRUE(sheet->nothingElseText().contains(QStringLiteral("Connect a bot"))) << sheet->nothingElseText().toStdString();
    EXPECT_FALSE(sheet->nothingElseText().contains(QStringLiteral("ready to go")));
    sheet->confirm();
    pumpEvents();
    EXPECT_EQ(window.gatewaySettings()->sheet(), nullptr);
    // The same Skip and Done lead to the devices pane when bots exist.
    EXPECT_EQ(window.selectedPane(), SettingsPane::agents) << "no Devices pane with nothing to reach";
    EXPECT_EQ(router.destination(), std::nullopt);
    EXPECT_FALSE(window.pendingChat());
    EXPECT_TRUE(router.hasFinishedFirstRun());
    // A fresh router over the same store has nothing but the stored values to go by, so this shows
    // the flag was written and not just held in memory.
    EXPECT_TRUE(SettingsRouter(true, stored.get()).hasFinishedFirstRun()) << "kept for the next start";
}

} // namespace
} // namespace nemba::test
