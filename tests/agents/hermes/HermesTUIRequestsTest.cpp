/*
 * Tests the code that interprets gateway payloads directly, with literal JSON and no gateway or
 * event loop. One part feeds events to a HermesTUIBackgroundTurn and checks which message.complete
 * really ends a turn that handed work to the background. The others turn clarify and approval
 * payloads into interactions, with most rows given to blank, duplicate or wrongly typed fields.
 * The background turn keeps a count between events, so the order of its calls matters; the two
 * payload readers are called afresh for each input.
 */
#include "HermesTUIApprovals.h"
#include "HermesTUIBackgroundTurn.h"
#include "HermesTUIClarify.h"
#include "QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace nemba;

namespace {

// A fixed time, so that createdAt can be compared exactly.
const QDateTime hermesTUIRequestsCreated = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Text that is malformed or not an object yields an empty object, so a slip in a literal shows up
// as missing fields and not as a parse error.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// The session id stays empty because these tests look only at type and payload. The text is copied
// into the event, which dispatch() relies on: it passes a pointer into a temporary.
HermesTUIEvent hermesTUIRequestsEvent(const char *type, const char *payload)
{
    return {QString::fromUtf8(type), QString(), payload};
}

using Observation = HermesTUIBackgroundTurn::Observation;

} // namespace

// The first completion after a dispatch only acknowledges it, and one more is due for each unit of
// work. Three units therefore take four completions: acknowledged, awaiting, awaiting, finished.
TEST(HermesTUIBackgroundTurnTest, countsTheResultTurnsOfDispatches)
{
    // The result is inserted without quotes, so a case can pass an object or, with its own quotes,
    // a string.
    const auto dispatch = [](const char *id, const char *result, const char *name = "delegate_task") {
        return hermesTUIRequestsEvent("tool.complete",
                     QStringLiteral(R"({"name":"%1","tool_id":"%2","result":%3})").arg(name, id, result).toUtf8().constData());
    };
    const HermesTUIEvent complete = hermesTUIRequestsEvent("message.complete", "{}");
    struct Case
    {
        const char *name;
        QList<HermesTUIEvent> before;
        QList<Observation> completions;
    };
    // Empty or non-array "units" count as one. In the row with a repeated tool, t1 counts once and
    // t2 adds one, so two results follow the acknowledgement. The last row lists near misses that
    // count for nothing: another status, a name in different case, another tool, an object wrapped
    // in a string and a blank tool id.
    const QList<Case> cases{
        {"no dispatch", {}, {Observation::finished}},
        {"one dispatch", {dispatch("t1", R"({"status":"dispatched"})")}, {Observation::dispatchAcknowledged, Observation::finished}},
        {"three units",
         {dispatch("t1", R"({"status":"dispatched","units":[1,2,3]})")},
         {Observation::dispatchAcknowledged, Observation::awaitingResults, Observation::awaitingResults, Observation::finished}},
        {"background mode, empty units",
         {dispatch("t1", R"({"mode":"background","units":[]})")},
         {Observation::dispatchAcknowledged, Observation::finished}},
        {"same tool twice, another tool",
         {dispatch("t1", R"({"status":"dispatched"})"), dispatch("t1", R"({"status":"dispatched"})"),
          dispatch("t2", R"({"status":"dispatched","units":"x"})")},
         {Observation::dispatchAcknowledged, Observation::awaitingResults, Observation::finished}},
        {"not dispatches",
         {dispatch("t1", R"({"status":"done"})"), dispatch("t2", R"({"status":"dispatched"})", "Delegate_Task"),
          dispatch("t3", R"({"status":"dispatched"})", "task"), dispatch("t4", R"("{\"status\":\"dispatched\"}")"),
          dispatch(" ", R"({"status":"dispatched"})")},
         {Observation::finished}},
    };
    for (const Case &c : cases) {
        HermesTUIBackgroundTurn turn;
        for (const HermesTUIEvent &e : c.before)
            EXPECT_EQ(turn.observe(e), Observation::notCompletion) << c.name;
        QList<Observation> seen;
        for (qsizetype i = 0; i < c.completions.size(); ++i)
            seen.append(turn.observe(complete));
        EXPECT_EQ(seen, c.completions) << c.name;
    }

    // A dispatch while results are awaited keeps the turn going.
    HermesTUIBackgroundTurn turn;
    (void)turn.observe(dispatch("t1", R"({"status":"dispatched","units":[1,2]})"));
    // Two units are due. The acknowledgement uses up none and the next completion leaves one; t2
    // then raises that to two, so another completion still reports awaitingResults and the one
    // after it finishes. The second dispatch gets no acknowledgement of its own.
    EXPECT_EQ(turn.observe(complete), Observation::dispatchAcknowledged);
    EXPECT_EQ(turn.observe(complete), Observation::awaitingResults);
    (void)turn.observe(dispatch("t2", R"({"status":"dispatched"})"));
    EXPECT_EQ(turn.observe(complete), Observation::awaitingResults);
    EXPECT_EQ(turn.observe(complete), Observation::finished);
}

TEST(HermesTUIClarifyTest, readsSingleAndBatchQuestions)
{
    // Without a usable request_id (missing, blank or a number) there is no request at all, since
    // nothing could be answered under it.
    EXPECT_FALSE(HermesTUIClarify::request(json(R"({"question":"Q?"})"), std::nullopt, hermesTUIRequestsCreated));
    EXPECT_FALSE(HermesTUIClarify::request(json(R"({"request_id":" ","question":"Q?"})"), std::nullopt, hermesTUIRequestsCreated));
    EXPECT_FALSE(HermesTUIClarify::request(json(R"({"request_id":5,"question":"Q?"})"), std::nullopt, hermesTUIRequestsCreated));

    // Blank choices are dropped, a description stands in for a missing label, and choices without
    // an id get one built from the question's id. The single question is always named "q0", so the
    // locked answer for "other" matches nothing and is left out.
    const auto single = HermesTUIClarify::request(
        json(R"({"request_id":"r1","question":"Pick","multi_select":true,
                 "choices":["  ","Yes",{"description":"Only described"},{"label":" "},{"id":"n","label":"No","description":"Nope"}],
                 "answers":{"q0":"[\"Yes\",\"No\"]","other":"x"}})"),
        QStringLiteral("turn-1"), hermesTUIRequestsCreated);
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->isBatch);
    EXPECT_EQ(single->interaction.id, "r1");
    EXPECT_EQ(single->interaction.sourceTurnID, QStringLiteral("turn-1"));
    EXPECT_EQ(single->interaction.createdAt, hermesTUIRequestsCreated);
    EXPECT_EQ(single->interaction.status, BackendInteractionStatus::pending);
    const BackendQuestionInteraction *questions = single->interaction.kind.asQuestion();
    ASSERT_TRUE(questions);
    ASSERT_EQ(questions->questions().size(), 1);
    const BackendQuestion &question = questions->questions()[0];
    EXPECT_EQ(question.id, "q0");
    EXPECT_TRUE(question.allowsMultiple);
    EXPECT_TRUE(question.allowsOther);
    EXPECT_EQ(question.choices, (QList<BackendQuestionChoice>{{"q0-choice-1", "Yes", std::nullopt},
                                                              {"q0-choice-2", "Only described", std::nullopt},
                                                              {"n", "No", QStringLiteral("Nope")}}));
    EXPECT_EQ(questions->lockedAnswers(), (BackendQuestionAnswers{{"q0", {"Yes", "No"}}}));

    // The locked text for "a" stays exactly as written, brackets included, unlike the multi-select
    // question above, where it was read as a list. The number given for "b" is not text and is
    // ignored.
    const auto batch = HermesTUIClarify::request(
        json(R"({"request_id":"r2","questions":[{"qid":"a","question":"A?"},{"qid":"b","question":"B?"}],
                 "answers":{"a":"[\"x\"]","b":3}})"),
        std::nullopt, hermesTUIRequestsCreated);
    ASSERT_TRUE(batch && batch->interaction.kind.asQuestion());
    EXPECT_TRUE(batch->isBatch);
    EXPECT_EQ(batch->interaction.kind.asQuestion()->questions().size(), 2);
    EXPECT_EQ(batch->interaction.kind.asQuestion()->lockedAnswers(), (BackendQuestionAnswers{{"a", {"[\"x\"]"}}}));

    // An array makes a batch, even an empty one, but [1] holds no question object and falls back
    // to the single question. One entry with a blank or repeated qid, or with blank text, makes
    // the whole batch unusable. A blank qid does no harm to a single question.
    const struct
    {
        const char *payload;
        bool isBatch;
        bool usable;
    } cases[] = {
        {R"({"request_id":"r","question":"  "})", false, false},
        {R"({"request_id":"r","questions":[{"question":"A?"}]})", true, false},
        {R"({"request_id":"r","questions":[{"qid":" ","question":"A?"}]})", true, false},
        {R"({"request_id":"r","questions":[{"qid":"a","question":" "}]})", true, false},
        {R"({"request_id":"r","questions":[{"qid":"a","question":"A"},{"qid":"a","question":"B"}]})", true, false},
        {R"({"request_id":"r","questions":[]})", true, true},
        {R"({"request_id":"r","questions":"x","question":"Q","qid":" "})", false, true},
        {R"({"request_id":"r","questions":[1],"question":"Q"})", false, true},
    };
    for (const auto &c : cases) {
        const auto request = HermesTUIClarify::request(json(c.payload), std::nullopt, hermesTUIRequestsCreated);
        // A payload with a valid id but unusable questions still gives a request, marked as
        // unsupported, so it keeps an id and can be dealt with.
        ASSERT_TRUE(request) << c.payload;
        EXPECT_EQ(request->isBatch, c.isBatch) << c.payload;
        EXPECT_EQ(request->interaction.kind.asQuestion() != nullptr, c.usable) << c.payload;
        if (!c.usable) {
            EXPECT_EQ(request->interaction.kind, BackendInteractionKind::unsupported(QStringLiteral("clarify"))) << c.payload;
        }
    }
}

TEST(HermesTUIApprovalsTest, offersOnlyTheKnownChoicesOnce)
{
    // Choices must match exactly: " once" is not trimmed, "Always" fails on its capital, the
    // second "deny" is a duplicate and 3 is not text, which leaves two. The blank command is
    // expected as no detail at all, not as an empty one.
    const auto interaction = HermesTUIApprovals::approvalInteraction(
        json(R"({"request_id":"a1","description":"Run it?","command":" ","choices":["once"," once","Always","deny","deny",3]})"),
        QStringLiteral("turn-1"), hermesTUIRequestsCreated);
    ASSERT_TRUE(interaction);
    const BackendApprovalInteraction *approval = interaction->kind.asApproval();
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->title(), QStringLiteral("Run it?"));
    EXPECT_EQ(approval->detail(), std::nullopt);
    EXPECT_EQ(approval->choices(), (QList<BackendApprovalChoice>{{"once", std::nullopt, BackendApprovalScope::once},
                                                                 {"deny", std::nullopt, BackendApprovalScope::deny}}));
    EXPECT_EQ(interaction->sourceTurnID, QStringLiteral("turn-1"));
    EXPECT_FALSE(HermesTUIApprovals::approvalInteraction(json(R"({"request_id":"  "})"), std::nullopt, hermesTUIRequestsCreated));
}
