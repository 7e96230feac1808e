/*
 * Checks the row that edits one provider's key or URL, and the settings model that holds the rows
 * and restarts bots after a change. A row starts editing, takes text and commits; it then either
 * saves at once or waits for a restart or a removal to be confirmed. RowFixture stands behind each
 * row with a real store in a temporary folder and with callbacks that read or record plain fields.
 * The last test joins the settings model to a fake roster, so that a confirmed change can be
 * followed to the bots it restarts.
 */
#include "NembaProviderRowModel.h"

#include "BotSetupFakes.h"
#include "InMemoryCredentialStore.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nemba::test {
namespace {

using ::testing::ElementsAre;
using P = NembaProviderChoice;

struct RowFixture
{
    RowFixture()
        : credentials(std::make_shared<InMemoryCredentialStore>())
        , store(root.path(), credentials)
    {
    }

    // The callbacks hold a pointer to the fixture, so the fixture must outlive the row. They read
    // its fields when called, which lets a test change affected or ollamaInstalled after the row
    // is made.
    std::unique_ptr<NembaProviderRowModel> row(P provider)
    {
        NembaProviderRowModel::Services services;
        services.affectedAgents = [this] { return affected; };
        services.saved = [this](bool changed) { saved.append(changed); };
        services.ollamaIsInstalled = [this] { return ollamaInstalled; };
        // No helper program is found, so a sign-in fails at once and no process is started.
        services.login.executable = [] { return std::optional<QString>(); };
        return std::make_unique<NembaProviderRowModel>(provider, store, std::move(services));
    }

    // The store is built from root and credentials, so both must be declared before it.
    QTemporaryDir root;
    std::shared_ptr<InMemoryCredentialStore> credentials;
    NembaProviderStore store;
    QStringList affected;
    QList<bool> saved;
    bool ollamaInstalled = true;
};

TEST(NembaProviderRow, Transitions)
{
    using Step = std::function<void(NembaProviderRowModel &)>;
    // Steps are kept as functions so that the table can hold whole sequences, which the loop
    // replays on a new row.
    const Step edit = [](NembaProviderRowModel &r) { r.beginEditing(); };
    const Step commit = [](NembaProviderRowModel &r) { r.commit(); };
    const auto type = [](QString key) { return Step([key](NembaProviderRowModel &r) { r.setKey(key); }); };
    const auto url = [](QString text) { return Step([text](NembaProviderRowModel &r) { r.setBaseURL(text); }); };
    // A case gives the starting store, the bots in use, the steps and the end state. Keys are
    // compared after trimming, so "  sk-old \n" equals the stored sk-old and the commit just
    // leaves editing. An Ollama URL with /v1/ added does count as a change and asks for a restart.
    const struct
    {
        const char *name;
        P provider;
        bool installed;
        QStringList affected;
        QList<Step> steps;
        NembaProviderRowModel::State state;
        bool confirmsRestart;
        bool confirmsRemoval;
        // Holds the argument of each saved callback in turn. An empty list means that the callback
        // must not have run, as when a restart is still unconfirmed.
        QList<bool> saved;
    } cases[] = {
        {"new key, no bots", P::anthropic, false, {}, {edit, type(" sk-ant "), commit},
         NembaProviderRowModel::State::saved, false, false, {true}},
        {"changed key asks before restarting", P::anthropic, true, {"A", "B"}, {edit, type("sk-new"), commit},
         NembaProviderRowModel::State::editing, true, false, {}},
        {"restart confirmed", P::anthropic, true, {"A"},
         {edit, type("sk-new"), commit, [](NembaProviderRowModel &r) { r.confirmRestart(); }},
         NembaProviderRowModel::State::saved, false, false, {true}},
        {"restart cancelled keeps editing", P::anthropic, true, {"A"},
         {edit, type("sk-new"), commit, [](NembaProviderRowModel &r) { r.cancelRestart(); }},
         NembaProviderRowModel::State::editing, false, false, {}},
        {"same key with blanks leaves editing", P::anthropic, true, {"A"}, {edit, type("  sk-old \n"), commit},
         NembaProviderRowModel::State::saved, false, false, {}},
        {"emptied key of a set-up provider asks to remove", P::anthropic, true, {}, {edit, type(""), commit},
         NembaProviderRowModel::State::editing, false, true, {}},
        {"empty key, not set up, only leaves", P::anthropic, false, {}, {edit, commit},
         NembaProviderRowModel::State::notSetUp, false, false, {}},
        {"removal confirmed", P::anthropic, true, {}, {[](NembaProviderRowModel &r) { r.requestRemoval(); },
                                                      [](NembaProviderRowModel &r) { r.confirmRemoval(); }},
         NembaProviderRowModel::State::notSetUp, false, false, {true}},
        {"cancel editing", P::anthropic, true, {}, {edit, type("x"), [](NembaProviderRowModel &r) { r.cancelEditing(); }},
         NembaProviderRowModel::State::saved, false, false, {}},
        {"ollama URL typed differently is a change", P::ollama, true, {"A"},
         {edit, url("http://127.0.0.1:11434/v1/"), commit}, NembaProviderRowModel::State::editing, true, false, {}},
        {"ollama bad URL does nothing", P::ollama, false, {}, {edit, url("ftp://host"), commit},
         NembaProviderRowModel::State::editing, false, false, {}},
        {"ollama default URL", P::ollama, false, {}, {edit, url(""), commit}, NembaProviderRowModel::State::saved, false,
         false, {true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because the store and the list of saved calls would otherwise
        // carry over.
        RowFixture fixture;
        fixture.affected = c.affected;
        if (c.installed) {
            // Ollama is set up by its URL and takes no key; the other provider in the table is the
            // reverse.
            fixture.store.install(providerID(c.provider),
                                  c.provider == P::ollama ? std::optional<QString>("http://127.0.0.1:11434") : std::nullopt,
                                  c.provider == P::ollama ? std::nullopt : std::optional<QString>("sk-old"));
        }
        const auto row = fixture.row(c.provider);
        for (const Step &step : c.steps)
            step(*row);
        EXPECT_EQ(row->stateValue(), c.state);
        EXPECT_EQ(row->confirmsRestart(), c.confirmsRestart);
        EXPECT_EQ(row->confirmsRemoval(), c.confirmsRemoval);
        EXPECT_EQ(fixture.saved, c.saved);
    }
}

TEST(NembaProviderRow, OpenAIOffersBothMethodsAndShowsHowItIsSetUp)
{
    RowFixture fixture;
    const auto row = fixture.row(P::openAI);
    row->beginEditing();
    // Neither method is chosen at first, so there is nothing to save and no field to focus.
    EXPECT_FALSE(row->choseOpenAIAuthentication());
    EXPECT_FALSE(row->showsSave());
    // Events are pumped before the count is read, so that a focus request queued for later is
    // counted too.
    pumpEvents();
    EXPECT_EQ(row->focusRequests(), 0);

    row->chooseAPIKey();
    EXPECT_TRUE(row->usesKey());
    EXPECT_EQ(row->keyPrompt(), QStringLiteral("API key"));
    // Save is enabled while the key is still empty, because committing an empty key has a meaning
    // of its own: it leaves editing or asks to remove the provider.
    EXPECT_TRUE(row->saveEnabled());
    pumpEvents();
    EXPECT_EQ(row->focusRequests(), 1);
    row->setKey(QStringLiteral("sk-openai"));
    row->commit();
    EXPECT_EQ(row->savedLabel(), QStringLiteral("API key saved"));
    EXPECT_TRUE(row->showsEdit());

    // Without a helper the sign-in fails at once and shows why.
    row->signInWithChatGPT();
    EXPECT_EQ(row->openAIAuthentication(), NembaOpenAIAuthentication::oauth);
    EXPECT_EQ(row->failureText(), QStringLiteral("Nemba's bot helper is missing."));

    // The credential goes straight into the store, past the row. Leaving the editor makes the row
    // show the stored sign-in, which offers no Edit.
    ASSERT_TRUE(fixture.store.saveChatGPTCredential({"oauth", "access-abcdef", "refresh-abcdef", 1.0, "acct"}));
    row->cancelEditing();
    EXPECT_EQ(row->savedLabel(), QStringLiteral("Signed in"));
    EXPECT_FALSE(row->showsEdit());
}

TEST(NembaProviderRow, OllamaURLRulesAndInstallHelp)
{
    RowFixture fixture;
    // Help needs an Ollama that is not installed, but it stays hidden until editing begins.
    fixture.ollamaInstalled = false;
    const auto row = fixture.row(P::ollama);
    EXPECT_FALSE(row->showsOllamaInstallHelp());
    row->beginEditing();
    // An empty text stands for the default local address. Another scheme, a user name or a query
    // makes the URL unusable. A remote host can be saved but shows no help, since installing
    // Ollama on this computer would not serve it.
    const struct
    {
        const char *text;
        bool canSave;
        bool help;
    } cases[] = {
        {"", true, true},
        {"http://localhost:11434/v1/", true, true},
        {"ftp://127.0.0.1:11434", false, false},
        {"http://user@127.0.0.1:11434", false, false},
        {"http://127.0.0.1:11434/?a=1", false, false},
        {"http://gpu.example.test:11434", true, false},
    };
    for (const auto &c : cases) {
        row->setBaseURL(QString::fromUtf8(c.text));
        EXPECT_EQ(row->canSave(), c.canSave) << c.text;
        EXPECT_EQ(row->saveEnabled(), c.canSave) << c.text;
        EXPECT_EQ(row->showsOllamaInstallHelp(), c.help) << c.text;
    }
    row->setBaseURL(QStringLiteral("http://localhost:11434/v1/"));
    row->commit();
    // The trailing /v1/ is dropped before the URL is stored.
    EXPECT_EQ(fixture.store.installs().value("ollama").baseURL, QStringLiteral("http://localhost:11434"));
}

TEST(NembaProviderRow, MessagesNameTheAffectedBots)
{
    RowFixture fixture;
    const auto row = fixture.row(P::anthropic);
    EXPECT_EQ(row->removalTitle(), QStringLiteral("Remove Anthropic?"));
    EXPECT_TRUE(row->removalMessage().startsWith(QStringLiteral("No bot uses it now. Saved sessions cannot run again")));
    // The row already exists at this point, so both messages must ask for the affected bots each
    // time they are built.
    fixture.affected = {"A", "B"};
    EXPECT_EQ(row->restartMessage(), QStringLiteral("This stops active work on A, B."));
    EXPECT_TRUE(row->removalMessage().startsWith(QStringLiteral("Bots that use it: A, B. Saved sessions")));
}

TEST(NembaProviderSettings, AChangeRestartsTheBuiltInBotsInRosterOrder)
{
    RowFixture fixture;
    FakeGatewayAgentRoster roster;
    // The bot that is not built in sits between the other two, so the test shows both that it is
    // skipped and that the order is kept.
    roster.stored = {{"a", "nemba", "A", {}, {}, {}, {}, QStringLiteral("nemba")},
                     {"h", "hermes", "Herm", {}, {}, {}, {}, {}},
                     {"b", "nemba", "B", {}, {}, {}, {}, QStringLiteral("nemba")}};
    // The callbacks for affected bots and saving are left unset here; the names in the restart
    // message come from the roster through the settings model.
    NembaProviderRowModel::Services services;
    services.login.executable = [] { return std::optional<QString>(); };
    NembaProviderSettingsModel settings(roster, fixture.store, services);
    ASSERT_EQ(settings.rows().size(), 3);
    EXPECT_EQ(qobject_cast<NembaProviderRowModel *>(settings.rows().at(2))->provider(), P::ollama);

    NembaProviderRowModel &anthropic = *settings.row(P::anthropic);
    anthropic.beginEditing();
    anthropic.setKey(QStringLiteral("sk-ant"));
    anthropic.commit();
    EXPECT_EQ(anthropic.restartMessage(), QStringLiteral("This stops active work on A, B."));
    anthropic.confirmRestart();
    // The message shows names, but the restarts go by id.
    EXPECT_THAT(roster.restarted, ElementsAre("a", "b"));

    // False means that nothing changed, so the count stays at the two restarts from before.
    settings.restartBuiltInBots(false);
    EXPECT_EQ(roster.restarted.size(), 2);
}

} // namespace
} // namespace nemba::test
