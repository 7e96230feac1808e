/*
 * Checks how the item list of a delegation turn is read and changed: which texts count as the
 * same, what the reply is, what gets displayed, and what appends, upserts, replacements and
 * settling leave behind. The comparison form comes first, because the later tests expect texts
 * with equal forms to be treated as repeats. Those tests build a list with short helpers, call a
 * query or a DelegationTurn method, and compare ids or whole items.
 */
#include "DelegationTestSupport.h"
#include "DelegationTurn.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

using namespace nemba::test;
using Kind = DelegationTurnItem::Kind;

// The id passed here is the bare text id. item.id() puts the kind before it, so an activity with
// id e is listed as activity-e.
DelegationTurnItem activity(const QString &id, const QString &text)
{
    return DelegationTurnItem::activity(textItem(id, text));
}
DelegationTurnItem answer(const QString &id, const QString &text)
{
    return DelegationTurnItem::answer(textItem(id, text));
}
DelegationTurnItem reasoning(const QString &id, const QString &text)
{
    return DelegationTurnItem::reasoning(textItem(id, text));
}

// One comparison of these prefixed ids covers which items are left, their kind and their order;
// contents are not looked at.
QStringList ids(const DelegationTurnItems &items)
{
    QStringList result;
    for (const DelegationTurnItem &item : items)
        result.append(item.id());
    return result;
}

// The form is a key for equality, not text to show. It reads inline markup and keeps what the
// markup wraps, straightens curly quotes and drops white space, so "a **bold** word" gives
// aboldword.
TEST(ComparableReplyText, RemovesInlineMarkupAndWhiteSpaceButKeepsBlockSyntax)
{
    struct Case
    {
        const char *input;
        const char *expected;
    };
    // A code span loses its backticks but keeps the asterisks inside, and a link keeps its text
    // without the target. Block marks stay: Title over three dashes gives Title---. Four leading
    // spaces do not make code, so emphasis there is still removed, and the backticks of a fence
    // are read as an inline code span.
    const Case cases[] = {
        {"", ""},
        {"It\u2019s  a\n  \u2018test\u2019", "It'sa'test'"},
        {"a **bold** word", "aboldword"},
        {"_under_ and `code *kept*`", "underandcode*kept*"},
        {"[link text](https://example.com) ![alt](x.png)", "linktextalt"},
        {"&amp; \\*escaped\\*", "&*escaped*"},
        // A line-leading mark is literal text, not a block.
        {"# Heading", "#Heading"},
        {"> quoted", ">quoted"},
        {"- item\n- item", "-item-item"},
        {"1. first", "1.first"},
        {"```\nfenced\n```", "fenced"},
        {"text\n\n    indented *em*", "textindentedem"},
        {"Title\n=====", "Title====="},
        {"Title\n---", "Title---"},
        {"***", "***"},
        {"[ref]: https://example.com", "[ref]:https://example.com"},
        // Degrees right after emphasis or a letter keep their marks apart.
        {"**25\u00B0C**", "**25\u00B0C**"},
        {"about*25\u00B0", "about*25\u00B0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(comparableReplyText(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

// The space goes between a letter or emphasis mark and a number that a degree sign ends. Numbers
// of two and three digits get it, x1234° with four does not.
TEST(ComparableReplyText, DegreeSpacingTreatsLettersOfEveryScript)
{
    struct Case
    {
        const char *input;
        const char *expected;
    };
    const Case cases[] = {
        {"x25\u00B0", "x 25\u00B0"},
        {"\u0436125\u00B0", "\u0436 125\u00B0"}, // Cyrillic
        {"\u6E29\u5EA625\u00B0", "\u6E29\u5EA6 25\u00B0"}, // Han
        {"x1234\u00B0", "x1234\u00B0"},
        {"**25\u00B0", "** 25\u00B0"},
        {"____25\u00B0", "____ 25\u00B0"},
        {"x 25", "x 25"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(turn_items_detail::degreeSpacedText(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
    // The space lets a closing underscore close: without it "_" stands inside a word.
    EXPECT_EQ(comparableReplyText(QStringLiteral("_warm_25\u00B0")), QStringLiteral("warm25\u00B0"));
}

// The bounds decide which forms are made at all: a form outside them would
// leave a repeat in the display list.
TEST(ComparableReplyText, FormLengthsBoundTheForm)
{
    // Holds both bounds against the form that is really built. size() counts UTF-16 units, so an
    // emoji outside the basic plane adds two to the length.
    const auto expectBounded = [](const QString &text) {
        const turn_items_detail::FormLengths lengths = turn_items_detail::comparableFormLengths(text);
        const qsizetype length = comparableReplyText(text).size();
        EXPECT_LE(lengths.least, length) << text.toStdString();
        EXPECT_GE(lengths.most, length) << text.toStdString();
    };
    // Here the source length says little about the form length: link targets and titles drop out,
    // links are left unclosed, line endings differ. Entities cannot be counted as one unit each:
    // in HTML, &ngE; stands for two code points and &Afr; for one that needs a surrogate pair.
    const char *const cases[] = {
        "",
        "plain words and more words",
        "[link text](https://example.com/a_b) and ![alt](x.png \"a title\")",
        "[a](<dest with spaces> 'title\nover\n\nlines') after",
        "[a](<b\\>c> \"t\") and [b](u (paren title)) and [c](d\\)e)",
        "[unclosed](http://x \"title that never ends",
        "[a](\n   dest\n \"t\")",
        "&amp; &ngE; &#128512; &#x1F600; &Afr; &nbsp;&#32;x &notanentity; &",
        "<https://example.com/path> <me@example.com> <span class=\"x\">html</span> <!-- c -->",
        "`code *kept*` ``a ` b`` \\*escaped\\* hard\\\nbreak",
        "**25\u00B0C** about*25\u00B0 x25\u00B0 [a](*12\u00B0)",
        "It\u2019s \u2018quoted\u2019 \U0001F600 emoji \u3000ideographic\u00A0space",
        "line\r\nline\rline\n\n    indented *em* _under_",
    };
    for (const char *c : cases)
        expectBounded(QString::fromUtf8(c));
    // Markup characters, brackets, entities, quotes, spaces, degrees and a
    // pair of surrogates in random orders.
    const char *const pieces[] = {"*", "_", "`", "[", "]", "(", ")", "](", "<", ">", "&", ";", "#", "amp", "x", "1",
                             "\u00B0", "\"", "'", "\\", "!", " ", "\n", "\u00A0", "\U0001F600", "http://a", "\u2019"};
    const auto pieceCount = quint32(std::size(pieces));
    // The seed is fixed, so every run builds the same 3,000 strings and a failure can be repeated.
    quint32 seed = 106;
    for (int round = 0; round < 3'000; ++round) {
        QString text;
        // Unsigned arithmetic wraps modulo 2 to the 32, which this generator relies on; signed
        // overflow would be undefined.
        seed = seed * 1'664'525 + 1'013'904'223;
        // The top five bits give 0 to 31, so a string has 1 to 32 pieces and is never empty.
        const int count = int(seed >> 27) + 1;
        for (int i = 0; i < count; ++i) {
            seed = seed * 1'664'525 + 1'013'904'223;
            // The high half is used because the low bits of such a generator repeat after short
            // periods; the lowest one merely alternates.
            text += QString::fromUtf8(pieces[(seed >> 16) % pieceCount]);
        }
        expectBounded(text);
    }
}

// lastAnswerText looks for an answer anywhere in the list, while turnReplyText also cares about
// what stands after it.
TEST(TurnItems, QueriesOnEmptyAndMixedLists)
{
    EXPECT_TRUE(turnActivityItems({}).isEmpty());
    EXPECT_FALSE(turnReplyText({}).has_value());
    EXPECT_FALSE(lastAnswerText({}).has_value());

    // A blank answer counts as no answer, so the search goes back to the earlier "first" instead
    // of returning white space.
    const DelegationTurnItems blankLater{answer(QStringLiteral("a"), QStringLiteral("first")), answer(QStringLiteral("b"), QStringLiteral("  \n"))};
    EXPECT_EQ(lastAnswerText(blankLater), QStringLiteral("first"));

    // A listed tool after the answer means that the turn went on, so the answer is no longer the
    // reply, though it is still the last answer.
    const DelegationTurnItems visibleTool{answer(QStringLiteral("a"), QStringLiteral("done")), DelegationTurnItem::tool(toolEvent(QStringLiteral("t")))};
    EXPECT_EQ(lastAnswerText(visibleTool), QStringLiteral("done"));
    EXPECT_FALSE(turnReplyText(visibleTool).has_value());
    // A hidden tool does not take the reply away, and the name is recognised here although it has
    // capitals. turnTools still counts the event; visibleTurnTools leaves it out.
    const DelegationTurnItems hiddenTool{answer(QStringLiteral("a"), QStringLiteral("done")),
                                         DelegationTurnItem::tool(toolEvent(QStringLiteral("t"), QStringLiteral("Ask_User")))};
    EXPECT_EQ(turnReplyText(hiddenTool), QStringLiteral("done"));
    EXPECT_TRUE(visibleTurnTools(hiddenTool).isEmpty());
    EXPECT_EQ(turnTools(hiddenTool).size(), 1);

    // Without an answer the trailing streamed text is the reply, unless
    // something followed it or reasoning already said it.
    EXPECT_EQ(turnReplyText({activity(QStringLiteral("a"), QStringLiteral("so far"))}), QStringLiteral("so far"));
    EXPECT_FALSE(turnReplyText({activity(QStringLiteral("a"), QStringLiteral("so far")),
                                DelegationTurnItem::tool(toolEvent(QStringLiteral("t")))})
                     .has_value());
    EXPECT_FALSE(turnReplyText({activity(QStringLiteral("a"), QStringLiteral(" \n"))}).has_value());
    EXPECT_FALSE(turnReplyText({reasoning(QStringLiteral("r"), QStringLiteral("same")), activity(QStringLiteral("a"), QStringLiteral("same"))})
                     .has_value());
    BackendInteraction question;
    question.id = QStringLiteral("q");
    EXPECT_FALSE(turnReplyText({activity(QStringLiteral("a"), QStringLiteral("Which one?")), DelegationTurnItem::interaction(question)})
                     .has_value())
        << "text before a question is narration";
    EXPECT_EQ(turnReplyText({answer(QStringLiteral("a"), QStringLiteral("done")), DelegationTurnItem::interaction(question)}),
              QStringLiteral("done"))
        << "an answer stays the reply";
    EXPECT_EQ(turnReplyText({activity(QStringLiteral("a"), QStringLiteral("so far")),
                             DelegationTurnItem::tool(toolEvent(QStringLiteral("t"), QStringLiteral("attach_file")))}),
              QStringLiteral("so far"))
        << "a hidden tool is not listed";
}

// When two items share a comparison form, an answer is kept over reasoning or activity, and
// reasoning over an activity that follows it.
TEST(TurnItems, DisplayListDropsRepeatsByComparisonForm)
{
    // Case is part of the form: "Done." and "done." differ, so both items stay and the later one,
    // an activity, becomes the reply.
    const DelegationTurnItems caseDiffers{answer(QStringLiteral("a"), QStringLiteral("Done.")), activity(QStringLiteral("b"), QStringLiteral("done."))};
    EXPECT_EQ(turnReplyText(caseDiffers), QStringLiteral("done."));
    const DelegationTurnItems spaceDiffers{answer(QStringLiteral("a"), QStringLiteral("All done.")), activity(QStringLiteral("b"), QStringLiteral("All\n done. "))};
    EXPECT_EQ(ids(turnActivityItems(spaceDiffers)), QStringList{QStringLiteral("answer-a")});
    EXPECT_EQ(turnReplyText(spaceDiffers), QStringLiteral("All done."));
    // The activity comes first here, which shows that the choice goes by kind and not by position.
    const DelegationTurnItems emphasised{activity(QStringLiteral("b"), QStringLiteral("It is *ready*")), answer(QStringLiteral("a"), QStringLiteral("It is ready"))};
    EXPECT_EQ(ids(turnActivityItems(emphasised)), QStringList{QStringLiteral("answer-a")});
    // Traced: activity b repeats reasoning r and goes, reasoning s repeats answer a and goes, and
    // the blank activity e stays because its form is empty.
    const DelegationTurnItems repeatedReasoning{reasoning(QStringLiteral("r"), QStringLiteral("think")), activity(QStringLiteral("b"), QStringLiteral("think")),
                                                reasoning(QStringLiteral("s"), QStringLiteral("final")), answer(QStringLiteral("a"), QStringLiteral("final")),
                                                activity(QStringLiteral("e"), QStringLiteral(" "))};
    EXPECT_EQ(ids(turnActivityItems(repeatedReasoning)),
              (QStringList{QStringLiteral("reasoning-r"), QStringLiteral("answer-a"), QStringLiteral("activity-e")}))
        << "an empty comparison form is never a repeat";
    const DelegationTurnItems reasoningOnly{reasoning(QStringLiteral("r"), QStringLiteral("think")), reasoning(QStringLiteral("s"), QStringLiteral("*final*")),
                                            answer(QStringLiteral("a"), QStringLiteral("final"))};
    EXPECT_EQ(ids(turnActivityItems(reasoningOnly)), (QStringList{QStringLiteral("reasoning-r"), QStringLiteral("answer-a")}))
        << "reasoning is compared with the answer without any activity";
}

TEST(TurnItems, AppendingActivityAndReasoning)
{
    DelegationTurn turn = turnWith(QStringLiteral("t"), {DelegationTurnItem::tool(toolEvent(QStringLiteral("x")))});
    turn.appendActivity(QStringLiteral("D1"));
    // The id is made by appendActivity; it is read back so that the whole item can be compared
    // below.
    const QString id = turn.items.at(1).text()->id;
    turn.appendActivity(QStringLiteral("D2"));
    // An empty piece adds nothing, but the single space after it is kept, since a stream may split
    // between words: the text ends as "D1D2 ".
    turn.appendActivity(QString());
    turn.appendActivity(QStringLiteral(" "));
    ASSERT_EQ(turn.items.size(), 2);
    EXPECT_EQ(turn.items.at(1), activity(id, QStringLiteral("D1D2 ")));

    // Reasoning is not joined: equal texts make two items and the empty call makes none, so the
    // count goes from two to four.
    turn.appendReasoning(QStringLiteral("r"));
    turn.appendReasoning(QStringLiteral("r"));
    turn.appendReasoning(QString());
    ASSERT_EQ(turn.items.size(), 4);
    EXPECT_NE(turn.items.at(2).id(), turn.items.at(3).id());
}

// There are four outcomes: blank text is ignored, streamed text with the same form is turned into
// the answer, an existing answer is updated and moved to the end, and otherwise a new answer is
// appended.
TEST(TurnItems, SetAnswerText)
{
    DelegationTurn turn = turnWith(QStringLiteral("t"), {activity(QStringLiteral("X"), QStringLiteral("The answer"))});
    turn.setAnswerText(QStringLiteral("  \n"));
    EXPECT_EQ(turn.items, DelegationTurnItems{activity(QStringLiteral("X"), QStringLiteral("The answer"))});
    // Both texts have the form Theanswer, so activity X changes kind but keeps its id and wording;
    // the double space and line break of the argument are not taken over.
    turn.setAnswerText(QStringLiteral("The  answer\n"));
    EXPECT_EQ(turn.items, DelegationTurnItems{answer(QStringLiteral("X"), QStringLiteral("The answer"))})
        << "streamed text becomes the answer with its own text";

    DelegationTurn same = turnWith(QStringLiteral("t"), {activity(QStringLiteral("X"), QStringLiteral("It is *ready*"))});
    same.setAnswerText(QStringLiteral("It is *ready*"));
    EXPECT_EQ(same.items, DelegationTurnItems{answer(QStringLiteral("X"), QStringLiteral("It is *ready*"))});

    // Answer A stood before the tool. It moves behind it under the same id, so no second answer
    // appears.
    DelegationTurn moved = turnWith(QStringLiteral("t"), {answer(QStringLiteral("A"), QStringLiteral("old")), DelegationTurnItem::tool(toolEvent(QStringLiteral("x")))});
    moved.setAnswerText(QStringLiteral("new"));
    EXPECT_EQ(ids(moved.items), (QStringList{QStringLiteral("tool-x"), QStringLiteral("answer-A")}));
    EXPECT_EQ(moved.items.at(1).text()->content, QStringLiteral("new"));

    DelegationTurn fresh = turnWith(QStringLiteral("t"), {activity(QStringLiteral("X"), QStringLiteral("other"))});
    fresh.setAnswerText(QStringLiteral("answer"));
    ASSERT_EQ(fresh.items.size(), 2);
    EXPECT_EQ(fresh.items.at(1).kind(), Kind::answer);
}

TEST(TurnItems, UpsertsMergeIntoTheFirstMatch)
{
    // Two tools share the id T, at index 1 and 4, so the test can tell which one an update
    // reaches.
    DelegationTurn turn = turnWith(QStringLiteral("t"), {activity(QStringLiteral("a"), QStringLiteral("x")), DelegationTurnItem::tool(toolEvent(QStringLiteral("T"))),
                                                         activity(QStringLiteral("b"), QStringLiteral("y")), activity(QStringLiteral("c"), QStringLiteral("z")),
                                                         DelegationTurnItem::tool(toolEvent(QStringLiteral("T")))});
    // The update carries no preview. That leaves the stored "preview T" alone while the output is
    // filled in.
    BackendToolEvent update(QStringLiteral("T"), QString(), QString(), QString(), QStringLiteral("result"), BackendToolStatus::failed);
    turn.upsertTool(update);
    EXPECT_EQ(turn.items.at(1).toolEvent()->output, QStringLiteral("result"));
    EXPECT_EQ(turn.items.at(1).toolEvent()->preview, QStringLiteral("preview T"));
    EXPECT_EQ(turn.items.at(4).toolEvent()->output, QString());

    BackendInteraction question;
    question.id = QStringLiteral("Q");
    // The first call adds the interaction and the second, with the same id, updates it: the count
    // stays at one, and the empty pending list shows that the new status was taken.
    turn.upsertInteraction(question);
    question.status = BackendInteractionStatus::resolved;
    turn.upsertInteraction(question);
    EXPECT_EQ(turnInteractions(turn.items).size(), 1);
    EXPECT_TRUE(pendingInteractions(turn.items).isEmpty());
}

TEST(TurnItems, ReplaceToolsFillsSlotsByPosition)
{
    // Tools and reasoning both serve as slots for the replacement, here index 1 and 2; the
    // activity and the answer hold their places.
    const DelegationTurn base = turnWith(QStringLiteral("t"), {activity(QStringLiteral("a"), QStringLiteral("x")), DelegationTurnItem::tool(toolEvent(QStringLiteral("old"))),
                                                               reasoning(QStringLiteral("r"), QStringLiteral("y")), answer(QStringLiteral("n"), QStringLiteral("z"))});
    DelegationTurn three = base;
    // Three events for two slots: x and y fill them in order and z goes right after the last one,
    // still before the answer.
    three.replaceTools({toolEvent(QStringLiteral("x")), toolEvent(QStringLiteral("y")), toolEvent(QStringLiteral("z"))});
    EXPECT_EQ(ids(three.items), (QStringList{QStringLiteral("activity-a"), QStringLiteral("tool-x"), QStringLiteral("tool-y"),
                                             QStringLiteral("tool-z"), QStringLiteral("answer-n")}));
    // One event for two slots: x takes the first and the spare one is removed, so the old
    // reasoning goes as well.
    DelegationTurn one = base;
    one.replaceTools({toolEvent(QStringLiteral("x"))});
    EXPECT_EQ(ids(one.items), (QStringList{QStringLiteral("activity-a"), QStringLiteral("tool-x"), QStringLiteral("answer-n")}));

    // Events named thinkingName become reasoning items. The blank one yields nothing; the other
    // has only white space in its third argument, so its text comes from the fourth, and its id T
    // gains a suffix.
    BackendToolEvent blank(QStringLiteral("B"), QString(BackendToolEvent::thinkingName), QString(), QString(), QString(), BackendToolStatus::complete);
    BackendToolEvent thought(QStringLiteral("T"), QString(BackendToolEvent::thinkingName), QStringLiteral("   "), QStringLiteral("D"), QString(),
                             BackendToolStatus::complete);
    EXPECT_EQ(turnItemsFromTools({blank, thought}), DelegationTurnItems{reasoning(QStringLiteral("T-1"), QStringLiteral("D"))});
}

TEST(TurnItems, SettlingToolsAndInteractions)
{
    const BackendSubagent running(QStringLiteral("s1"), QStringLiteral("task"), QString(), QString(), BackendSubagent::Status::running, 0);
    const BackendSubagent done(QStringLiteral("s2"), QStringLiteral("task"), QString(), QString(), BackendSubagent::Status::completed, 1);
    // The failed tool also holds a running subagent, to show that subagents are settled even when
    // their tool has already ended.
    DelegationTurn turn = turnWith(QStringLiteral("t"), {DelegationTurnItem::tool(toolEvent(QStringLiteral("w"), QStringLiteral("task"), BackendToolStatus::working, {running, done})),
                                                         DelegationTurnItem::tool(toolEvent(QStringLiteral("f"), QStringLiteral("task"), BackendToolStatus::failed, {running}))});
    DelegationTurn cancelled = turn;
    // The working tool becomes complete, not cancelled; the turn's outcome is carried by its
    // running subagent instead. What had already ended keeps its status.
    cancelled.settleOpenTools(DelegationTurnStatus::cancelled());
    EXPECT_EQ(cancelled.items.at(0).toolEvent()->status, BackendToolStatus::complete);
    EXPECT_EQ(cancelled.items.at(0).toolEvent()->subagents.at(0).status, BackendSubagent::Status::cancelled);
    EXPECT_EQ(cancelled.items.at(0).toolEvent()->subagents.at(1).status, BackendSubagent::Status::completed);
    EXPECT_EQ(cancelled.items.at(1).toolEvent()->status, BackendToolStatus::failed);
    EXPECT_EQ(cancelled.items.at(1).toolEvent()->subagents.at(0).status, BackendSubagent::Status::cancelled);
    DelegationTurn failed = turn;
    failed.settleOpenTools(DelegationTurnStatus::failed({}));
    EXPECT_EQ(failed.items.at(0).toolEvent()->subagents.at(0).status, BackendSubagent::Status::failed);
    // With a running status the open subagent is settled as completed instead of being left open.
    DelegationTurn running2 = turn;
    running2.settleOpenTools(DelegationTurnStatus::running());
    EXPECT_EQ(running2.items.at(0).toolEvent()->subagents.at(0).status, BackendSubagent::Status::completed);

    BackendInteraction question;
    question.id = QStringLiteral("Q");
    // The copy needs its own id; with the same one the second upsert would update the question
    // instead of adding an item.
    BackendInteraction answered = question;
    answered.id = QStringLiteral("R");
    answered.status = BackendInteractionStatus::resolved;
    turn.upsertInteraction(question);
    turn.upsertInteraction(answered);
    ASSERT_TRUE(turn.pendingInteraction().has_value());
    // The pending item takes the status and the time. The resolved one is compared whole, so even
    // a changed date would fail.
    turn.settlePendingInteractions(BackendInteractionStatus::cancelled, at(9));
    EXPECT_FALSE(turn.pendingInteraction().has_value());
    EXPECT_EQ(turnInteractions(turn.items).at(0).updatedAt, at(9));
    EXPECT_EQ(turnInteractions(turn.items).at(1), answered);
}

} // namespace
} // namespace nemba
