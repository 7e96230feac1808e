/*
 * Turns recorded gateway replies into the models, commands and settings a backend reports, and
 * checks each rule on the way. The first tests hand JSON straight to the parsing functions; the
 * later ones run a whole backend against a scripted gateway, where setup.status is asked first and
 * decides whether model.options and commands.catalog are asked too. Replies wrapped in calls() are
 * used up one per request, so a second reading in the same test meets the next reply. Pauses
 * between retries run on the harness's manual clock, so a test must see the timer set before it
 * moves the time.
 */
#include "BackendError.h"
#include "HermesBackendHarness.h"
#include "HermesTUICapabilities.h"
#include "QtPrinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using namespace nemba::HermesTUICapabilities;

namespace {

// Keeps the order of the list, so a comparison with the result checks the order of the models as
// well as their ids.
QStringList idsOf(const QList<BackendModel> &models)
{
    QStringList ids;
    for (const BackendModel &model : models)
        ids.append(model.id());
    return ids;
}

QStringList namesOf(const QList<BackendCommand> &commands)
{
    QStringList names;
    for (const BackendCommand &command : commands)
        names.append(command.name);
    return names;
}

// Recorded from a gateway with two providers, one signed out.
const QJsonObject recordedOptions{
    {"model", "anthropic/claude-sonnet"},
    {"provider", "openrouter"},
    {"providers",
     QJsonArray{
         QJsonObject{{"slug", "openrouter"},
                     {"models", QJsonArray{"anthropic/claude-sonnet", "openai/gpt-5", " ", 7}},
                     {"capabilities", QJsonObject{{"openai/gpt-5", QJsonObject{{"reasoning_efforts", QJsonArray{"low", " ", "high"}}}},
                                                  {"anthropic/claude-sonnet",
                                                   QJsonObject{{"reasoning", true}, {"can_disable_reasoning", true}}}}}},
         QJsonObject{{"slug", "nous"}, {"authenticated", false}, {"models", QJsonArray{"hermes-4"}}},
         QJsonObject{{"slug", "OpenRouter"}, {"authenticated", "no"}, {"models", QJsonArray{"openai/gpt-5"}}},
         QJsonObject{{"models", QJsonArray{"no-slug"}}},
     }},
};

// Several entries exist for one rule each. "/Help" and "help" are the same name once slash and
// case are dropped, "h" is an alias in "canon" and so no command of its own, and the empty pair
// names nothing. "deploy" and "secret-builtin" differ only in their category: the first is
// offered, the second is not.
const QJsonObject recordedCatalog{
    {"pairs", QJsonArray{QJsonArray{"/Help", "Show help"}, QJsonArray{"help", "again"}, QJsonArray{"new"}, QJsonArray{"status"},
                         QJsonArray{"deploy", "Ship it"}, QJsonArray{"h"}, QJsonArray{"secret-builtin"}, QJsonArray{},
                         QJsonArray{"/research"}}},
    {"canon", QJsonObject{{"h", "help"}, {"/HELP", "help"}, {"?", "help"}, {"st", "status"}}},
    {"sub", QJsonObject{{"/status", QJsonArray{"full", " ", "short"}}, {"status", QJsonArray{"ignored"}}}},
    // A list of one pair: braces around a lone QJsonArray would copy it instead.
    {"categories", QJsonArray{QJsonObject{{"name", "User commands"}, {"pairs", QJsonArray{QJsonValue(QJsonArray{"deploy"})}}},
                              QJsonObject{{"name", "Built-in"}, {"pairs", QJsonArray{QJsonValue(QJsonArray{"secret-builtin"})}}}}},
    {"skills", QJsonObject{{"research", QJsonObject{}}}},
};

} // namespace

// Of the four recorded providers only the first adds models. "nous" is signed out, the last has no
// slug to build an id from, and the blank and the number in the first model list are skipped.
TEST(HermesTUICapabilitiesTest, readsTheModelsOfAuthenticatedProviders)
{
    // An id is the provider's slug, the character U+001F and the model's name. The literals are
    // split after \x1F because a hex escape takes in every hex digit that follows: joined up, the
    // "a" of "anthropic" would become part of the character.
    const QList<BackendModel> models = modelsFromOptions(recordedOptions);
    // The second listing of openai/gpt-5 has the same provider path and name: only the first stays.
    EXPECT_EQ(idsOf(models), (QStringList{"openrouter\x1F" "anthropic/claude-sonnet", "openrouter\x1F" "openai/gpt-5"}));
    ASSERT_EQ(models.size(), 2);
    // This model has no list of efforts, so "reasoning" gives it low, medium and high, and
    // "can_disable_reasoning" puts "none" in front. The other model has a list, which is taken as
    // it stands without its blank entry.
    EXPECT_EQ(models[0].reasoningEfforts(), (QStringList{"none", "low", "medium", "high"}));
    EXPECT_TRUE(models[0].reasoningEffortsAreExact());
    EXPECT_EQ(models[1].reasoningEfforts(), (QStringList{"low", "high"}));
    EXPECT_TRUE(reportsReasoningEfforts(recordedOptions));
    // A bare "reasoning": true gives a model the three usual efforts but does not count as the
    // gateway reporting efforts.
    EXPECT_FALSE(reportsReasoningEfforts(QJsonObject{
        {"providers", QJsonArray{QJsonObject{{"capabilities", QJsonObject{{"m", QJsonObject{{"reasoning", true}}}}}}}}}));
}

TEST(HermesTUICapabilitiesTest, readsReasoningEffortsByTheirRules)
{
    // A list with at least one usable entry wins, even over "reasoning": false. A list with none,
    // such as a blank and a number, counts as absent, and the flag decides. The flag has to be a
    // real boolean: the string "true" gives no efforts.
    const struct
    {
        QJsonObject capability;
        QStringList efforts;
    } cases[] = {
        {QJsonObject{}, {}},
        {QJsonObject{{"reasoning_efforts", QJsonArray{"minimal", "high"}}, {"reasoning", false}}, {"minimal", "high"}},
        {QJsonObject{{"reasoning_efforts", QJsonArray{" ", 3}}, {"reasoning", true}}, {"low", "medium", "high"}},
        {QJsonObject{{"reasoning", "true"}}, {}},
        {QJsonObject{{"reasoning", true}, {"can_disable_reasoning", true}}, {"none", "low", "medium", "high"}},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(reasoningEfforts(entry.capability), entry.efforts) << QJsonDocument(entry.capability).toJson().toStdString();
}

TEST(HermesTUICapabilitiesTest, offersTheCatalogCommandsNembaRuns)
{
    const CommandCatalog catalog = parseCommandCatalog(recordedCatalog);
    // The first spelling stays, without its slash but with its capital, and the commands keep the
    // order of "pairs".
    EXPECT_EQ(namesOf(catalog.commands), (QStringList{"Help", "status", "deploy", "research"}));
    EXPECT_EQ(catalog.commands[0].summary, "Show help");
    // "/HELP" also points to "help" in "canon", but it is the command's own name once slash and
    // case are gone, so it adds no alias.
    EXPECT_EQ(catalog.commands[0].aliases, (QStringList{"?", "h"}));
    // "sub" has both "/status" and "status", which are one command. The first gives the choices,
    // the second is ignored and not merged in, and the blank choice is dropped.
    ASSERT_EQ(catalog.commands[1].arguments.size(), 1);
    EXPECT_EQ(catalog.commands[1].arguments[0].name, "subcommand");
    QStringList choices;
    for (const BackendCommandChoice &choice : catalog.commands[1].arguments[0].choices)
        choices.append(choice.name);
    EXPECT_EQ(choices, (QStringList{"full", "short"}));
    EXPECT_EQ(catalog.commands[2].summary, "Ship it");
    EXPECT_TRUE(catalog.commands[3].arguments.isEmpty());
    // The keys are in lower case so that a typed name can be looked up whatever its case, while
    // the values keep the catalogue's spelling: "help" leads to "Help". An alias leads to itself
    // and not to its command. "new" and "secret-builtin" are missing here just as they are from
    // the offer.
    EXPECT_EQ(catalog.dispatchable, (QHash<QString, QString>{{"help", "Help"}, {"h", "h"}, {"?", "?"}, {"status", "status"},
                                                             {"st", "st"}, {"deploy", "deploy"}, {"research", "research"}}));
    // "pairs" of the wrong type gives an empty catalogue instead of an error.
    EXPECT_TRUE(parseCommandCatalog(QJsonObject{{"pairs", "help"}}).commands.isEmpty());
}

TEST(HermesTUICapabilitiesTest, assemblesCapabilitiesFromTheGatewayAndRefreshesItsState)
{
    // setup.status has one reply that serves both readings below. The other two methods have one
    // good reply for the first reading and a bad one for the second.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("setup.status"), actions({replyWith(QJsonObject{{"provider_configured", true}})})},
         {QStringLiteral("model.options"), calls({actions({replyWith(recordedOptions)}), actions({errorWith(1, "down")})})},
         {QStringLiteral("commands.catalog"), calls({actions({replyWith(recordedCatalog)}), actions({replyWith(QJsonArray{})})})}}));

    const BackendCapabilities capabilities = runSync(harness.backend->capabilities());
    // With the options at hand the model is reported without its "anthropic/" part; the second
    // reading has no list of models and reports the full name.
    EXPECT_EQ(capabilities.model, "claude-sonnet");
    EXPECT_EQ(capabilities.defaultModelID, "openrouter\x1F" "anthropic/claude-sonnet");
    EXPECT_EQ(capabilities.models.size(), 2);
    EXPECT_EQ(namesOf(capabilities.commands), (QStringList{"Help", "status", "deploy", "research"}));
    EXPECT_EQ(capabilities.sessionConfiguration.model,
              (BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation, false}));
    EXPECT_EQ(capabilities.sessionConfiguration.reasoningEffort,
              (BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation, true}));
    EXPECT_TRUE(capabilities.routines);
    EXPECT_TRUE(capabilities.routineManagement);
    // Has to be checked before the second reading, which adds its own requests to the same record.
    EXPECT_EQ(harness.methods(), (QStringList{"setup.status", "model.options", "commands.catalog"}));
    EXPECT_EQ(harness.params("setup.status"), QList<QJsonObject>{QJsonObject{}});

    // Failed options keep the reported model; a catalogue that is no object offers nothing.
    const BackendCapabilities again = runSync(harness.backend->capabilities());
    EXPECT_EQ(again.model, "anthropic/claude-sonnet");
    EXPECT_EQ(again.defaultModelID, "openrouter\x1F" "anthropic/claude-sonnet");
    EXPECT_TRUE(again.models.isEmpty());
    EXPECT_TRUE(again.commands.isEmpty());
    // Efforts are not carried over from the first reading as the model is: with no options to
    // report them, the field is absent.
    EXPECT_EQ(again.sessionConfiguration.reasoningEffort, std::nullopt);
}

TEST(HermesTUICapabilitiesTest, anUnconfiguredProviderStopsTheReading)
{
    // Only an object with the boolean true counts as configured. A missing key, false, the string
    // "true" and an array all lead to the same sentence.
    const QJsonArray replies{QJsonObject{}, QJsonObject{{"provider_configured", false}},
                             QJsonObject{{"provider_configured", "true"}}, QJsonArray{true}};
    QJsonArray perCall;
    for (const QJsonValue &reply : replies)
        perCall.append(actions({replyWith(reply)}));
    BackendHarness harness(scenario(actions({gatewayReady}),
                                    {{QStringLiteral("setup.status"), QJsonObject{{"calls", perCall}}}}));
    // One backend serves all four readings, so this also shows that a refusal is not remembered:
    // each reading asks the gateway again.
    for (qsizetype i = 0; i < replies.size(); ++i) {
        auto read = observe(harness.backend->capabilities());
        ASSERT_TRUE(waitUntil([&] { return read->done; }));
        EXPECT_EQ(sentenceOf(read->error), "Hermes Desk has no credential configured.");
    }
    // Four requests and nothing else: models and commands are not asked for without a provider.
    EXPECT_EQ(harness.methods(), QStringList(replies.size(), QStringLiteral("setup.status")));
}

TEST(HermesTUICapabilitiesTest, asksAgainWithGrowingPausesWhileTheGatewayIsStarting)
{
    using std::chrono::milliseconds;
    struct Case
    {
        const char *name;
        QList<QJsonArray> replies; // the last one answers every later call
        // The timers expected one after the other. Each leads to one more request, so the list
        // also fixes how often setup.status is asked.
        QList<milliseconds> pauses;
        // Empty when the reading is to succeed.
        QString sentence;
    };
    const QJsonArray configured = actions({replyWith(QJsonObject{{"provider_configured", true}}), });
    // In the first case the two kinds of wait count separately: 5097 pauses 250 ms, then 4032
    // starts its own row at 250 ms and 5035 continues it at 500 ms. In the second the pause
    // doubles from 250 ms up to 4 s and stays there. Its ten pauses add up to 27.75 s, and the
    // eleventh refusal is passed on as the error.
    const QList<Case> cases{
        // Checking is the start-up's own wait; busy and handing over are asked again by the request itself.
        {"checking, busy, handing over, then ready",
         {actions({errorWith(5097, "still checking the provider")}), actions({errorWith(4032, "all workers are busy")}),
          actions({errorWith(5035, "backend is retiring")}), configured},
         {milliseconds(250), milliseconds(250), milliseconds(500)},
         QString()},
        {"still starting when the start-up time is up",
         {actions({errorWith(5097, "still checking the provider")})},
         {milliseconds(250), milliseconds(500), milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(4000),
          milliseconds(4000), milliseconds(4000), milliseconds(4000), milliseconds(4000)},
         "still checking the provider"},
        {"any other refusal is final", {actions({errorWith(4001, "bad setup")})}, {}, "bad setup"},
    };
    for (const Case &c : cases) {
        QJsonArray perCall;
        for (const QJsonArray &reply : c.replies)
            perCall.append(reply);
        // The last two methods answer with empty objects, which is enough for a reading to finish
        // once setup.status lets it through.
        BackendHarness harness(scenario(actions({gatewayReady}),
                                        {{QStringLiteral("setup.status"), QJsonObject{{"calls", perCall}}},
                                         {QStringLiteral("model.options"), actions({replyWith(QJsonObject{})})},
                                         {QStringLiteral("commands.catalog"), actions({replyWith(QJsonObject{})})}}));
        auto read = observe(harness.backend->capabilities());
        for (const milliseconds pause : c.pauses) {
            // The wake-up time is worked out before the clock moves. Advancing without waiting for
            // the timer could pass the moment before the backend had asked for it, and the pause
            // would then be counted from a later time.
            const Instant wakes = harness.clock.now() + pause;
            ASSERT_TRUE(waitUntil([&] { return harness.clock.hasTimerAt(wakes); })) << c.name << " " << pause.count();
            harness.clock.advance(pause);
        }
        ASSERT_TRUE(waitUntil([&] { return read->done; })) << c.name;
        EXPECT_EQ(sentenceOf(read->error), c.sentence) << c.name;
        EXPECT_EQ(harness.methods().count(QStringLiteral("setup.status")), c.pauses.size() + 1) << c.name;
    }
}
