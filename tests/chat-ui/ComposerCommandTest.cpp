/*
 * These tests pin down which completion query a caret position produces, how candidates are
 * ordered, and where a token ends. Small builder functions make a shared command table, and every
 * query runs against it. A report carries a key, which identifies the query, and the text range a
 * chosen completion would replace.
 */
#include "ComposerCommand.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

// The argument list is empty by default, which makes a choice that ends the command; passing
// arguments makes it open a further level.
BackendCommandChoice choice(const char *name, QList<BackendCommandArgument> arguments = {})
{
    return BackendCommandChoice{QString::fromUtf8(name), std::nullopt, std::nullopt, std::move(arguments)};
}

// An empty choice list stands for free text, for which no completions can be offered.
BackendCommandArgument argument(QList<BackendCommandChoice> choices)
{
    return BackendCommandArgument{QStringLiteral("value"), std::nullopt, std::move(choices)};
}

BackendCommand command(const char *name, QStringList aliases, QList<BackendCommandArgument> arguments)
{
    return BackendCommand{QString::fromUtf8(name), std::nullopt, std::nullopt, std::move(aliases), std::move(arguments)};
}

// «model» (alias «m») with fast/slow; «mode» whose «plan» opens a depth argument;
// «cmd» with one free argument; «m2» whose name is «model»'s... alias collision below.
const QList<BackendCommand> commands = {
    command("model", {QStringLiteral("m")}, {argument({choice("fast"), choice("slow")})}),
    command("mode", {}, {argument({choice("plan", {argument({choice("deep"), choice("shallow")})}), choice("act")})}),
    command("cmd", {}, {argument({})}),
    command("m", {}, {argument({choice("never")})}),
};

// Puts the caret after the last character, the position it has while someone types at the end.
std::optional<ComposerCommand::Report> reportAtEnd(const QString &text, qsizetype start = 0)
{
    return ComposerCommand::report(text, text.size(), commands, start);
}

TEST(ComposerCommandTest, ReportsAtTheCaret)
{
    // The start field is where the command may begin: with «@Ada /model» and start 5, the slash at
    // index 5 counts as leading. With start 0, a slash after a space does not.
    struct Case {
        QString text;
        qsizetype caret;
        qsizetype start;
        // "" for none; else the report's key and range.
        QString key;
        TextRange range;
    };
    // This control character joins the choice names inside an argument key, so the key changes
    // when the offered choices do.
    const QString us = QStringLiteral("\x1f");
    // The query stops at the caret but the range covers the whole token. In «/model fa tail» with
    // the caret at 8 the query is «f» and the range is 7 to 9, so a commit replaces «fa» and
    // leaves «tail». An alias gives the same key as the full name: «/m sl» reports «model». The
    // number in an argument key is its depth, so «/mode plan » asks at 1.
    const Case cases[] = {
        {QString(), 0, 0, QString(), {}},
        {QStringLiteral("hello"), 5, 0, QString(), {}},
        {QStringLiteral(" /model"), 7, 0, QString(), {}},
        {QStringLiteral("@Ada /model"), 11, 5, QStringLiteral("name:model"), {5, 11}},
        {QStringLiteral("/"), 1, 0, QStringLiteral("name:"), {0, 1}},
        {QStringLiteral("/model"), 0, 0, QString(), {}},
        {QStringLiteral("/model"), 3, 0, QStringLiteral("name:mo"), {0, 6}},
        {QStringLiteral("/model "), 7, 0, QStringLiteral("argument:model:0:fast") + us + QStringLiteral("slow:"), {7, 7}},
        {QStringLiteral("/m sl"), 5, 0, QStringLiteral("argument:model:0:fast") + us + QStringLiteral("slow:sl"), {3, 5}},
        {QStringLiteral("/model\nfa"), 9, 0, QString(), {}},
        {QStringLiteral("/MODEL Fa"), 9, 0, QStringLiteral("argument:model:0:fast") + us + QStringLiteral("slow:Fa"), {7, 9}},
        {QStringLiteral("/model slow "), 12, 0, QString(), {}},
        {QStringLiteral("/nosuch x"), 9, 0, QString(), {}},
        {QStringLiteral("/cmd a"), 6, 0, QString(), {}},
        {QStringLiteral("/cmd a b"), 8, 0, QString(), {}},
        {QStringLiteral("/mode plan "), 11, 0, QStringLiteral("argument:mode:1:deep") + us + QStringLiteral("shallow:"), {11, 11}},
        {QStringLiteral("/mode act "), 10, 0, QString(), {}},
        {QStringLiteral("/model fa tail"), 8, 0, QStringLiteral("argument:model:0:fast") + us + QStringLiteral("slow:f"), {7, 9}},
        // The caret inside a character (between "e" and its accent) asks nothing.
        {QStringLiteral("/mode\u0301l"), 5, 0, QString(), {}},
        {QStringLiteral("/\u0301model"), 7, 0, QString(), {}},
    };
    for (const Case &c : cases) {
        const auto report = ComposerCommand::report(c.text, c.caret, commands, c.start);
        // Names the input text in any failure, since all cases share the same assertions.
        SCOPED_TRACE(c.text.toStdString());
        if (c.key.isEmpty()) {
            // The streamed key is evaluated only when the expectation fails, which is when a
            // report exists to read it from.
            EXPECT_FALSE(report.has_value()) << report->key().toStdString();
            continue;
        }
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->key(), c.key);
        EXPECT_EQ(report->range(), c.range);
    }
}

TEST(ComposerCommandTest, AnAliasEqualToALaterNameResolvesToTheFirstCommand)
{
    // «m» is both the alias of «model» and the name of the last command. Table order decides, so
    // the earlier entry wins.
    const auto report = reportAtEnd(QStringLiteral("/m "));
    ASSERT_TRUE(report);
    EXPECT_EQ(std::get<ComposerCommand::ArgumentQuery>(report->query).command.name, QStringLiteral("model"));
}

TEST(ComposerCommandTest, CandidatesBeginningComeBeforeCandidatesContaining)
{
    auto names = [](const QList<BackendCommand> &list) {
        QStringList out;
        for (const auto &c : list)
            out.append(c.name);
        return out;
    };
    EXPECT_EQ(names(ComposerCommand::matchingCommands(QString(), commands)),
              (QStringList{"model", "mode", "cmd", "m"}));
    // The query is trimmed and compared without regard to case. «model», «mode» and «m» begin with
    // it and keep their table order; «cmd» only contains it and goes last. An exact match gets no
    // precedence.
    EXPECT_EQ(names(ComposerCommand::matchingCommands(QStringLiteral(" \tM "), commands)),
              (QStringList{"model", "mode", "m", "cmd"}));
    EXPECT_EQ(names(ComposerCommand::matchingCommands(QStringLiteral("de"), commands)), (QStringList{"model", "mode"}));
    EXPECT_TRUE(ComposerCommand::matchingCommands(QStringLiteral("zz"), commands).isEmpty());

    const QList<BackendCommandChoice> choices = {choice("fast"), choice("slow")};
    auto choiceNames = [](const QList<BackendCommandChoice> &list) {
        QStringList out;
        for (const auto &c : list)
            out.append(c.name);
        return out;
    };
    // «fast» stays in the list because it contains an «s», but falls behind «slow», which begins
    // with one.
    EXPECT_EQ(choiceNames(ComposerCommand::matchingChoices(QStringLiteral("s"), choices)), (QStringList{"slow", "fast"}));
    EXPECT_EQ(choiceNames(ComposerCommand::matchingChoices(QStringLiteral("SL"), choices)), (QStringList{"slow"}));
}

TEST(ComposerCommandTest, TokenEndStopsAtTheFirstWhiteSpace)
{
    EXPECT_EQ(ComposerCommand::tokenEnd(QStringLiteral("/model fast"), 2), 6);
    // A no-break space ends a token too, and a position already on white space is returned
    // unchanged.
    EXPECT_EQ(ComposerCommand::tokenEnd(QStringLiteral("/model\u00a0x"), 6), 6);
    EXPECT_EQ(ComposerCommand::tokenEnd(QStringLiteral("/model"), 2), 6);
    // A position past the end is clamped to the text's length, 6.
    EXPECT_EQ(ComposerCommand::tokenEnd(QStringLiteral("/model"), 9), 6);
}

} // namespace
} // namespace nemba
