/*
 * Exercises the bot editors against fakes: gateway agents over a fake roster, and built-in Nemba
 * bots through a rig that joins a roster with a setup fake. A typical test seeds the roster's
 * stored list, builds an editor for one entry, changes it through setters, then saves or confirms
 * removal. Results are read back from the roster, from its key store, or from a counter on the
 * finished signal. The last test enters one level higher, through the settings model that turns a
 * bot action into an open editor or a removal.
 */
#include "GatewayAgentEditorModel.h"
#include "GatewaySettingsModel.h"
#include "NembaAgentEditorModel.h"
#include "NembaProviderRowModel.h"

#include "BackendLocation.h"

#include "BotSetupFakes.h"
#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// The id is fixed at a1, so the token for an agent built here lives under agent-key.a1, the name
// the save and deletion tests read.
GatewayAgent agentOf(const QString &kind, const QString &url, const QString &name = QStringLiteral("Claw"))
{
    return {QStringLiteral("a1"), kind, name, url, QStringLiteral("s"), QStringLiteral("ns"), std::nullopt, std::nullopt};
}

TEST(GatewayAgentEditor, ShapeFollowsKindAndStoredAddress)
{
    FakeGatewayAgentRoster roster;
    // Neither kind nor address decides alone. openclaw with port 18789 is dial but loses that
    // without a port, while hermes has a port and still is not dial.
    const std::tuple<const char *, const char *, bool> cases[] = {
        {"openclaw", "ws://127.0.0.1:18789", true}, {"openclaw", "ws://127.0.0.1", false},
        {"hermes", "http://127.0.0.1:9000", false}, {"omp", "", false},
        {"custom", "https://h.example:443", true},
    };
    for (const auto &[kind, url, dial] : cases) {
        GatewayAgentEditorModel editor(roster, agentOf(kind, url), std::nullopt);
        EXPECT_EQ(editor.isDial(), dial) << kind << " " << url;
        // Only the dial shape has a footer, hence the comparison of emptiness with the negated
        // flag.
        EXPECT_EQ(editor.footer().isEmpty(), !dial);
    }
    GatewayAgentEditorModel claw(roster, agentOf("openclaw", "ws://127.0.0.1:18789"), std::nullopt);
    // agentOf passes no such text, so main is a default supplied by the editor.
    EXPECT_EQ(claw.vendorAgentID(), "main");
    EXPECT_EQ(claw.footer(), "This is where OpenClaw runs on this computer. Its key is stored in your keyring.");
}

TEST(GatewayAgentEditor, DialSaveTrimsAddressKeepsTokenAndDefaultsAgentID)
{
    FakeGatewayAgentRoster roster;
    GatewayAgent stored = agentOf("openclaw", "ws://127.0.0.1:18789");
    // A namespace of one space counts as missing: the editor makes one that starts with openclaw-,
    // and save must store that same value. The runtime is filled in only to show that a dial save
    // clears it.
    stored.memoryNamespace = QStringLiteral(" ");
    stored.runtime = QStringLiteral("x");
    roster.stored = {stored};
    // write takes the value first and the name second, while read takes the name. Both are text,
    // so a swap is easy to overlook.
    roster.store.write("old-token", "agent-key.a1");
    GatewayAgentEditorModel editor(roster, stored, std::nullopt);
    EXPECT_EQ(editor.key(), "old-token");
    EXPECT_TRUE(editor.memoryNamespace().startsWith("openclaw-"));

    // This address has a host and a port, so it is the scheme that gets it refused. The next one
    // shows that surrounding spaces do not block saving and are gone from the stored address.
    editor.setURL("ftp://127.0.0.1:21");
    EXPECT_FALSE(editor.canSave());
    editor.setURL("  ws://127.0.0.1:1234 ");
    EXPECT_TRUE(editor.canSave());
    // Three fields are blanked before a single save so that their fallbacks show together: the
    // agent id becomes main, the token stays old-token and the name becomes Openclaw. Title and
    // removal message use other fallbacks for the same blank name, Bot and this bot.
    editor.setVendorAgentID("  ");
    editor.setKey("");
    editor.setName("  ");
    EXPECT_EQ(editor.title(), "Bot");
    EXPECT_EQ(editor.removalMessage(),
              "Deleting \u201Cthis bot\u201D removes it and its chats from Nemba. Paired devices will stop seeing it; its "
              "outside files remain.");
    editor.save();
    const GatewayAgent saved = roster.stored.at(0);
    EXPECT_EQ(saved.url, "ws://127.0.0.1:1234");
    EXPECT_EQ(saved.vendorAgentID, "main");
    EXPECT_EQ(saved.name, "Openclaw");
    EXPECT_EQ(saved.runtime, std::nullopt);
    EXPECT_EQ(saved.memoryNamespace, editor.memoryNamespace());
    EXPECT_EQ(roster.store.read("agent-key.a1"), "old-token") << "an emptied field keeps the stored token";

    // The key is not trimmed the way the address is, so both spaces around it must survive.
    editor.setKey(" new ");
    editor.save();
    EXPECT_EQ(roster.store.read("agent-key.a1"), " new ") << "stored as typed";
}

TEST(GatewayAgentEditor, ProcessAgentsKeepTheirAddressAndShowTheOmpFolder)
{
    FakeGatewayAgentRoster roster;
    // hermes is not dial, so edits to address and key must not reach the roster. The text typed as
    // address below is not even a valid one, yet canSave stays true because that field plays no
    // part here.
    GatewayAgent hermes = agentOf("hermes", "http://127.0.0.1:9000");
    hermes.vendorAgentID = QStringLiteral("v");
    hermes.memoryNamespace = QString();
    roster.stored = {hermes};
    GatewayAgentEditorModel editor(roster, hermes, std::nullopt);
    editor.setName("");
    editor.setURL("ignored");
    editor.setKey("typed");
    EXPECT_TRUE(editor.canSave());
    editor.save();
    EXPECT_EQ(roster.stored.at(0).name, "Hermes");
    EXPECT_EQ(roster.stored.at(0).url, "http://127.0.0.1:9000");
    EXPECT_EQ(roster.stored.at(0).vendorAgentID, "v");
    EXPECT_EQ(roster.stored.at(0).memoryNamespace, "") << "a process agent keeps its blank namespace";
    EXPECT_EQ(roster.store.read("agent-key.a1"), "") << "no token for a process agent";

    // The first field of the launch decides whether a folder is shown. With /bin/omp and no folder
    // the private workspace text appears, while an empty first field hides even a given /work.
    const std::tuple<std::optional<OmpLaunch>, bool, const char *> launches[] = {
        {OmpLaunch{"/bin/omp", QStringLiteral("/work")}, true, "/work"},
        {OmpLaunch{"/bin/omp", std::nullopt}, true, "Nemba\u2019s private workspace"},
        {OmpLaunch{"", QStringLiteral("/work")}, false, ""},
        {std::nullopt, false, ""},
    };
    for (const auto &[launch, hasFolder, folder] : launches) {
        GatewayAgentEditorModel omp(roster, agentOf("omp", ""), launch);
        EXPECT_EQ(omp.hasFolder(), hasFolder);
        EXPECT_EQ(omp.folder(), QString::fromUtf8(folder));
    }
    // Eleven characters cover the nine of the word Deleting with its space plus the two curly
    // quotes. The static function therefore quotes an empty name as it is, whereas the editor's
    // own message puts in this bot.
    EXPECT_EQ(GatewayAgentEditorModel::botRemovalMessage("", false).left(11), QString::fromUtf8("Deleting \u201C\u201D"));
}

TEST(GatewayAgentEditor, DeletionRemovesAgentAndToken)
{
    FakeGatewayAgentRoster roster;
    roster.stored = {agentOf("openclaw", "ws://127.0.0.1:18789")};
    roster.store.write("t", "agent-key.a1");
    GatewayAgentEditorModel editor(roster, roster.stored.at(0), std::nullopt);
    int finished = 0;
    QObject::connect(&editor, &GatewayAgentEditorModel::finished, [&] { ++finished; });
    // Asking for removal only raises the confirmation. confirmRemoval then deletes the agent
    // together with its token and emits finished once.
    editor.requestRemoval();
    EXPECT_TRUE(editor.confirmingRemoval());
    editor.confirmRemoval();
    EXPECT_TRUE(roster.stored.isEmpty());
    EXPECT_EQ(roster.store.read("agent-key.a1"), "");
    EXPECT_EQ(finished, 1);
}

// Editors work on the rig's own roster, which is why restarts and removals can be read from it
// afterwards. The rig must outlive them, and it does because tests keep editors in locals that go
// before the fixture.
class NembaEditorTest : public ::testing::Test
{
protected:
    BotSetupRig rig;
    GatewayAgent bot{QStringLiteral("n1"), QStringLiteral("nemba"), QStringLiteral("Nova"), {}, {}, {}, {},
                     QStringLiteral("nemba")};

    // Reseeds the roster on each call and sets the stored model before the editor is built, since
    // the disclosure is checked straight after opening. The Hermes bot sits between two built-in
    // ones, so a restart list of n1 and n2 proves selection by kind and not by position.
    std::unique_ptr<NembaAgentEditorModel> open(std::optional<NembaModelChoice> stored)
    {
        rig.roster.stored = {bot, {"h", "hermes", "H", {}, {}, {}, {}, {}},
                             {"n2", "nemba", "Other", {}, {}, {}, {}, QStringLiteral("nemba")}};
        rig.nembaSetup.storedModel = stored;
        return std::make_unique<NembaAgentEditorModel>(rig.roster, bot, rig.nembaSetup);
    }
};

TEST_F(NembaEditorTest, DisclosesAnUnreadyProviderAndResetsReasoningOnANewModel)
{
    // Only openAI is ready, so a stored gemma discloses its provider ollama, while gptSol has
    // nothing to disclose.
    rig.nembaSetup.readyProviders = {NembaProviderChoice::openAI};
    EXPECT_EQ(open(NembaModelChoice::gemma)->disclosedProviderID(), "ollama") << "a provider that lost its setup";
    EXPECT_TRUE(open(NembaModelChoice::gptSol)->disclosedProviderID().isEmpty());
    auto editor = open(std::nullopt);
    NembaBotForm *form = editor->form();
    EXPECT_TRUE(editor->disclosedProviderID().isEmpty()) << "nothing loaded, nothing disclosed";
    // Models are passed as the integer value of the enum. Choosing one whose provider is not ready
    // both discloses that provider and blocks saving.
    editor->chooseModel(static_cast<int>(NembaModelChoice::claudeSonnet));
    EXPECT_EQ(editor->disclosedProviderID(), "anthropic");
    EXPECT_FALSE(editor->canSave());
    // An effort picked under claudeSonnet must not carry over to gptLuna, so it has to be unset
    // after the switch.
    form->setReasoningEffort(QStringLiteral("high"));
    editor->chooseModel(static_cast<int>(NembaModelChoice::gptLuna));
    EXPECT_TRUE(editor->disclosedProviderID().isEmpty());
    EXPECT_EQ(form->reasoningEffort(), std::nullopt);
    EXPECT_TRUE(editor->canSave());
    form->setName("  ");
    EXPECT_EQ(editor->title(), "Nemba");
    EXPECT_TRUE(editor->removalMessage().startsWith("Deleting \u201Cthis bot\u201D stops it"));
}

TEST_F(NembaEditorTest, SavingClosesOnlyOnSuccessAndProviderRestartsEveryBuiltInBot)
{
    rig.nembaSetup.readyProviders = {NembaProviderChoice::ollama};
    auto editor = open(NembaModelChoice::qwen);
    int finished = 0;
    QObject::connect(editor.get(), &NembaAgentEditorModel::finished, [&] { ++finished; });
    // Fetched after open(), because the switches set on it must act on the form that this editor
    // uses.
    FakeNembaBotForm *form = rig.nembaSetup.lastForm;
    form->saveSucceeds = false;
    // The unresolved gate holds the save in flight, so the first pump stops at the state where the
    // label reads Saving and a second save is refused. After resolve() the next pump lets it run
    // to its failure.
    form->saveGate = AsyncResult<void>();
    editor->save();
    pumpEvents();
    EXPECT_EQ(editor->confirmLabel(), "Saving\u2026");
    EXPECT_FALSE(editor->canSave());
    form->saveGate->resolve();
    pumpEvents();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(form->failureText(), "Nemba could not save this bot's configuration.");
    // Without a gate the second save completes within one pump. The old failure text is cleared by
    // hand so that the retry starts clean.
    form->saveGate.reset();
    form->saveSucceeds = true;
    form->setFailureMessage(std::nullopt);
    editor->save();
    pumpEvents();
    EXPECT_EQ(finished, 1);

    // The flag decides about the restart: false leaves the bots running, true restarts n2 as well
    // although the editor belongs to n1.
    editor->providerSaved(false);
    EXPECT_TRUE(rig.roster.restarted.isEmpty());
    editor->providerSaved(true);
    EXPECT_EQ(rig.roster.restarted, QStringList({"n1", "n2"}));
}

TEST_F(NembaEditorTest, TheDisclosedProvidersRowFollowsTheChoiceAndAChangeRestartsTheBuiltInBots)
{
    rig.nembaSetup.readyProviders = {NembaProviderChoice::openAI};
    EXPECT_FALSE(open(NembaModelChoice::gemma)->providerRow()) << "no store: nothing to set providers up in";

    // Must come before open(): the same gemma choice now yields a provider row.
    rig.nembaSetup.useProviderStore();
    auto editor = open(NembaModelChoice::gemma);
    auto *row = qobject_cast<NembaProviderRowModel *>(editor->providerRow());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->provider(), NembaProviderChoice::ollama);
    // With built-in bots in the roster, commit stops at a confirmation. confirmRestart is what
    // brings the row to saved and restarts the bots.
    row->beginEditing();
    row->commit();
    EXPECT_TRUE(row->confirmsRestart());
    EXPECT_EQ(row->restartMessage(), "This stops active work on Nova, Other.") << "the roster's built-in bots only";
    row->confirmRestart();
    EXPECT_EQ(row->stateValue(), NembaProviderRowModel::State::saved);
    EXPECT_EQ(rig.roster.restarted, QStringList({"n1", "n2"})) << "the Hermes bot keeps running";

    editor->chooseModel(static_cast<int>(NembaModelChoice::claudeSonnet));
    // A QPointer turns null when its object is destroyed, so the last check can tell a deleted row
    // from one that is merely no longer shown.
    QPointer<QObject> anthropic = editor->providerRow();
    ASSERT_TRUE(anthropic);
    EXPECT_EQ(qobject_cast<NembaProviderRowModel *>(anthropic.data())->provider(), NembaProviderChoice::anthropic);
    editor->chooseModel(static_cast<int>(NembaModelChoice::claudeHaiku));
    EXPECT_EQ(editor->providerRow(), anthropic.data()) << "the same provider keeps its row and what it holds";
    editor->chooseModel(static_cast<int>(NembaModelChoice::gptLuna));
    EXPECT_FALSE(editor->providerRow()) << "a ready provider closes the section";
    // No event loop runs here, so pending deferred deletions are delivered by hand. A row released
    // with deleteLater would otherwise still exist at the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(anthropic) << "the dropped row goes once the view lets go";
}

TEST_F(NembaEditorTest, AFailedRemovalKeepsTheEditorOpenWithTheReason)
{
    auto editor = open(std::nullopt);
    int finished = 0;
    QObject::connect(editor.get(), &NembaAgentEditorModel::finished, [&] { ++finished; });
    rig.roster.trashFails = true;
    editor->requestRemoval();
    editor->confirmRemoval();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(editor->removalFailureText(), "Nemba could not move \u201CNova\u201D data to the Trash. Nothing was removed.");
    editor->dismissRemovalFailure();
    EXPECT_TRUE(editor->removalFailureText().isEmpty());
    // Dismissing the message only clears the text. The second confirmRemoval needs no new request
    // and succeeds once the Trash works.
    rig.roster.trashFails = false;
    editor->confirmRemoval();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(rig.roster.agent("n1"));
}

TEST(GatewaySettingsActions, ActOnThisComputersBotsOnly)
{
    BotSetupRig rig;
    rig.roster.stored = {{"n1", "nemba", "Nova", {}, {}, {}, {}, QStringLiteral("nemba")},
                         {"c1", "openclaw", "Claw", "ws://127.0.0.1:1", {}, {}, {}, {}}};
    QStringList routines;
    GatewaySettingsModel model(rig.services(), {{}, [&](const BackendID &bot) { routines.append(bot.rawValue); }});
    // Two refusals with different causes: a known bot id on another computer, then an unknown id
    // on this one.
    EXPECT_FALSE(model.handleBotAction({BotAction::Kind::edit, BackendID::managed("other", "n1")}));
    EXPECT_FALSE(model.handleBotAction({BotAction::Kind::edit, BackendID::managed(localComputerID, "zz")}));
    // For a local bot, detail opens its editor. The edit of c1 that follows replaces it, so the
    // Nemba editor is gone once the gateway editor is there.
    EXPECT_TRUE(model.handleBotAction({BotAction::Kind::detail, BackendID::managed(localComputerID, "n1")}));
    EXPECT_TRUE(model.nembaEditor());
    EXPECT_TRUE(model.handleBotAction({BotAction::Kind::edit, BackendID::managed(localComputerID, "c1")}));
    EXPECT_FALSE(model.nembaEditor());
    EXPECT_TRUE(model.gatewayEditor());
    EXPECT_TRUE(model.handleBotAction({BotAction::Kind::routines, BackendID::managed(localComputerID, "c1")}));
    EXPECT_EQ(routines, QStringList({"managed.local.c1"}));
    EXPECT_TRUE(model.handleBotAction({BotAction::Kind::remove, BackendID::managed(localComputerID, "n1")}));
    EXPECT_TRUE(model.removalMessage().startsWith("Deleting \u201CNova\u201D stops it"));
    model.confirmRemoval();
    EXPECT_FALSE(rig.roster.agent("n1"));
    // Two bots were seeded and n1 was removed, which leaves c1.
    EXPECT_EQ(model.localBots()->count(), 1);
}

} // namespace
