/*
 * Covers what a backend says it can do: its models, the session settings that can be changed, and
 * its commands. Provider names and match keys come first, since the model tests expect the same
 * spellings when an identifier is split or a display name is shortened. The later tests cover
 * which reasoning efforts a model accepts, how capabilities survive JSON, and equality of nested
 * commands.
 */
#include "BackendCapabilities.h"

#include "DecodingFailure.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace nemba;
using nemba::test::FailureCase;

namespace {

// The separator as a string, so the tables below can build chained provider keys by concatenation.
const QString kUnit = QString(QChar(BackendModel::providerSeparator));

// Varies only the effort list and the flag saying whether that list is exact, the two model
// properties the effort test depends on.
BackendModel model(const QStringList &efforts, bool exact)
{
    return BackendModel(QStringLiteral("m"), QStringLiteral("M"), std::nullopt, std::nullopt, true, std::nullopt,
                        efforts, exact);
}

} // namespace

TEST(ProviderNames, DisplayName)
{
    // Known identifiers are found whatever their case. Others are split at hyphens and
    // underscores, empty pieces are dropped and first letters raised, so "--a__b-" gives "A B".
    // Capitals inside a word stay, as in "openAI-compat", and ß grows to two letters when raised.
    const std::pair<QString, QString> cases[] = {
        {"openai", "OpenAI"},
        {"OpenAI", "OpenAI"},
        {"OPENAI-CODEX", "OpenAI"},
        {"gemini", "Google"},
        {"Z-AI", "Z.ai"},
        {"x-ai", "xAI"},
        {"claude-cli", "Claude CLI"},
        {"my_custom-llm", "My Custom Llm"},
        {"openAI-compat", "OpenAI Compat"},
        {"--a__b-", "A B"},
        {"\u00dfpace", "SSpace"},
        {"", ""},
    };
    for (const auto &[id, name] : cases)
        EXPECT_EQ(providerDisplayName(id), name) << id.toStdString();
}

TEST(ProviderNames, MatchKeyKeepsLettersAndDigits)
{
    // Case, spaces and punctuation vanish, so "Moonshot AI" and "moonshot-ai" share one key. A
    // combining accent is kept and not composed, and text without letters or digits gives an empty
    // key.
    const std::pair<QString, QString> cases[] = {
        {"Moonshot AI", "moonshotai"},
        {"moonshot-ai", "moonshotai"},
        {"Z.ai", "zai"},
        {"GPT-4o (beta)", "gpt4obeta"},
        {"Cafe\u0301!", "cafe\u0301"},
        {" - ", ""},
    };
    for (const auto &[text, key] : cases)
        EXPECT_EQ(providerMatchKey(text), key) << text.toStdString();
}

TEST(BackendModel, FromQualifiedID)
{
    struct Case
    {
        QString qualified;
        QString provider;
        QString key;
        QString name;
        QString model;
    };
    // A leading piece equal to the provider is dropped, ignoring case. If a slash still remains,
    // the next piece joins the provider key as a second link: "openrouter/anthropic/claude-x"
    // loses "openrouter", chains "anthropic" and leaves "claude-x". Only one link is taken, so
    // "meta/llama/3b" under ollama keeps "llama/3b" as the model.
    const Case cases[] = {
        {"openrouter/anthropic/claude-x", "openrouter", "openrouter" + kUnit + "anthropic", "OpenRouter / Anthropic",
         "claude-x"},
        {"gpt-x", "openai", "openai", "OpenAI", "gpt-x"},
        {"OpenAI/gpt-x", "openai", "openai", "OpenAI", "gpt-x"},
        {"openai", "openai", "openai", "OpenAI", "openai"},
        // A router piece that repeats the provider does not join the chain.
        {"openrouter/OPENROUTER/auto", "openrouter", "openrouter", "OpenRouter", "auto"},
        {"meta/llama/3b", "ollama", "ollama" + kUnit + "meta", "Ollama / Meta", "llama/3b"},
        // Nothing but white space left: the qualified identifier stays whole.
        {"openai/", "openai", "openai", "OpenAI", "openai/"},
        {"anthropic/ ", "openrouter", "openrouter" + kUnit + "anthropic", "OpenRouter / Anthropic", "anthropic/ "},
    };
    for (const auto &c : cases) {
        const auto split = BackendModel::fromQualifiedID(c.qualified, c.provider);
        EXPECT_EQ(split.providerID, c.key) << c.qualified.toStdString();
        EXPECT_EQ(split.providerName, c.name) << c.qualified.toStdString();
        EXPECT_EQ(split.modelID, c.model) << c.qualified.toStdString();
    }
}

TEST(BackendModel, DisplayNameDropsProviderWords)
{
    struct Case
    {
        QString name;
        std::optional<QString> key;
        std::optional<QString> providerName;
        QString expected;
    };
    // Provider words are removed from the front and from a closing parenthesis, but only when they
    // match the key or the provider name. "(beta)" therefore stays under anthropic and goes once
    // the provider is called Beta. For "openrouter/anthropic: Claude", the first pass removes
    // "openrouter/" and the next "anthropic: ". A removal that would leave nothing is not made, so
    // "OpenAI: " stays whole.
    const Case cases[] = {
        {"Anthropic: Claude X (OpenRouter)", "openrouter" + kUnit + "anthropic", "OpenRouter / Anthropic", "Claude X"},
        {"openai/gpt-x", "openai", std::nullopt, "gpt-x"},
        {"gpt/x", "openai", std::nullopt, "gpt/x"},
        {"OpenAI: ", "openai", std::nullopt, "OpenAI: "},
        {"Claude X (beta)", "anthropic", std::nullopt, "Claude X (beta)"},
        {"Claude X (beta)", "anthropic", "Beta", "Claude X"},
        {"  Moonshot AI - Kimi K2 \n", "moonshotai", std::nullopt, "Kimi K2"},
        // The provider name alone is enough to match.
        {"Nous: Hermes 4", std::nullopt, "Nous", "Hermes 4"},
        // Prefixes repeat: each removal starts again from "/".
        {"openrouter/anthropic: Claude", "openrouter" + kUnit + "anthropic", std::nullopt, "Claude"},
        // Only the first "/" is looked at.
        {"meta/openai/gpt", "openai", std::nullopt, "meta/openai/gpt"},
        // Case matters for the separator, not for the provider words.
        {"OPENAI - gpt", "openai", std::nullopt, "gpt"},
        {"  spaced name  ", std::nullopt, std::nullopt, "spaced name"},
        {"openai/gpt", std::nullopt, std::nullopt, "openai/gpt"},
        {"  ", std::nullopt, std::nullopt, "  "},
        {"x (", "openai", std::nullopt, "x ("},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BackendModel::displayName(c.name, c.key, c.providerName), c.expected) << c.name.toStdString();
}

TEST(BackendModel, StoresTheDerivedNameAndComparesAllFields)
{
    BackendModel built(QStringLiteral("openai/gpt-x"), QStringLiteral("OpenAI: GPT X"), QStringLiteral("openai"),
                       QStringLiteral("OpenAI"), true, std::nullopt, {QStringLiteral("low")}, false);
    // The constructor shortens the name it is given, while the identifier keeps its provider
    // prefix.
    EXPECT_EQ(built.name(), QStringLiteral("GPT X"));
    EXPECT_EQ(built.id(), QStringLiteral("openai/gpt-x"));

    BackendModel same = built;
    EXPECT_EQ(same, built);
    EXPECT_EQ(qHash(same), qHash(built));
    same.setAvailabilityHint(QStringLiteral("Sign in first."));
    EXPECT_NE(same, built);
    // Starting again from the original makes the flag the sole difference in the next comparison.
    same = built;
    same.setReasoningEffortsAreExact(true);
    EXPECT_NE(same, built);

    // Canonically equivalent texts are the same model.
    const BackendModel composed(QStringLiteral("caf\u00e9"), QStringLiteral("x"), std::nullopt, std::nullopt, true,
                                std::nullopt, {}, false);
    const BackendModel decomposed(QStringLiteral("cafe\u0301"), QStringLiteral("x"), std::nullopt, std::nullopt, true,
                                  std::nullopt, {}, false);
    EXPECT_EQ(composed, decomposed);
    // Collapsing to one entry needs the hash to treat both spellings of é alike, not just
    // operator==.
    EXPECT_EQ(QSet<BackendModel>({composed, decomposed}).size(), 1);
}

TEST(BackendModel, AcceptsReasoningEffort)
{
    const BackendConfigurationFieldCapabilities inheriting{BackendConfigurationApplication::requestParameter, true};
    const BackendConfigurationFieldCapabilities fixed{BackendConfigurationApplication::requestParameter, false};
    const QStringList efforts{QStringLiteral("low"), QStringLiteral("high")};
    struct Case
    {
        BackendModel model;
        std::optional<QString> effort;
        std::optional<BackendConfigurationFieldCapabilities> capabilities;
        bool accepted;
    };
    // No effort means inheriting, which needs a field that supports it. A named effort must be in
    // the list with the same case, so "High" fails where "high" passes. Either way the
    // capabilities must be present and the list exact and not empty.
    const Case cases[] = {
        {model(efforts, true), std::nullopt, inheriting, true},
        {model(efforts, true), QStringLiteral("high"), inheriting, true},
        {model(efforts, true), QStringLiteral("medium"), inheriting, false},
        {model(efforts, true), QStringLiteral("High"), inheriting, false},
        {model(efforts, true), std::nullopt, fixed, false},
        {model(efforts, true), QStringLiteral("low"), fixed, true},
        {model(efforts, true), QStringLiteral("low"), std::nullopt, false},
        {model(efforts, false), QStringLiteral("low"), inheriting, false},
        {model(efforts, false), std::nullopt, inheriting, false},
        {model({}, true), std::nullopt, inheriting, false},
        {model({}, true), QStringLiteral("low"), inheriting, false},
    };
    // The rows have no label, so the index is printed to identify a failing one.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].model.acceptsReasoningEffort(cases[i].effort, cases[i].capabilities), cases[i].accepted)
            << "case " << i;
}

TEST(SessionConfigurationCapabilities, DefaultsAndJson)
{
    const BackendSessionConfigurationCapabilities defaults;
    EXPECT_EQ(encodeJson(defaults),
              QByteArray(R"({"model":{"application":"sessionMutation","supports_inheritance":false},)"
                         R"("reasoning_effort":{"application":"requestParameter","supports_inheritance":false}})"));

    // A null field reads as absent and is left out when written again, and the unknown key "x" is
    // ignored.
    const BackendSessionConfigurationCapabilities read = decodeJson<BackendSessionConfigurationCapabilities>(
        R"({"model":null,"reasoning_effort":{"application":"sessionMutation","supports_inheritance":true},"x":1})");
    EXPECT_EQ(read.model, std::nullopt);
    EXPECT_EQ(read.reasoningEffort,
              (BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation, true}));
    EXPECT_EQ(encodeJson(read),
              QByteArray(R"({"reasoning_effort":{"application":"sessionMutation","supports_inheritance":true}})"));

    // Missing fields do not fall back to the defaults: "{}" gives two empty optionals, which
    // differ from a default-constructed value.
    const auto empty = decodeJson<BackendSessionConfigurationCapabilities>("{}");
    EXPECT_EQ(empty, (BackendSessionConfigurationCapabilities{std::nullopt, std::nullopt}));
    EXPECT_EQ(encodeJson(empty), QByteArray("{}"));
    EXPECT_NE(empty, defaults);
}

TEST(SessionConfigurationCapabilities, BadFieldsFailTheRecord)
{
    using K = DecodingError::Kind;
    // Each row gives the input, the kind of error and the dotted path to the bad value, empty for
    // the root. A missing key, a null, a wrong type and an unknown application are told apart, and
    // application names are case-sensitive.
    const FailureCase cases[] = {
        {R"({"model":{"application":"sessionMutation"}})", K::keyNotFound, "model.supports_inheritance"},
        {R"({"model":{"supports_inheritance":true}})", K::keyNotFound, "model.application"},
        {R"({"reasoning_effort":{"application":"session_mutation","supports_inheritance":true}})", K::dataCorrupted,
         "reasoning_effort.application"},
        {R"({"model":{"application":"SessionMutation","supports_inheritance":true}})", K::dataCorrupted,
         "model.application"},
        {R"({"model":{"application":null,"supports_inheritance":true}})", K::valueNotFound, "model.application"},
        {R"({"model":{"application":"sessionMutation","supports_inheritance":"yes"}})", K::typeMismatch,
         "model.supports_inheritance"},
        {R"({"model":"sessionMutation"})", K::typeMismatch, "model"},
        {R"([])", K::typeMismatch, ""},
    };
    test::expectFailures<BackendSessionConfigurationCapabilities>(cases);
}

TEST(BackendCommand, ComparesTheWholeTree)
{
    // Places the varying text at the deepest level, command to mode to fast to depth to choice, so
    // a comparison that stops early would miss the difference.
    const auto command = [](const QString &deepChoice) {
        BackendCommandArgument depth{QStringLiteral("depth"), std::nullopt, {BackendCommandChoice{deepChoice, {}, {}, {}}}};
        BackendCommandChoice fast{QStringLiteral("fast"), QStringLiteral("Quick pass"), std::nullopt, {depth}};
        return BackendCommand{QStringLiteral("review"), QStringLiteral("Review the diff"), QStringLiteral("<path>"),
                              {QStringLiteral("r")}, {BackendCommandArgument{QStringLiteral("mode"), std::nullopt, {fast}}}};
    };
    EXPECT_EQ(command(QStringLiteral("1")), command(QStringLiteral("1")));
    EXPECT_EQ(qHash(command(QStringLiteral("1"))), qHash(command(QStringLiteral("1"))));
    EXPECT_NE(command(QStringLiteral("1")), command(QStringLiteral("2")));
    EXPECT_EQ(QSet<BackendCommand>({command(QStringLiteral("1")), command(QStringLiteral("1")),
                                    command(QStringLiteral("2"))})
                  .size(),
              2);

    BackendCommand reordered = command(QStringLiteral("1"));
    // One more alias is enough to make commands differ, even with the argument tree unchanged.
    reordered.aliases = {QStringLiteral("r"), QStringLiteral("rv")};
    EXPECT_NE(reordered, command(QStringLiteral("1")));
}
