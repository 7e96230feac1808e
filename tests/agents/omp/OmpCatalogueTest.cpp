/*
 * Feeds OmpCatalogue hand-written JSON and checks the models, commands and arguments that come
 * back. No omp process is needed: the functions are static and take the parsed object or a piece
 * of usage text directly. The common rule is that an unusable entry is dropped on its own while
 * its good neighbours stay, in their order. The later tests go one level deeper each time, from a
 * command to its subcommands and then to the single tokens of a usage text.
 */
#include "OmpBackendHarness.h"
#include "OmpCatalogue.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

TEST(OmpCatalogueTest, ModelsNeedProviderAndIdAndKeepTheFirstOfEachId)
{
    // Six entries go in and two come out: the second repeats an id, the third has no provider, the
    // fourth has an id of spaces and the last is a string.
    const QList<BackendModel> models = OmpCatalogue::availableModels(jsonObject(R"({"models":[
        {"provider":"anthropic","id":"claude-x","name":"Claude X","reasoning":true},
        {"provider":"anthropic","id":"claude-x","name":"Duplicate"},
        {"id":"no-provider"},
        {"provider":"openai","id":"  "},
        {"provider":"openai","id":"gpt-y","reasoning":"yes"},
        "not an object"]})"));
    ASSERT_EQ(models.size(), 2);
    EXPECT_EQ(models[0].id(), QStringLiteral("anthropic/claude-x"));
    EXPECT_EQ(models[0].name(), QStringLiteral("Claude X"));
    EXPECT_EQ(models[0].providerID(), QStringLiteral("anthropic"));
    EXPECT_EQ(models[0].reasoningEfforts(), OmpCatalogue::reasoningEfforts());
    // The model says just that it can reason, so it gets the general list of efforts, marked as
    // not exact.
    EXPECT_FALSE(models[0].reasoningEffortsAreExact());
    EXPECT_EQ(models[1].id(), QStringLiteral("openai/gpt-y"));
    EXPECT_EQ(models[1].name(), QStringLiteral("gpt-y"));
    // "yes" is a string and not a JSON true, so it counts as no reasoning.
    EXPECT_EQ(models[1].reasoningEfforts(), QStringList{QStringLiteral("off")});
    // An object in place of the array gives an empty list, not an error.
    EXPECT_TRUE(OmpCatalogue::availableModels(jsonObject(R"({"models":{}})")).isEmpty());
}

TEST(OmpCatalogueTest, CommandsLoseOneLeadingSlashAndKeepTheFirstOfEachName)
{
    // The names are compared after the slash is gone, so "/compact" and "compact" clash and the
    // first wins. "/" has no name left and is dropped.
    const QList<BackendCommand> commands = OmpCatalogue::availableCommands(jsonObject(R"({"commands":[
        {"name":"/compact","description":"Compact","aliases":["/c","//cc"," ","/"],"input":{"hint":"focus"}},
        {"name":"compact","description":"Second"},
        {"name":"/"},
        {"name":"plain","description":"  ","input":"not an object"},
        {"name":"hinted","input":{"hint":" "}}]})"));
    ASSERT_EQ(commands.size(), 3);
    EXPECT_EQ(commands[0].name, QStringLiteral("compact"));
    EXPECT_EQ(commands[0].summary, QStringLiteral("Compact"));
    EXPECT_EQ(commands[0].hint, QStringLiteral("focus"));
    // "//cc" loses one slash and stays "/cc"; " " and "/" leave nothing to keep.
    EXPECT_EQ(commands[0].aliases, (QStringList{QStringLiteral("c"), QStringLiteral("/cc")}));
    EXPECT_TRUE(commands[0].arguments.isEmpty());
    EXPECT_EQ(commands[1].name, QStringLiteral("plain"));
    // Blank text becomes nullopt, not an empty string.
    EXPECT_EQ(commands[1].summary, std::nullopt);
    EXPECT_EQ(commands[1].hint, std::nullopt);
    EXPECT_EQ(commands[2].hint, std::nullopt);
}

TEST(OmpCatalogueTest, SubcommandsBecomeOneArgumentWithTheirUsage)
{
    const auto command = OmpCatalogue::command(jsonObject(R"({"name":"model","subcommands":[
        {"name":"/set","description":"Pick","usage":"<fast|slow> [name]"},
        {"name":" "},
        {"name":"list"}]})"));
    ASSERT_TRUE(command);
    ASSERT_EQ(command->arguments.size(), 1);
    const BackendCommandArgument &argument = command->arguments.first();
    EXPECT_EQ(argument.name, QStringLiteral("subcommand"));
    EXPECT_EQ(argument.summary, std::nullopt);
    ASSERT_EQ(argument.choices.size(), 2);
    const BackendCommandChoice &set = argument.choices.first();
    // Unlike a command's own name, a subcommand's name keeps its slash.
    EXPECT_EQ(set.name, QStringLiteral("/set"));
    EXPECT_EQ(set.summary, QStringLiteral("Pick"));
    EXPECT_EQ(set.hint, QStringLiteral("<fast|slow> [name]"));
    ASSERT_EQ(set.arguments.size(), 2);
    // The argument's name is the whole text between the brackets; the choices are its parts at
    // each bar.
    EXPECT_EQ(set.arguments[0].name, QStringLiteral("fast|slow"));
    ASSERT_EQ(set.arguments[0].choices.size(), 2);
    EXPECT_EQ(set.arguments[0].choices[1].name, QStringLiteral("slow"));
    EXPECT_EQ(set.arguments[1].name, QStringLiteral("name"));
    EXPECT_TRUE(set.arguments[1].choices.isEmpty());
    EXPECT_TRUE(argument.choices[1].arguments.isEmpty());
}

TEST(OmpCatalogueTest, UsageTokens)
{
    struct Case
    {
        const char *token;
        std::optional<QString> name;
        QStringList choices;
    };
    // A token needs a matching pair of brackets around text that is not blank and holds no other
    // bracket. Choices appear once two or more parts are left after blank ones go, so "<a|>" is an
    // argument without choices.
    const Case cases[] = {
        {"<>", std::nullopt, {}},
        {"[]", std::nullopt, {}},
        {"<a<b>", std::nullopt, {}},
        {"<a]b>", std::nullopt, {}},
        {"word", std::nullopt, {}},
        {"< >", std::nullopt, {}},
        {"<a|>", QStringLiteral("a|"), {}},
        {"[x]", QStringLiteral("x"), {}},
        {"<a | b|\t c>", QStringLiteral("a | b|\t c"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {"<a|| |b>", QStringLiteral("a|| |b"), {QStringLiteral("a"), QStringLiteral("b")}},
        {"<a]", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        const auto argument = OmpCatalogue::usageArgument(QString::fromUtf8(c.token));
        // Must stop the test on a mismatch, as the name is dereferenced further down.
        ASSERT_EQ(argument.has_value(), c.name.has_value()) << c.token;
        if (!argument)
            continue;
        EXPECT_EQ(argument->name, *c.name) << c.token;
        QStringList names;
        for (const BackendCommandChoice &choice : argument->choices)
            names.append(choice.name);
        EXPECT_EQ(names, c.choices) << c.token;
    }
    // Spaces and tabs both separate tokens, and "plain" is skipped for want of brackets.
    EXPECT_EQ(OmpCatalogue::usageArguments(QStringLiteral("  <a>   plain\t[b] ")).size(), 2);
    EXPECT_TRUE(OmpCatalogue::usageArguments(QString()).isEmpty());
}

} // namespace
