/*
 * Checks the sheet that adds bots, from the first-run steps to the scans for Hermes, OpenClaw and
 * omp, and the settings model that presents it. Most tests fill the fakes in the rig, open a flow
 * in one of its modes, call what a button would call, and run pending events before reading the
 * result. confirm() and cancel() act according to the current step, so the order of the calls
 * decides what they mean. Gates hold a scan or a save open, and a manual clock drives the
 * refreshes. The last test checks the defaults switch that turns omp setup on.
 */
#include "AddBotFlow.h"
#include "GatewaySettingsModel.h"
#include "NembaProviderRowModel.h"

#include "BotSetupFakes.h"
#include "TestSupport.h"
#include "platform/UserDefaults.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// The two Hermes homes the fakes report: a named profile, and the default home, which has no
// profile name.
const QUrl workHome = QUrl::fromLocalFile("/home/u/.hermes/profiles/work");
const QUrl defaultHome = QUrl::fromLocalFile("/home/u/.hermes");

// What the sheet's header and buttons show at one moment, gathered so that a single comparison
// covers all of it. The stream operator lets GoogleTest print both sides in words when they
// differ.
struct Buttons
{
    QString title;
    QString confirm;
    bool enabled;
    QString cancel;
    // Kept apart from the label, because the flow gives a cancel label even when the button is
    // hidden.
    bool hasCancel;

    friend bool operator==(const Buttons &, const Buttons &) = default;
    friend std::ostream &operator<<(std::ostream &out, const Buttons &b)
    {
        return out << b.title.toStdString() << " | " << b.confirm.toStdString() << (b.enabled ? " on" : " off")
                   << " | " << b.cancel.toStdString() << (b.hasCancel ? " shown" : " hidden");
    }
};

class AddBotFlowTest : public ::testing::Test
{
protected:
    BotSetupRig rig;
    QStringList events;
    // Declared after rig and events, so it is destroyed first: the flow works on the rig's
    // services, and its callbacks write into events.
    std::unique_ptr<AddBotFlow> flow;

    // Makes a new flow in place of any earlier one, then runs pending events, so an ungated first
    // scan is finished when this returns. Results and gates for that scan must therefore be set
    // before the call. events is not emptied between two flows of one test.
    void open(const AddBotFlow::Mode &mode, bool ompSetupEnabled = false)
    {
        AddBotFlow::Callbacks callbacks;
        callbacks.saved = [this] { events.append("saved"); };
        callbacks.firstRunFinished = [this](const std::optional<QString> &id) {
            // Records the id of the bot made in the first run, or "none" if it ended without one.
            events.append("firstRun " + id.value_or("none"));
        };
        callbacks.dismiss = [this] { events.append("dismiss"); };
        flow = std::make_unique<AddBotFlow>(rig.services(ompSetupEnabled), mode, std::move(callbacks));
        pumpEvents();
    }

    [[nodiscard]] Buttons buttons() const
    {
        return {flow->title(), flow->confirmLabel(), flow->isConfirmEnabled(), flow->cancelLabel(), flow->hasCancel()};
    }

    // Prepares what the next scan reports: two Hermes homes, the work profile first, and two
    // OpenClaw agents behind one gateway. Call it before open(). The readiness decides whether the
    // agents can be added and how many steps their setup takes.
    void findHermesAndOpenClaw(OpenClawGateway::Readiness readiness)
    {
        rig.discovery.hermes->nextLaunchable = {{QStringLiteral("work"), workHome, QStringLiteral("/py")},
                                                {std::nullopt, defaultHome, QStringLiteral("/py")}};
        rig.discovery.openClaw->nextFound = {{"main", "Main", true, {}}, {"ops", "Ops", false, {}}};
        rig.discovery.openClaw->nextGateway = OpenClawGateway{"ws://127.0.0.1:18789", "t", readiness, {}, true};
    }
};

TEST_F(AddBotFlowTest, ButtonsFollowTheStepAndState)
{
    // With Anthropic ready, the Claude models can be confirmed at once, while gemma, which belongs
    // to Ollama, can't.
    rig.nembaSetup.readyProviders = {NembaProviderChoice::anthropic};
    open(AddBotFlow::Mode::firstRun());
    EXPECT_EQ(flow->step(), AddBotFlow::Step::configureNemba);
    EXPECT_EQ(buttons(), (Buttons{"Configure Nemba", "Next", false, "Skip", true}));
    flow->chooseModel(static_cast<int>(NembaModelChoice::claudeHaiku));
    EXPECT_EQ(buttons(), (Buttons{"Configure Nemba", "Next", true, "Skip", true}));
    EXPECT_TRUE(flow->disclosedProviderID().isEmpty());
    flow->chooseModel(static_cast<int>(NembaModelChoice::gemma));
    EXPECT_EQ(flow->disclosedProviderID(), "ollama") << "a provider that is not ready opens its section";
    // Back to a ready provider, or the confirm() below would not leave this step.
    flow->chooseModel(static_cast<int>(NembaModelChoice::claudeSonnet));

    flow->confirm();
    pumpEvents();
    EXPECT_EQ(flow->step(), AddBotFlow::Step::choose);
    EXPECT_EQ(buttons(), (Buttons{"Add Bot", "Next", true, "Cancel", false})) << "first run has no cancel";

    // The gate holds the save so that the "Setting Up" state can be seen; after it opens, the save
    // fails.
    rig.nembaSetup.lastForm->saveGate = AsyncResult<void>();
    rig.nembaSetup.lastForm->saveSucceeds = false;
    flow->confirm();
    pumpEvents();
    EXPECT_EQ(flow->step(), AddBotFlow::Step::setUp);
    EXPECT_EQ(buttons(), (Buttons{"Setting Up", "Setting Up\u2026", false, "Stop", true}));
    rig.nembaSetup.lastForm->saveGate->resolve();
    pumpEvents();
    EXPECT_FALSE(flow->isWorking());
    EXPECT_EQ(buttons(), (Buttons{"Setting Up", "Done", true, "Back", true})) << "a failed bot can be fixed";
    // Cancel now means Back, and it leads to the configure step, past the choose step that came
    // between.
    flow->cancel();
    EXPECT_EQ(flow->step(), AddBotFlow::Step::configureNemba);

    // The gate is already resolved, so this save doesn't wait. The first confirm() goes from
    // configure to choose, the second starts the setup, and the third, below, is Done.
    rig.nembaSetup.lastForm->saveSucceeds = true;
    flow->confirm();
    pumpEvents();
    flow->confirm();
    pumpEvents();
    EXPECT_EQ(buttons(), (Buttons{"Setting Up", "Done", true, "Back", false})) << "a created bot has no way back";
    flow->confirm();
    EXPECT_EQ(events, QStringList({"firstRun " + rig.nembaSetup.lastForm->id(), "dismiss"}))
        << "nothing saved to the roster, so no saved call";
    // Equal to its own upper case, so the id holds no lower-case letters.
    EXPECT_EQ(rig.nembaSetup.lastForm->id(), rig.nembaSetup.lastForm->id().toUpper());
}

TEST_F(AddBotFlowTest, TheConfigureStepSetsUpTheDisclosedProviderAndRestartsBuiltInBots)
{
    // One built-in bot and one Hermes bot: a changed provider key concerns the first, so "h" must
    // be missing from the restart list below.
    rig.roster.stored = {{"n1", "nemba", "Nova", {}, {}, {}, {}, QStringLiteral("nemba")},
                         {"h", "hermes", "H", {}, {}, {}, {}, {}}};
    rig.nembaSetup.useProviderStore();
    open(AddBotFlow::Mode::firstRun());
    // No model is chosen yet, so there is no provider to set up and no row.
    EXPECT_FALSE(flow->nembaProviderRow());
    flow->chooseModel(static_cast<int>(NembaModelChoice::gptSol));
    auto *row = qobject_cast<NembaProviderRowModel *>(flow->nembaProviderRow());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->provider(), NembaProviderChoice::openAI);
    row->beginEditing();
    row->chooseAPIKey();
    row->setKey(QStringLiteral("  sk-1 "));
    // With a built-in bot in the roster, commit() leads to a question that names it. The test
    // answers with confirmRestart() before it looks at the stored key and the restarted bots.
    row->commit();
    EXPECT_EQ(row->restartMessage(), "This stops active work on Nova.");
    row->confirmRestart();
    EXPECT_TRUE(rig.nembaSetup.providers->isConfigured(QStringLiteral("openai"), true));
    EXPECT_EQ(rig.roster.restarted, QStringList({"n1"}));
    // An index of -1 means no model, which takes the provider row away again.
    flow->chooseModel(-1);
    EXPECT_FALSE(flow->nembaProviderRow());
}

TEST_F(AddBotFlowTest, OtherModesOpenWhereTheyShould)
{
    open(AddBotFlow::Mode::createNemba());
    // This mode has no choose step after it, so the button says "Add" where the first run says
    // "Next".
    EXPECT_EQ(buttons(), (Buttons{"Configure Nemba", "Add", false, "Cancel", true}));
    flow->cancel();
    EXPECT_EQ(events, QStringList({"dismiss"}));

    rig.discovery = {};
    // Keeps the scan running, so the buttons are read before any result is there.
    rig.discovery.openClaw->scans.gate = AsyncResult<void>();
    open(AddBotFlow::Mode::discover(BackendKind::openclaw()));
    EXPECT_EQ(buttons(), (Buttons{"Add OpenClaw Bot", "Next", false, "Cancel", true})) << "while scanning";
    EXPECT_EQ(flow->stepRaw(), "choose");
}

TEST_F(AddBotFlowTest, FirstScanPreselectsWhatCanBeAddedAndSetsItUp)
{
    findHermesAndOpenClaw(OpenClawGateway::Readiness::needsToken);
    // With a bot in the roster, Done reports "saved" before "dismiss"; the tests that close with
    // an empty roster get no "saved".
    rig.roster.stored = {{"old", "hermes", "Old", {}, {}, {}, {}, {}}};
    open(AddBotFlow::Mode::discover(std::nullopt));
    // Checks the model's signals and indexes at each change while the test runs, and aborts on the
    // first broken rule.
    QAbstractItemModelTester tester(flow->foundRows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(rig.discovery.hermes->scans.visible, 1);
    EXPECT_EQ(rig.discovery.openClaw->scans.visible, 1);
    EXPECT_EQ(rig.discovery.omp->scans.visible, 0) << "omp setup is off";
    EXPECT_TRUE(flow->hasScanned());
    EXPECT_EQ(flow->selection().homes, QSet<QUrl>({workHome, defaultHome}));
    EXPECT_EQ(flow->selection().openClawAgents, QSet<QString>({"main", "ops"}));
    EXPECT_EQ(flow->mainSection(), AddBotFlow::MainSection::found);
    // Two homes and two agents give four rows.
    EXPECT_EQ(flow->foundRows()->count(), 4);
    EXPECT_EQ(flow->foundFooter(), "Nemba writes a token into OpenClaw\u2019s own configuration and restarts it.");

    // Both calls turn off something the scan had selected, which leaves the default home and the
    // agent "main" for the setup. A key is the kind, a colon, and then the agent's id or the
    // home's URL.
    flow->toggleFound("openclaw:ops");
    flow->toggleFound("hermes:" + workHome.toString());
    // Row 0 is the work profile because Hermes rows come first, in the order of the scan.
    EXPECT_EQ(flow->foundRows()->rows().at(0).values.at(6), false) << "isSelected of the work profile";
    flow->confirm();
    pumpEvents();
    EXPECT_EQ(rig.discovery.hermes->setUpWith.size(), 1);
    EXPECT_EQ(rig.discovery.hermes->setUpWith.at(0).home, defaultHome);
    EXPECT_EQ(rig.discovery.openClaw->setUpWith, QStringList({"main"}));
    ASSERT_TRUE(rig.discovery.openClaw->run());
    // The gateway was reported as needing a token, so writing it and restarting come before the
    // connection.
    EXPECT_EQ(rig.discovery.openClaw->run()->stages.size(), 3) << "token, restart, connect";
    // A discover sheet sets up found bots, so the form of the built-in bot must stay unsaved.
    EXPECT_EQ(rig.nembaSetup.lastForm->saves, 0);
    EXPECT_EQ(buttons(), (Buttons{"Setting Up", "Done", true, "Back", false}));
    flow->confirm();
    EXPECT_EQ(events, QStringList({"saved", "dismiss"}));
}

TEST_F(AddBotFlowTest, AGatewayThatIsNotOursOffersNothing)
{
    findHermesAndOpenClaw(OpenClawGateway::Readiness::notOurs);
    rig.discovery.openClaw->reason = QStringLiteral("Another app runs this gateway.");
    rig.discovery.hermes->nextLaunchable.clear();
    // A Hermes home without a command would be a reason of its own in cantAdd(). The list below
    // holds the gateway's reason alone, since this sheet looks at OpenClaw and nothing else.
    rig.discovery.hermes->nextWithoutCommand = {{QStringLiteral("lab"), workHome, std::nullopt}};
    open(AddBotFlow::Mode::discover(BackendKind::openclaw()));
    EXPECT_EQ(rig.discovery.hermes->scans.visible, 0) << "a focused sheet scans its kind only";
    // The scan did report two agents, but with a gateway that is not ours none of them may be
    // selected.
    EXPECT_TRUE(flow->selection().isEmpty());
    EXPECT_EQ(flow->mainSection(), AddBotFlow::MainSection::focused);
    EXPECT_EQ(flow->focusLinkTitle(), "Visit OpenClaw");
    EXPECT_EQ(flow->focusFooter(), "Set OpenClaw up on this computer, then choose Look again.");
    EXPECT_EQ(flow->cantAdd(), QStringList({"Another app runs this gateway."}));
    // With nothing to set up, the button turns into an enabled "Done", and confirm() closes the
    // sheet without a setup.
    EXPECT_EQ(buttons(), (Buttons{"Add OpenClaw Bot", "Done", true, "Cancel", true}));
    flow->confirm();
    EXPECT_EQ(events, QStringList({"dismiss"})) << "nothing chosen and an empty roster: no saved call";
    EXPECT_TRUE(rig.discovery.openClaw->setUpWith.isEmpty());
}

TEST_F(AddBotFlowTest, RefreshesQuietlyEveryTwentyFiveSecondsOnlyWhileChoosing)
{
    findHermesAndOpenClaw(OpenClawGateway::Readiness::ready);
    open(AddBotFlow::Mode::discover(std::nullopt));
    ASSERT_EQ(flow->selection().homes.size(), 2);

    // One home goes away, one appears: the selection drops the first and does not add the second.
    const QUrl newHome = QUrl::fromLocalFile("/home/u/.hermes/profiles/new");
    rig.discovery.hermes->nextLaunchable = {{QStringLiteral("new"), newHome, QStringLiteral("/py")},
                                            {std::nullopt, defaultHome, QStringLiteral("/py")}};
    // One second short of the interval, so no quiet scan may have run; the next second makes it
    // 25.
    rig.clock.advance(std::chrono::seconds(24));
    pumpEvents();
    EXPECT_EQ(rig.discovery.hermes->scans.quiet, 0);
    rig.clock.advance(std::chrono::seconds(1));
    pumpEvents();
    EXPECT_EQ(rig.discovery.hermes->scans.quiet, 1);
    EXPECT_EQ(rig.discovery.openClaw->scans.quiet, 1);
    EXPECT_EQ(rig.discovery.hermes->scans.visible, 1) << "quiet scans are not manual";
    // The selection was work and default, and the scan finds new and default. What is in both
    // stays, which is default; new is found but left for the person to choose.
    EXPECT_EQ(flow->selection().homes, QSet<QUrl>({defaultHome}));

    // While setting up there is no refresh; back on choose it starts again.
    rig.discovery.hermes->setUpGate = AsyncResult<void>();
    flow->confirm();
    pumpEvents();
    ASSERT_EQ(flow->step(), AddBotFlow::Step::setUp);
    // Sixty seconds would be enough for two more refreshes, so an unchanged count shows that the
    // timer rests during the setup.
    rig.clock.advance(std::chrono::seconds(60));
    pumpEvents();
    EXPECT_EQ(rig.discovery.hermes->scans.quiet, 1);
    rig.discovery.hermes->setUpGate->resolve();
    pumpEvents();
    flow->confirm();
    pumpEvents();
    // The first confirm() started the setup, and the second, after it ended, is Done.
    EXPECT_EQ(events, QStringList({"dismiss"}));
}

TEST_F(AddBotFlowTest, LookAgainScansVisiblyAndOutlivesTheSheet)
{
    open(AddBotFlow::Mode::discover(std::nullopt));
    // The first scan found nothing, so there is no list of found bots to show.
    EXPECT_EQ(flow->mainSection(), AddBotFlow::MainSection::other);
    rig.discovery.hermes->scans.gate = AsyncResult<void>();
    rig.discovery.hermes->nextLaunchable = {{std::nullopt, defaultHome, QStringLiteral("/py")}};
    flow->lookAgain();
    pumpEvents();
    EXPECT_TRUE(flow->stepScanning());
    EXPECT_FALSE(flow->isConfirmEnabled());
    // Called again while the first scan is still held at the gate, to show that two scans at once
    // end well.
    flow->lookAgain();
    rig.discovery.hermes->scans.gate->resolve();
    pumpEvents();
    EXPECT_EQ(flow->selection().homes, QSet<QUrl>({defaultHome})) << "Look Again selects everything found";
    // One scan from opening the sheet and one for each of the two lookAgain() calls.
    EXPECT_EQ(rig.discovery.hermes->scans.visible, 3);

    // Closed mid-scan: the scan keeps its model alive until it ends.
    rig.discovery.hermes->scans.gate = AsyncResult<void>();
    flow->lookAgain();
    pumpEvents();
    FakeHermesDiscovery *hermes = rig.discovery.hermes;
    // Copied before the flow goes, because the scan has to be released afterwards, when the model
    // may be reached through nothing the test owns. The copy and the model's gate share one
    // result.
    const AsyncResult<void> gate = *hermes->scans.gate;
    bool gone = false;
    QObject::connect(hermes, &QObject::destroyed, [&gone] { gone = true; });
    // Drops the sheet's hold on the model; what keeps it alive from here on is the running scan.
    flow.reset();
    pumpEvents();
    EXPECT_FALSE(gone) << "the Look Again scan still runs";
    gate.resolve();
    pumpEvents();
    EXPECT_TRUE(gone) << "and ends, letting the model go";
}

TEST_F(AddBotFlowTest, StopCancelsTheSetupAndAClosedSheetCancelsIt)
{
    rig.nembaSetup.readyProviders = {NembaProviderChoice::openAI};
    open(AddBotFlow::Mode::createNemba());
    flow->chooseModel(static_cast<int>(NembaModelChoice::gptSol));
    FakeNembaBotForm *form = rig.nembaSetup.lastForm;
    // Without the gate the save would be over before the test could press Stop.
    form->saveGate = AsyncResult<void>();
    flow->confirm();
    pumpEvents();
    ASSERT_EQ(flow->cancelLabel(), "Stop");
    // Comes before the gate opens: the save is asked to stop while it waits, and notices once it
    // goes on. The other way round it could finish as a normal save.
    flow->cancel();
    form->saveGate->resolve();
    pumpEvents();
    EXPECT_TRUE(form->lastSaveCancelled);
    EXPECT_FALSE(flow->isWorking());
    EXPECT_EQ(flow->cancelLabel(), "Back");
}

TEST_F(AddBotFlowTest, AnAddedBuiltInBotWithoutItsHelperSaysSoOnItsRow)
{
    rig.nembaSetup.readyProviders = {NembaProviderChoice::openAI};
    // The provider is ready and the save works, so the missing helper is the one thing left that
    // can fail the row.
    rig.nembaSetup.missingHelper = QStringLiteral("Nemba's bot helper is missing. It is looked for at /x/nemba-agent.");
    open(AddBotFlow::Mode::createNemba());
    flow->chooseModel(static_cast<int>(NembaModelChoice::gptSol));
    flow->confirm();
    pumpEvents();
    const QList<KeyedRow> stages = flow->stageRows()->rows();
    const auto row = std::find_if(stages.cbegin(), stages.cend(), [](const KeyedRow &r) { return r.id == "nemba"; });
    // Stops the test before the iterator is used, since reading the end of the list would be
    // undefined.
    ASSERT_NE(row, stages.cend());
    // Position 2 of a stage row holds its state, and position 3 the text that explains it.
    EXPECT_EQ(row->values.at(2), "failed");
    EXPECT_EQ(row->values.at(3), *rig.nembaSetup.missingHelper);
}

TEST_F(AddBotFlowTest, OmpSwitchDecidesEveryOmpBranch)
{
    rig.discovery.omp->nextUsable = {{"/usr/bin/omp", "omp 1.2"}};
    rig.discovery.omp->unanswered = {{"/opt/omp", std::nullopt}};
    // The sheet is focused on omp and the fakes have something to report, yet with the switch off
    // no scan runs, nothing is listed as unusable, and the footer leaves OMP out.
    open(AddBotFlow::Mode::discover(BackendKind::omp()), false);
    EXPECT_EQ(rig.discovery.omp->scans.visible, 0);
    EXPECT_TRUE(flow->cantAdd().isEmpty());
    EXPECT_EQ(flow->otherFooter(), "Hermes and OpenClaw can be added later from Settings.");

    rig.discovery = {};
    rig.discovery.omp->nextUsable = {{"/usr/bin/omp", "omp 1.2"}};
    rig.discovery.omp->unanswered = {{"/opt/omp", std::nullopt}};
    // The same finds with the switch on: the executable that answered is selected, and the silent
    // one becomes a reason in cantAdd().
    open(AddBotFlow::Mode::discover(BackendKind::omp()), true);
    EXPECT_EQ(rig.discovery.omp->scans.visible, 1);
    EXPECT_EQ(flow->selection().ompExecutables, QSet<QString>({"/usr/bin/omp"}));
    EXPECT_EQ(flow->cantAdd(), QStringList({"omp at /opt/omp did not answer --version"}));
    EXPECT_EQ(flow->otherFooter(), "Hermes, OpenClaw, and OMP can be added later from Settings.");
    ASSERT_EQ(flow->foundRows()->count(), 1);
    EXPECT_EQ(flow->foundRows()->rows().at(0).values.at(7), false) << "a focused omp row has no toggle";
    EXPECT_TRUE(flow->showsFolderRow());
    // An omp bot needs a folder to work in, so a selected executable alone is not enough to go on.
    EXPECT_FALSE(flow->isConfirmEnabled()) << "no working folder yet";
    flow->setOmpDirectory(QUrl::fromLocalFile("/home/u/code/"));
    // The shown path loses its trailing slash, while the setup below gets the URL just as it was
    // set.
    EXPECT_EQ(flow->folderText(), "/home/u/code");
    EXPECT_TRUE(flow->isConfirmEnabled());
    flow->confirm();
    pumpEvents();
    EXPECT_EQ(rig.discovery.omp->folder, QUrl::fromLocalFile("/home/u/code/"));
}

TEST_F(AddBotFlowTest, PresenceNoteOnlyForAFocusedHermes)
{
    rig.discovery.presence = QStringLiteral("HERMES_HOME is set to /nowhere, which isn't there");
    open(AddBotFlow::Mode::discover(BackendKind::hermes()));
    EXPECT_EQ(flow->mainSection(), AddBotFlow::MainSection::focused);
    EXPECT_EQ(flow->presenceNote(), *rig.discovery.presence);

    // The second half gives a note as well, so an empty result comes from the OpenClaw focus and
    // not from a missing note.
    rig.discovery = {};
    rig.discovery.presence = QStringLiteral("note");
    open(AddBotFlow::Mode::discover(BackendKind::openclaw()));
    EXPECT_TRUE(flow->presenceNote().isEmpty());
}

// Runs the flow without the rig, on a discovery that finds nothing and a setup with no ready
// provider, to see that the first run can still be finished.
TEST(AddBotFlowLive, NothingFoundAndNoProviderReady)
{
    FakeGatewayAgentRoster roster;
    NothingFoundDiscovery discovery;
    UnreadyNembaBotSetup nembaSetup(QDir::tempPath() + "/none", 1);
    ManualClock clock;
    QStringList events;
    AddBotFlow::Callbacks callbacks;
    callbacks.firstRunFinished = [&](const std::optional<QString> &id) { events.append(id.value_or("none")); };
    callbacks.dismiss = [&] { events.append("dismiss"); };
    AddBotFlow flow({roster, discovery, nembaSetup, clock, false}, AddBotFlow::Mode::firstRun(), callbacks);
    // A model is chosen, so the button stays off because of the provider and not for want of a
    // choice.
    flow.chooseModel(0);
    EXPECT_FALSE(flow.isConfirmEnabled());
    // In the first run this is Skip: it goes on to the choose step without a bot, which is why
    // firstRunFinished gets no id and "none" is recorded.
    flow.cancel();
    pumpEvents();
    EXPECT_EQ(flow.mainSection(), AddBotFlow::MainSection::other);
    EXPECT_EQ(flow.confirmLabel(), "Done");
    flow.confirm();
    EXPECT_EQ(events, QStringList({"none", "dismiss"}));
}

TEST(GatewaySettingsModelTest, PresentsOneSheetPerModeAndListsTheKinds)
{
    BotSetupRig rig;
    for (const bool omp : {false, true}) {
        GatewaySettingsModel model(rig.services(omp), {});
        // Omp adds one entry to the three that are there in either case.
        EXPECT_EQ(model.setupEntries().size(), omp ? 4 : 3);
    }
    rig.roster.stored = {{"h", "hermes", "Herm", {}, {}, {}, {}, {}}};
    GatewaySettingsModel model(rig.services(), {});
    QAbstractItemModelTester tester(model.localBots(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.localBots()->count(), 1);
    model.openSetup("hermes");
    AddBotFlow *first = model.sheet();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mode().identity(), "discover.hermes");
    // Asking for the mode that is already open keeps the same sheet, so whatever was entered there
    // is not lost. Another mode, as below, puts a new sheet in its place, after which first must
    // not be used.
    model.openSetup("hermes");
    EXPECT_EQ(model.sheet(), first);
    model.openSetup("nemba");
    EXPECT_EQ(model.sheet()->mode().identity(), "createNemba");
    model.sheet()->cancel();
    // The sheet is looked at after pending events have run, so the model has had time to let it
    // go.
    pumpEvents();
    EXPECT_EQ(model.sheet(), nullptr);
}

} // namespace

// The switch a person sets by hand in the standard defaults file: only a
// Boolean true turns omp setup on.
TEST(OmpSetupSwitch, OnOnlyWhenTheDefaultsKeyHoldsTrue)
{
    // The contents of a defaults file and the answer expected from it. Values are stored under the
    // name of their type, so the text "true" differs from the Boolean; a missing key counts as
    // off.
    struct Case
    {
        const char *file;
        bool on;
    };
    const Case cases[] = {{"{}", false},
                          {R"({"ompSetupEnabled": {"bool": true}})", true},
                          {R"({"ompSetupEnabled": {"bool": false}})", false},
                          {R"({"ompSetupEnabled": {"string": "true"}})", false}};
    for (const Case &c : cases) {
        // A folder for each case, so no value can carry over from the one before.
        QTemporaryDir folder;
        QFile file(folder.filePath(UserDefaults::standardSuiteName + QStringLiteral(".json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.file);
        // Closing writes out what QFile still buffers; the defaults below read the file from disk.
        file.close();
        const UserDefaults defaults(folder.path(), UserDefaults::standardSuiteName);
        EXPECT_EQ(BotSetupServices::ompSetupSwitchedOn(defaults), c.on) << c.file;
    }
}
