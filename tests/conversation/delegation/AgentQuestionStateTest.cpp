// A question form's answers and the loading of answers the bot recorded.

#include "AgentQuestionState.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {

// By default the question takes a single answer and offers no free text, so a test row names just
// the flags it changes.
BackendQuestion formQuestion(const QString &id, QList<BackendQuestionChoice> choices, bool allowsMultiple = false,
                         bool allowsOther = false)
{
    BackendQuestion question;
    question.id = id;
    question.text = QStringLiteral("Which?");
    question.choices = std::move(choices);
    question.allowsMultiple = allowsMultiple;
    question.allowsOther = allowsOther;
    return question;
}

// Ids are lower case and labels upper case, so a test fails if one is used in place of the other:
// selections hold ids, answers hold labels.
const QList<BackendQuestionChoice> kChoicesAB = {{QStringLiteral("a"), QStringLiteral("A"), std::nullopt},
                                                 {QStringLiteral("b"), QStringLiteral("B"), std::nullopt}};

QSet<QString> agentQuestionStateIds(std::initializer_list<const char *> list)
{
    QSet<QString> result;
    for (const char *id : list)
        result.insert(QString::fromLatin1(id));
    return result;
}

} // namespace

// Covers how a form turns selected ids and a typed draft into the list of answers to send.
TEST(AgentQuestionFormTest, AnswersFollowChoiceOrderAndFreeTextRules)
{
    struct Row
    {
        const char *name;
        BackendQuestion question;
        QSet<QString> selected;
        QString draft;
        QStringList answers;
        bool freeText;
    };
    // Selected ids come as an unordered set, so the answers follow the order of the choices: {b,
    // a, unknown} gives A, B, and the id that matches no choice is dropped. The draft counts when
    // other answers are allowed or when there are no choices, and then only if text is left after
    // trimming. With a single answer that text replaces the selected label; with multiple answers
    // it comes after the labels.
    const QList<Row> rows = {
        {"labels in choice order", formQuestion(QStringLiteral("q"), kChoicesAB), agentQuestionStateIds({"b", "a", "unknown"}), QString(),
         {QStringLiteral("A"), QStringLiteral("B")}, false},
        {"draft ignored without other answers", formQuestion(QStringLiteral("q"), kChoicesAB), agentQuestionStateIds({"a"}),
         QStringLiteral("typed"), {QStringLiteral("A")}, false},
        {"single answer: the trimmed text alone", formQuestion(QStringLiteral("q"), kChoicesAB, false, true), agentQuestionStateIds({"a"}),
         QStringLiteral("  word \n"), {QStringLiteral("word")}, true},
        {"multiple answers: labels then text", formQuestion(QStringLiteral("q"), kChoicesAB, true, true), agentQuestionStateIds({"b", "a"}),
         QStringLiteral("  word "), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("word")}, true},
        {"no choices, blank draft", formQuestion(QStringLiteral("q"), {}), {}, QStringLiteral("   "), {}, false},
        {"no choices, text", formQuestion(QStringLiteral("q"), {}), {}, QStringLiteral(" yes "), {QStringLiteral("yes")},
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const AgentQuestionForm form{row.question, row.selected, row.draft};
        // The flag tells whether the draft is really used, not whether something was typed: the
        // row with the draft "typed" expects false, as its question allows no other answers.
        EXPECT_EQ(form.hasFreeTextAnswer(), row.freeText);
        EXPECT_EQ(form.answers(), row.answers);
    }
}

TEST(AgentQuestionStateTest, FormsReadTheStateAndStartEmpty)
{
    AgentQuestionState state;
    EXPECT_TRUE(state.selections().isEmpty());
    EXPECT_FALSE(state.isSending());
    EXPECT_EQ(state.error(), std::nullopt);
    EXPECT_EQ(state.questionIndex(), 0);

    const BackendQuestion asked = formQuestion(QStringLiteral("q"), kChoicesAB);
    // A question the state has never seen gives an empty form, so callers need not register
    // questions first.
    EXPECT_EQ(state.form(asked), (AgentQuestionForm{asked, {}, QString()}));
    state.setSelection(QStringLiteral("q"), agentQuestionStateIds({"b"}));
    state.setDraft(QStringLiteral("q"), QStringLiteral("text"));
    EXPECT_EQ(state.form(asked), (AgentQuestionForm{asked, agentQuestionStateIds({"b"}), QStringLiteral("text")}));
}

// Recorded answers are plain strings, so restore has to work out which were choices and which were
// typed. Only an exact label match selects a choice.
TEST(AgentQuestionStateTest, RestoreSelectsExactLabelsKeepsTheFirstOtherValueAndMarksBlankAnswersSkipped)
{
    const QString sentence = QStringLiteral("Something else entirely");
    struct Row
    {
        const char *name;
        QStringList values;
        QSet<QString> selection;
        QString draft;
        bool skipped;
    };
    // The first value that is neither a label nor blank becomes the draft, with its spaces kept: "
    // B" is not trimmed into the label B, and "a" is not taken for A. Of "one " and "two" only
    // "one " survives. A list that is empty or holds just blanks marks the question as skipped.
    const QList<Row> rows = {
        {"label and sentence", {QStringLiteral("B"), sentence}, agentQuestionStateIds({"b"}), sentence, false},
        {"padded label is text", {QStringLiteral(" B")}, {}, QStringLiteral(" B"), false},
        {"label case differs", {QStringLiteral("a")}, {}, QStringLiteral("a"), false},
        {"several labels", {QStringLiteral("B"), QStringLiteral("A")}, agentQuestionStateIds({"a", "b"}), QString(), false},
        {"first unmatched value wins", {QStringLiteral("one "), QStringLiteral("two")}, {}, QStringLiteral("one "), false},
        {"empty list", {}, {}, QString(), true},
        {"blank values", {QStringLiteral(" "), QStringLiteral("\n")}, {}, QString(), true},
    };
    const BackendQuestion single = formQuestion(QStringLiteral("q"), kChoicesAB);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AgentQuestionState state;
        // The state starts with an old selection and an old draft, so a row that expects them
        // empty proves that restore clears them.
        state.setSelection(QStringLiteral("q"), agentQuestionStateIds({"a"}));
        state.setDraft(QStringLiteral("q"), QStringLiteral("old"));
        // The skipped mark starts as the opposite of what the row expects, so restore has to set
        // it in some rows and remove it in others.
        state.setSkippedQuestionIDs(row.skipped ? QSet<QString>{} : agentQuestionStateIds({"q"}));
        state.restore({single}, {{QStringLiteral("q"), row.values}});
        EXPECT_EQ(state.selections().value(QStringLiteral("q")), row.selection);
        // value() also gives an empty set for a missing key, so this checks separately that
        // restore leaves an entry for the question, even an empty one.
        EXPECT_TRUE(state.selections().contains(QStringLiteral("q")));
        EXPECT_EQ(state.drafts().value(QStringLiteral("q")), row.draft);
        EXPECT_EQ(state.skippedQuestionIDs().contains(QStringLiteral("q")), row.skipped);
    }
}

// Restoring touches just the questions that are both listed and answered. Everything else the user
// has done in the form must survive it.
TEST(AgentQuestionStateTest, RestoreLeavesQuestionsWithoutAnswersAndTheFormPositionAlone)
{
    AgentQuestionState state;
    const BackendQuestion first = formQuestion(QStringLiteral("q1"), kChoicesAB);
    const BackendQuestion second = formQuestion(QStringLiteral("q2"), kChoicesAB);
    state.setSelection(QStringLiteral("q2"), agentQuestionStateIds({"a"}));
    state.setDraft(QStringLiteral("q2"), QStringLiteral("kept"));
    state.setSkippedQuestionIDs(agentQuestionStateIds({"q2"}));
    // Position, sending flag and error belong to the form as a whole; they get values other than
    // their defaults so that a reset would show.
    state.setQuestionIndex(1);
    state.setSending(true);
    state.setError(QStringLiteral("Failed."));

    int selectionChanges = 0;
    QObject::connect(&state, &AgentQuestionState::selectionsChanged, [&] { ++selectionChanges; });
    // Without recorded answers there is nothing to change, so listeners must not be notified.
    state.restore({first, second}, {});
    EXPECT_EQ(selectionChanges, 0);

    // Answers for an unlisted question are ignored too.
    state.restore({first, second}, {{QStringLiteral("q1"), {QStringLiteral("A")}},
                                    {QStringLiteral("other"), {QStringLiteral("B")}}});
    // The one change comes from q1, where the label A selects the choice a.
    EXPECT_EQ(selectionChanges, 1);
    EXPECT_EQ(state.selection(QStringLiteral("q1")), agentQuestionStateIds({"a"}));
    // q2 had no recorded answer, so its selection, draft and skipped mark are those set before the
    // restore.
    EXPECT_EQ(state.selection(QStringLiteral("q2")), agentQuestionStateIds({"a"}));
    EXPECT_EQ(state.draft(QStringLiteral("q2")), QStringLiteral("kept"));
    EXPECT_EQ(state.skippedQuestionIDs(), agentQuestionStateIds({"q2"}));
    EXPECT_FALSE(state.selections().contains(QStringLiteral("other")));
    EXPECT_EQ(state.questionIndex(), 1);
    EXPECT_TRUE(state.isSending());
    EXPECT_EQ(state.error(), QStringLiteral("Failed."));
}
