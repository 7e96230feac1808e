/*
 * Drives the set-up and edit forms of a built-in Nemba bot from the model choice to the written
 * config.json and the roster entry. The fixture installs an OpenAI and an Ollama provider and
 * gives the set-up object a scripted preparation in place of a real Ollama. A test fills in a
 * form, runs its save to the end, then compares the file under the agents folder with what the
 * fake roster stored. The script has to be filled before the save starts, because the save reads
 * it while it runs. The last two tests check the memory count and the search for the Ollama
 * program against temporary folders.
 */
#include "LiveNembaBotSetup.h"

#include "BotSetupFakes.h"
#include "GatewayAgent.h"
#include "InMemoryCredentialStore.h"
#include "NembaProviderStore.h"
#include "TestSupport.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/Cancellation.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nemba::test {
namespace {

using ::testing::ElementsAre;
using Stage = OllamaSetupProgress::Stage;

// Reports what it is given, then ends as told; a gate holds it open.
class ScriptedOllama final : public OllamaPreparing
{
public:
    QList<OllamaSetupProgress> reports;
    std::optional<OllamaSetupError> failure;
    std::optional<AsyncResult<void>> gate;
    QStringList models;

    // Recording the model comes first, so a test can tell that preparation was reached even if it
    // then fails. The reports come before the gate and the failure, so the form has already shown
    // progress when either of them takes effect.
    QCoro::Task<QString> prepare(QString model, QUrl, OllamaProgressHandler progress, CancellationToken token) override
    {
        models.append(model);
        for (const OllamaSetupProgress &report : reports)
            progress(report);
        if (gate) {
            // The copy caught by the callback below shares its outcome with this one, so failing
            // that copy ends the await here.
            AsyncResult<void> waiting = *gate;
            // Cancelling fails the wait with CancellationError. Without this the await would hang,
            // since the test that sets the gate never completes it.
            const CancellationRegistration registration =
                token.onCancel([waiting] { waiting.fail(std::make_exception_ptr(CancellationError())); });
            co_await waiting;
        }
        // Throwing copies the stored error, so the script keeps it and a later save fails the same
        // way until the test resets it.
        if (failure)
            throw *failure;
        co_return QStringLiteral("0.12.3");
    }
};

class NembaBotFormsTest : public ::testing::Test
{
protected:
    // The size is built from a 64-bit 32 because the result, 34,359,738,368, does not fit a 32-bit
    // int.
    NembaBotFormsTest()
        : providers(std::make_shared<NembaProviderStore>(root.path() + "/providers",
                                                         std::make_shared<InMemoryCredentialStore>()))
        , ollama(std::make_shared<ScriptedOllama>())
        , setup(providers, ollama, root.path() + "/agents", std::uint64_t{32} << 30)
    {
        // OpenAI is stored with a key and no URL, Ollama with a URL and no key, so tests can pick
        // a hosted or a local model straight away.
        providers->install("openai", std::nullopt, QStringLiteral("sk-test"));
        providers->install("ollama", QStringLiteral("http://127.0.0.1:11434"), std::nullopt);
    }

    // A file that cannot be opened gives an empty array, so a missing configuration shows up as a
    // failed comparison or an empty JSON object.
    QByteArray configOf(const QString &id)
    {
        QFile file(root.path() + "/agents/" + id + "/config.json");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Waits for the form's coroutine and hands back its result, false for a refused, failed or
    // cancelled save.
    bool save(NembaBotForm &form, CancellationToken token = {}) { return runSync(form.save(std::move(token))); }

    // Declared first because providers and setup are built from its path and members are
    // initialised in declaration order. It is also destroyed last, after the objects that were
    // given paths inside it.
    QTemporaryDir root;
    std::shared_ptr<NembaProviderStore> providers;
    std::shared_ptr<ScriptedOllama> ollama;
    LiveNembaBotSetup setup;
    FakeGatewayAgentRoster roster;
};

TEST_F(NembaBotFormsTest, NewBotWritesItsConfigurationAndJoinsTheRosterOnce)
{
    const auto form = setup.makeSetupForm("B1", roster);
    form->setModel(NembaModelChoice::gptSol);
    ASSERT_TRUE(form->canSave());

    EXPECT_TRUE(save(*form));

    // The comparison is by bytes, so key order, indentation and the lack of a final newline all
    // count. A reasoning effort that was not chosen must not appear as a key.
    EXPECT_EQ(configOf("B1"), QByteArray(R"({
  "name" : "Nemba",
  "sessionDefaults" : {
    "model" : "openai/gpt-5.6-sol"
  },
  "version" : 1,
  "web" : {
    "provider" : "parallel-public"
  }
})"));
    EXPECT_TRUE(QDir(root.path() + "/agents/B1/workspace").exists());
    ASSERT_EQ(roster.stored.size(), 1);
    EXPECT_EQ(roster.stored.at(0),
              (GatewayAgent{"B1", "nemba", "Nemba", "",
                            "Personal assistance, research, planning, and tasks with Nemba tools and skills.",
                            "nemba-agent-B1", std::nullopt, QStringLiteral("nemba")}));
    // The key is 32 bytes in base64: 11 groups of three bytes, the last one padded, at 4
    // characters each make 44.
    const QString key = roster.store.read(GatewayAgentRoster::keyAccount("B1"));
    EXPECT_EQ(key.size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(key.toLatin1()).size(), 32);
    // A hosted model must not go through the Ollama preparation at all.
    EXPECT_TRUE(ollama->models.isEmpty());

    // A set-up form is spent after one successful save. A further save returns false and leaves
    // the roster alone, so the bot cannot be added twice.
    EXPECT_FALSE(form->canSave());
    EXPECT_FALSE(save(*form));
    EXPECT_EQ(roster.stored.size(), 1);
}

TEST_F(NembaBotFormsTest, NameIsKeptAsTypedInTheFileAndTrimmedInTheRoster)
{
    // An absent fileName means that the file must have no name key, which is what a name of blanks
    // leads to. The roster then shows the default name.
    const struct
    {
        QString typed;
        std::optional<QString> fileName;
        QString rosterName;
    } cases[] = {
        {QStringLiteral("   "), std::nullopt, QStringLiteral("Nemba")},
        {QStringLiteral(" Ada "), QStringLiteral(" Ada "), QStringLiteral("Ada")},
        {QStringLiteral("Ada\n"), QStringLiteral("Ada\n"), QStringLiteral("Ada")},
    };
    int index = 0;
    for (const auto &c : cases) {
        // The cases share one roster and one agents folder, so each gets an id of its own: N1, N2
        // and N3.
        const QString id = QStringLiteral("N%1").arg(++index);
        const auto form = setup.makeSetupForm(id, roster);
        form->setName(c.typed);
        form->setModel(NembaModelChoice::gptLuna);
        ASSERT_TRUE(save(*form));
        const QJsonObject file = QJsonDocument::fromJson(configOf(id)).object();
        EXPECT_EQ(file.contains("name"), c.fileName.has_value());
        if (c.fileName) {
            EXPECT_EQ(file.value("name").toString(), *c.fileName);
        }
        EXPECT_EQ(roster.agent(id)->name, c.rosterName);
    }
}

TEST_F(NembaBotFormsTest, LocalModelShowsItsProgressAndKeepsTheLastLine)
{
    // The two downloading reports differ only in the fraction: without one the line has no number,
    // and 0.42 is shown as 42%.
    ollama->reports = {{Stage::checking, {}}, {Stage::downloading, {}}, {Stage::downloading, 0.42}, {Stage::testing, {}}};
    const auto form = setup.makeSetupForm("L1", roster);
    form->setModel(NembaModelChoice::qwen38);
    QStringList lines;
    QObject::connect(form.get(), &NembaBotForm::changed, form.get(), [&] {
        // For an empty list the index is -1 and value() returns an empty string, so the first line
        // needs no special case. A further changed signal with the same line adds nothing.
        if (lines.value(lines.size() - 1) != form->progressLine() && !form->progressLine().isEmpty())
            lines.append(form->progressLine());
    });

    ASSERT_TRUE(save(*form));

    EXPECT_THAT(lines, ElementsAre(QStringLiteral("Checking Ollama\u2026"), QStringLiteral("Downloading Qwen 3.8 27B\u2026"),
                                   QStringLiteral("Downloading Qwen 3.8 27B\u2026 42%"),
                                   QStringLiteral("Testing Qwen 3.8 27B tool use\u2026")));
    // Success ends the preparing state but does not clear the line.
    EXPECT_EQ(form->progressLine(), QStringLiteral("Testing Qwen 3.8 27B tool use\u2026"));
    EXPECT_FALSE(form->isPreparing());
    // Ollama is asked for the bare model name, while the configuration puts the provider in front:
    // ollama/qwen3.8:27b.
    EXPECT_THAT(ollama->models, ElementsAre("qwen3.8:27b"));
    EXPECT_EQ(QJsonDocument::fromJson(configOf("L1")).object().value("sessionDefaults")["model"].toString(),
              QStringLiteral("ollama/qwen3.8:27b"));
}

TEST_F(NembaBotFormsTest, OllamaDownShowsTheSentenceAndHelpUntilTheModelIsChosenAgain)
{
    // Listening without a port number lets the system pick a free one. The number must be read
    // before close(), after which serverPort() returns 0 and connections to that port are refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    providers->install("ollama", url, std::nullopt);
    // No scripted preparation is passed, so the save makes a real attempt to reach the closed
    // port.
    LiveNembaBotSetup live(providers, nullptr, root.path() + "/agents", 1);
    const auto form = live.makeSetupForm("D1", roster);
    form->setModel(NembaModelChoice::qwen38);

    EXPECT_FALSE(save(*form));

    EXPECT_EQ(form->failureMessage(), QStringLiteral("Open Ollama on this computer, then try again."));
    EXPECT_TRUE(form->needsOllamaHelp());
    EXPECT_FALSE(form->setupProgress());
    EXPECT_FALSE(QFile::exists(root.path() + "/agents/D1/config.json"));
    EXPECT_TRUE(roster.stored.isEmpty());

    // After an Ollama failure even the same choice counts as a new attempt and clears both the
    // sentence and the help.
    form->setModel(NembaModelChoice::qwen38);
    EXPECT_FALSE(form->failureMessage());
    EXPECT_FALSE(form->needsOllamaHelp());
}

TEST_F(NembaBotFormsTest, FailedOrCancelledPreparationWritesNothing)
{
    ollama->reports = {{Stage::checking, {}}};
    ollama->failure = OllamaSetupError::toolsMissing(QStringLiteral("gemma4:12b"));
    const auto form = setup.makeSetupForm("F1", roster);
    form->setModel(NembaModelChoice::gemma);
    EXPECT_FALSE(save(*form));
    EXPECT_EQ(form->failureMessage(),
              QStringLiteral("gemma4:12b does not report tool support, which Nemba bots require."));
    // Help is tied to an Ollama that cannot be reached, not to a model without tool support.
    EXPECT_FALSE(form->needsOllamaHelp());
    EXPECT_FALSE(form->setupProgress());

    ollama->failure.reset();
    ollama->gate.emplace();
    const CancellationToken token = CancellationToken::create();
    // The save runs up to the gate before the call returns, so the form is already preparing
    // although no event loop has run yet.
    auto saving = form->save(token);
    EXPECT_TRUE(form->isPreparing());
    EXPECT_FALSE(form->canSave());
    token.cancel();
    EXPECT_FALSE(runSync(std::move(saving)));
    EXPECT_FALSE(form->isPreparing());
    // Cancelling ends the save with false but is not shown as a failure.
    EXPECT_FALSE(form->failureMessage());
    EXPECT_FALSE(form->setupProgress());
    // Looks for the whole folder, so even an empty one left behind by either attempt would fail
    // the test.
    EXPECT_FALSE(QFile::exists(root.path() + "/agents/F1"));
    EXPECT_TRUE(roster.stored.isEmpty());
}

TEST_F(NembaBotFormsTest, UnwritableStateKeepsTheProgressBesideTheFailure)
{
    // A plain file stands where the agents folder should be. No folder can be made below it,
    // whatever rights the tests run with.
    QFile blocker(root.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ollama->reports = {{Stage::testing, {}}};
    LiveNembaBotSetup blocked(providers, ollama, blocker.fileName(), 1);
    const auto form = blocked.makeSetupForm("W1", roster);
    form->setModel(NembaModelChoice::qwen);

    EXPECT_FALSE(save(*form));

    EXPECT_EQ(form->failureMessage(), QStringLiteral("Nemba could not save this bot's configuration."));
    // Preparation succeeded here and only the write failed, so the progress stays, whereas a
    // failed preparation clears it.
    EXPECT_EQ(form->progressLine(), QStringLiteral("Testing Qwen 3.5 9B tool use\u2026"));
    EXPECT_FALSE(form->hasSaved());
    EXPECT_TRUE(roster.stored.isEmpty());
}

TEST_F(NembaBotFormsTest, EditFormReadsTheStoredModelAndReplacesOnlyTheBuiltInBot)
{
    const GatewayAgent agent{"E1", "nemba", "Old", "http://127.0.0.1:4100", "Strong", "nemba-agent-E1",
                             QStringLiteral("vendor"), QStringLiteral("nemba")};
    roster.stored = {agent, {"H1", "hermes", "Herm", "", "", "", {}, {}}};
    // Truncating keeps the tail of a longer earlier case out of the file, and leaving the lambda
    // closes it before a form reads it. A failed ASSERT here leaves only the lambda, not the test.
    const auto write = [&](const QByteArray &json) {
        QDir().mkpath(root.path() + "/agents/E1");
        QFile file(root.path() + "/agents/E1/config.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    };
    // An absent model marks a file the form cannot match to a choice: an unlisted Ollama model, a
    // name without its provider, or version 2 around a model that is otherwise known.
    const struct
    {
        QByteArray file;
        std::optional<NembaModelChoice> model;
    } cases[] = {
        {R"({"version":1,"sessionDefaults":{"model":"ollama/qwen3.8:27b"}})", NembaModelChoice::qwen38},
        {R"({"version":1,"sessionDefaults":{"model":"ollama/llama3"}})", std::nullopt},
        {R"({"version":1,"sessionDefaults":{"model":"claude-sonnet-5"}})", std::nullopt},
        {R"({"version":2,"sessionDefaults":{"model":"openai/gpt-5.6-sol"}})", std::nullopt},
    };
    for (const auto &c : cases) {
        write(c.file);
        const auto form = setup.makeEditForm(agent, roster);
        EXPECT_EQ(form->model(), c.model) << c.file.toStdString();
        // The form shows either a model or a failure message, never both and never neither.
        EXPECT_EQ(form->failureMessage().has_value(), !c.model.has_value());
    }

    // Choosing the model already chosen keeps what is shown.
    write(R"({"version":1,"sessionDefaults":{"model":"openai/gpt-5.6-sol","reasoningEffort":"high"}})");
    const auto form = setup.makeEditForm(agent, roster);
    form->setFailureMessage(QStringLiteral("shown"));
    form->setModel(NembaModelChoice::gptSol);
    EXPECT_EQ(form->failureMessage(), QStringLiteral("shown"));
    EXPECT_EQ(form->reasoningEffort(), QStringLiteral("high"));

    form->setName(QStringLiteral(" New "));
    EXPECT_TRUE(save(*form));
    // Saving trims the name and keeps the address, the text and the credential name, but drops the
    // stored "vendor" value.
    EXPECT_EQ(roster.stored.at(0), (GatewayAgent{"E1", "nemba", "New", "http://127.0.0.1:4100", "Strong",
                                                 "nemba-agent-E1", std::nullopt, QStringLiteral("nemba")}));
    EXPECT_EQ(QJsonDocument::fromJson(configOf("E1")).object().value("sessionDefaults")["reasoningEffort"].toString(),
              QStringLiteral("high"));
    EXPECT_TRUE(roster.restarted.isEmpty());
    // An edit form saves again.
    EXPECT_TRUE(save(*form));

    // The roster never turns another bot into a built-in one.
    roster.replaceBuiltInAgent({"H1", "nemba", "X", "", "", "", {}, QStringLiteral("nemba")});
    // Index 1 is H1, which is not built in, so the replacement is ignored although the ids match.
    EXPECT_EQ(roster.stored.at(1).name, QStringLiteral("Herm"));
}

TEST(PhysicalMemory, CountsOnlineBlocksAndFallsBackToTheSystemPages)
{
    QTemporaryDir folder;
    const auto put = [&](const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(folder.path() + "/" + path).path());
        QFile file(folder.path() + "/" + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // The block size is read as hexadecimal without a prefix, so 8000000 is 134,217,728 bytes. Two
    // online blocks give 268,435,456; the offline block and the one without an online file add
    // nothing.
    put("block_size_bytes", "8000000\n");
    put("memory0/online", "1\n");
    put("memory1/online", "1\n");
    put("memory2/online", "0\n");
    put("memory3/other", "x");
    EXPECT_EQ(physicalMemoryBytes(folder.path()), std::uint64_t{2} * 0x8000000);

    // A missing folder leads to the system's own figure, which differs between machines, so the
    // test asks only that it is not zero.
    EXPECT_GT(physicalMemoryBytes(folder.path() + "/missing"), 0u);
}

TEST(OllamaInstalled, LooksOnThePathAndTheUsualFolders)
{
    QTemporaryDir bin;
    // The usual folders are searched as well, so with an empty bin the expected answer depends on
    // the machine that runs the test.
    EXPECT_EQ(ollamaIsInstalled({bin.path()}), QFile::exists("/usr/local/bin/ollama") || QFile::exists("/usr/bin/ollama"));
    QFile program(bin.path() + "/ollama");
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    program.close();
    EXPECT_TRUE(ollamaIsInstalled({bin.path()}));
}

} // namespace
} // namespace nemba::test
