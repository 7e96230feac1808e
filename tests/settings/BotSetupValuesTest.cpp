/*
 * Checks the small rules behind bot setup: the confirm label, gateway addresses, model names and
 * memory advice, stored settings, and when a form can be saved. Several tests are tables of inputs
 * and expected results run through one call. The form and roster tests use the fakes from
 * BotSetupFakes.h, while the test of UnreadyNembaBotSetup reads a real file from a temporary
 * folder.
 */
#include "AgentSetupSelection.h"
#include "GatewayAgent.h"
#include "LocalAgentDiscovery.h"
#include "NembaBotForm.h"
#include "HarnessAgentConfig.h"
#include "NembaModelChoice.h"

#include "BotSetupFakes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

TEST(AgentSetupSelection, ConfirmLabelFollowsWorkScanAndChoice)
{
    AgentSetupSelection none;
    // Toggling returns a new selection and leaves none unchanged, so none can serve as the empty
    // start for every case below.
    AgentSetupSelection home = none.togglingHome(QUrl::fromLocalFile("/home/a/.hermes"));
    AgentSetupSelection omp = none.togglingOmpExecutable("/usr/bin/omp");
    struct Case
    {
        AgentSetupSelection selection;
        bool scanning;
        bool working;
        const char *label;
    };
    // Work in progress wins over scan and choice. Otherwise a choice of any of the three kinds
    // gives "Next", and an empty selection reads "Done" only while no scan is running.
    const Case cases[] = {
        {none, false, false, "Done"},       {none, true, false, "Next"},   {home, false, false, "Next"},
        {omp, false, false, "Next"},        {home, true, true, "Setting Up\u2026"},
        {none.togglingOpenClawAgent("main"), false, false, "Next"},
    };
    // The ellipsis takes three bytes in UTF-8, so fromLatin1 would turn it into three wrong
    // characters.
    for (const Case &c : cases)
        EXPECT_EQ(c.selection.confirmLabel(c.scanning, c.working), QString::fromUtf8(c.label));

    // Toggling the same home twice leads back to the empty selection, while toggling an agent of
    // another kind keeps the chosen homes.
    EXPECT_EQ(home.togglingHome(QUrl::fromLocalFile("/home/a/.hermes")), AgentSetupSelection::empty());
    EXPECT_EQ(home.togglingOpenClawAgent("x").homes, home.homes);
}

TEST(GatewayAgent, ValidURLNeedsKnownSchemeHostAndPort)
{
    // The scheme is matched in either case and a path may follow, but the port has to be written
    // out even where the scheme has a usual one. Text is not trimmed, so a leading space makes the
    // address invalid.
    const std::pair<const char *, bool> cases[] = {
        {"ws://127.0.0.1:18789", true},  {"WSS://gw.example:443", true}, {"http://localhost:8080/x", true},
        {"ws://127.0.0.1", false},       {"ftp://host:21", false},      {" ws://127.0.0.1:18789", false},
        {"127.0.0.1:18789", false},      {"", false},
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(GatewayAgent::isValidURL(QString::fromUtf8(text)), valid) << text;
}

TEST(NembaModelChoice, TableMatchesByExactProviderAndModel)
{
    EXPECT_EQ(nembaModelTable().size(), 7);
    EXPECT_EQ(matchingModel("anthropic", "claude-sonnet-5"), NembaModelChoice::claudeSonnet);
    EXPECT_EQ(matchingModel("ollama", "qwen3.8:27b"), NembaModelChoice::qwen38);
    // Both parts have to match: a known model under another provider finds nothing, and neither
    // does a provider with a capital letter.
    EXPECT_EQ(matchingModel("openai", "claude-sonnet-5"), std::nullopt);
    EXPECT_EQ(matchingModel("Anthropic", "claude-sonnet-5"), std::nullopt);
    // Each choice must survive the round trip through its qualified name. Two entries with the
    // same provider and model would fail here, because the lookup could return only one of them.
    for (const NembaModelInfo &info : nembaModelTable()) {
        const auto pair = splitQualifiedModel(qualifiedModel(info.choice));
        ASSERT_TRUE(pair);
        EXPECT_EQ(matchingModel(pair->first, pair->second), info.choice);
    }
    // Reasoning entries beyond "Provider Default": Haiku five, Sonnet seven, GPT six; local none.
    EXPECT_EQ(modelInfo(NembaModelChoice::claudeHaiku).reasoningEfforts.size(), 5);
    EXPECT_EQ(modelInfo(NembaModelChoice::claudeSonnet).reasoningEfforts.size(), 7);
    EXPECT_EQ(modelInfo(NembaModelChoice::gptLuna).reasoningEfforts.size(), 6);
    EXPECT_TRUE(modelInfo(NembaModelChoice::gemma).reasoningEfforts.isEmpty());
    EXPECT_EQ(reasoningEffortLabel("xhigh"), "Xhigh");
}

TEST(NembaModelChoice, SplitsAtTheFirstSlashOnly)
{
    using Pair = std::optional<std::pair<QString, QString>>;
    EXPECT_EQ(splitQualifiedModel("anthropic/claude-sonnet-5"), Pair(std::pair<QString, QString>("anthropic", "claude-sonnet-5")));
    // The first slash ends the provider and later ones belong to the model: "ollama/org/model:1"
    // gives "ollama" and "org/model:1".
    EXPECT_EQ(splitQualifiedModel("ollama/org/model:1"), Pair(std::pair<QString, QString>("ollama", "org/model:1")));
    // No slash, no provider, no model, or nothing on either side: each gives no pair at all, not a
    // pair with an empty half.
    for (const char *text : {"claude-sonnet-5", "/claude-sonnet-5", "anthropic/", "", "/"})
        EXPECT_EQ(splitQualifiedModel(QString::fromUtf8(text)), std::nullopt) << text;
}

TEST(NembaModelChoice, MemoryAdviceAtTheThresholdAndOneByteLess)
{
    // 16 GiB in bytes, 17179869184. The 64-bit type is needed because 2^34 does not fit an int.
    const std::uint64_t sixteen = std::uint64_t{16} << 30;
    const QString fine = "Recommended for this computer";
    const QString slow = "May run slowly on this computer";
    EXPECT_EQ(memoryAdvice(NembaModelChoice::gemma, sixteen, false), fine);
    // The limit itself still counts as enough; one byte less tips the advice.
    EXPECT_EQ(memoryAdvice(NembaModelChoice::gemma, sixteen - 1, false), slow);
    // The same memory is too little for this model, whose own line asks for 32 GB or more. The
    // last argument only adds the size to the text and does not change the verdict.
    EXPECT_EQ(memoryAdvice(NembaModelChoice::qwen38, sixteen, false), slow);
    EXPECT_EQ(memoryAdvice(NembaModelChoice::qwen38, sixteen, true), slow + QString::fromUtf8(" \u00B7 about 18 GB"));
    EXPECT_EQ(memoryAdvice(NembaModelChoice::gemma, sixteen * 4, true), fine + QString::fromUtf8(" \u00B7 about 7.6 GB"));
    // A model that does not run locally gets no advice, even with zero memory and the size asked
    // for.
    EXPECT_TRUE(memoryAdvice(NembaModelChoice::claudeHaiku, 0, true).isEmpty());
    EXPECT_EQ(modelInfo(NembaModelChoice::qwen38).memoryLine, "32 GB+ recommended");
}

TEST(NembaBotForm, LoadsVersionOneSettingsAndAsksForRepairOtherwise)
{
    QSet<NembaProviderChoice> ready;
    struct Case
    {
        // No value stands for a missing file. It ends in the same repair message as a file that
        // cannot be parsed.
        std::optional<QByteArray> file;
        std::optional<NembaModelChoice> model;
        std::optional<QString> effort;
    };
    const QByteArray sonnet = R"({"version":1,"name":"N","sessionDefaults":{"model":"anthropic/claude-sonnet-5","reasoningEffort":"high"}})";
    // Model and effort are read separately: "claude-sonnet-5" without a provider is rejected, yet
    // its effort "low" is kept. With version 2 nothing is taken, although the model in it would be
    // valid.
    const Case cases[] = {
        {sonnet, NembaModelChoice::claudeSonnet, "high"},
        {R"({"version":1,"sessionDefaults":{"model":"ollama/gemma4:12b"}})", NembaModelChoice::gemma, std::nullopt},
        {R"({"version":2,"sessionDefaults":{"model":"anthropic/claude-sonnet-5"}})", std::nullopt, std::nullopt},
        {R"({"version":1,"sessionDefaults":{"model":"claude-sonnet-5","reasoningEffort":"low"}})", std::nullopt, "low"},
        {R"({"version":1,"sessionDefaults":{"model":"/claude-sonnet-5"}})", std::nullopt, std::nullopt},
        {R"({"version":1,"sessionDefaults":{"model":"anthropic/"}})", std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        // A fresh form for each case, so that a model or message from one file cannot hide the
        // result of the next.
        FakeNembaBotForm form("id", "Name", ready);
        form.loadStoredSettings(c.file);
        EXPECT_EQ(form.model(), c.model) << c.file.value_or("(missing)").constData();
        EXPECT_EQ(form.reasoningEffort(), c.effort) << c.file.value_or("(missing)").constData();
        // The message must be there exactly when no model was loaded; a kept effort does not
        // prevent it.
        EXPECT_EQ(form.failureMessage().has_value(), !c.model.has_value());
        if (!c.model) {
            EXPECT_EQ(form.failureMessage(), NembaBotForm::repairMessage);
        }
    }
}

TEST(NembaBotForm, ModelChangeClearsFailureAndCanSaveNeedsAReadyProvider)
{
    // Only ollama is ready, so claudeHaiku can be chosen but not saved, while qwen can be saved.
    QSet<NembaProviderChoice> ready{NembaProviderChoice::ollama};
    FakeNembaBotForm form("id", "Nemba", ready);
    EXPECT_FALSE(form.canSave());
    form.setFailureMessage(QStringLiteral("failed"));
    // Both marks are set first, so the checks after setModel show that it clears them and that
    // they were not simply unset.
    form.setNeedsOllamaHelp(true);
    form.setModel(NembaModelChoice::claudeHaiku);
    EXPECT_EQ(form.failureMessage(), std::nullopt);
    EXPECT_FALSE(form.needsOllamaHelp());
    EXPECT_FALSE(form.canSave());
    form.setFailureMessage(QStringLiteral("again"));
    form.setModel(NembaModelChoice::claudeHaiku);
    EXPECT_EQ(form.failureMessage(), "again") << "the same model changes nothing else";
    form.setModel(NembaModelChoice::qwen);
    EXPECT_TRUE(form.canSave());
    // The fraction 0.42 is shown as 42%. The testing stage below has no fraction, and its text
    // then has no percentage.
    form.setSetupProgress(OllamaSetupProgress{OllamaSetupProgress::Stage::downloading, 0.42});
    EXPECT_EQ(form.progressText(), QString::fromUtf8("Downloading Qwen 3.5 9B\u2026 42%"));
    form.setSetupProgress(OllamaSetupProgress{OllamaSetupProgress::Stage::testing, std::nullopt});
    EXPECT_EQ(form.progressText(), QString::fromUtf8("Testing Qwen 3.5 9B tool use\u2026"));
}

TEST(UnreadyNembaBotSetup, ReadsTheStoredModelButNeverSaves)
{
    QTemporaryDir root;
    // The agent's id is the name of its folder under the state root, so "A1" leads to
    // A1/config.json.
    ASSERT_TRUE(QDir(root.path()).mkpath("A1"));
    QFile config(root.path() + "/A1/config.json");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"version":1,"sessionDefaults":{"model":"openai/gpt-5.6-sol"}})");
    // Closed before the form is made, because written bytes may still sit in the buffer and the
    // setup reads the file on its own.
    config.close();
    UnreadyNembaBotSetup setup(root.path(), 1);
    FakeGatewayAgentRoster roster;
    GatewayAgent agent{"A1", "nemba", "Helper", {}, {}, {}, {}, QStringLiteral("nemba")};
    const auto form = setup.makeEditForm(agent, roster);
    EXPECT_EQ(form->model(), NembaModelChoice::gptSol);
    // The model was read, so what keeps this form from being saved is its provider, which is not
    // ready.
    EXPECT_FALSE(form->canSave());
    // An id that would leave the state root reads nothing.
    agent.id = "../A1";
    EXPECT_EQ(setup.makeEditForm(agent, roster)->failureMessage(), NembaBotForm::repairMessage);
    EXPECT_EQ(setup.makeSetupForm("X", roster)->name(), "Nemba");
}

TEST(GatewayAgentRoster, BuiltInNamesAndLookUps)
{
    FakeGatewayAgentRoster roster;
    // Written straight into the list, so no keys are stored and no signal is sent. The hermes
    // agent must be missing from the built-in names, and the other two keep their stored order.
    roster.stored = {{"a", "hermes", "Herm", {}, {}, {}, {}, {}},
                     {"b", "nemba", "One", {}, {}, {}, {}, QStringLiteral("nemba")},
                     {"c", "nemba", "Two", {}, {}, {}, {}, QStringLiteral("nemba")}};
    EXPECT_EQ(roster.builtInAgentNames(), QStringList({"One", "Two"}));
    EXPECT_EQ(roster.agent("a")->name, "Herm");
    EXPECT_EQ(roster.agent("z"), std::nullopt);
    EmptyGatewayAgentRoster empty(std::make_shared<InMemoryCredentialStore>());
    EXPECT_TRUE(empty.builtInAgentNames().isEmpty());
}

TEST(LocalAgentDiscovery, DisplayNamesAndStartingRuns)
{
    // A missing name and one of spaces only both fall back to "Hermes". Any other name is trimmed
    // and its words capitalised, so " work bot\n" becomes "Work Bot".
    EXPECT_EQ((HermesTUIInstallation{std::nullopt, {}, {}}).displayName(), "Hermes");
    EXPECT_EQ((HermesTUIInstallation{QStringLiteral("  "), {}, {}}).displayName(), "Hermes");
    EXPECT_EQ((HermesTUIInstallation{QStringLiteral(" work bot\n"), {}, {}}).displayName(), "Work Bot");
    const SetupRun run = OpenClawDiscovering::startingRun({"main"}, true);
    // Asserted, not just expected, because at(2) below needs three entries.
    ASSERT_EQ(run.stages.size(), 3);
    EXPECT_EQ(run.stages.at(0).stage, "writeToken");
    EXPECT_EQ(run.stages.at(2).status.rawValue(), "pending");
    // For the same single agent the flag accounts for two of the three stages.
    EXPECT_EQ(OpenClawDiscovering::startingRun({"main"}, false).stages.size(), 1);
}

} // namespace
