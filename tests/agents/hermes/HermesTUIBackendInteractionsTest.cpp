/*
 * Checks how pending approvals and clarifications are listed and answered against a scripted
 * Hermes. A resume reply brings the pending requests, pendingInteractions stores them in the
 * backend, and respond looks them up by id, so the tests list before they answer. Besides the
 * result or error, the tests compare the exact parameters that reached the fake, which shows what
 * was sent and what was held back.
 */
#include "BackendError.h"
#include "HermesBackendHarness.h"
#include "QtPrinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Waits for the task to end and keeps its value or error for inspection instead of throwing.
// EXPECT_TRUE is used because the ASSERT macros return without a value, which this return type
// does not permit.
template<typename T>
std::shared_ptr<Observed<T>> settled(QCoro::Task<T> task)
{
    auto observed = observe(std::move(task));
    EXPECT_TRUE(waitUntil([&] { return observed->done; }));
    return observed;
}

// Pending requests travel inside the resume reply, beside the session id h1 that later requests
// must carry.
QJsonObject resumedWith(QJsonObject pending = {})
{
    pending.insert(QStringLiteral("session_id"), QStringLiteral("h1"));
    return replyWith(pending);
}

// Offers "once" and "deny" but not "always", which the refused answer below relies on.
const QJsonObject approvalA1{{"request_id", "a1"}, {"command", "rm -rf build"}, {"choices", QJsonArray{"once", "deny"}}};

// Hermes already holds "red" for q1, so q2 and q3 are the open questions; q2 takes several
// answers.
const QJsonObject batchClarify{
    {"request_id", "c1"},
    {"questions", QJsonArray{QJsonObject{{"qid", "q1"}, {"question", "Colour?"}},
                             QJsonObject{{"qid", "q2"}, {"question", "Sizes?"}, {"multi_select", true}},
                             QJsonObject{{"qid", "q3"}, {"question", "Name?"}}}},
    {"answers", QJsonObject{{"q1", "red"}}}};

BackendInteractionResolution answers(std::initializer_list<std::pair<const char *, QStringList>> list)
{
    BackendQuestionAnswers map;
    for (const auto &[id, texts] : list)
        map.insert(QString::fromUtf8(id), texts);
    return BackendInteractionResolution::question(map);
}

} // namespace

TEST(HermesTUIBackendInteractionsTest, answersAnApprovalOnceHermesTakesIt)
{
    struct Case
    {
        const char *name;
        QJsonObject reply;
        QString sentence;
    };
    // An empty sentence stands for success. A reply without "resolved" is treated like a count of
    // 0.
    const QList<Case> cases{
        {"resolved", QJsonObject{{"resolved", 1}}, QString()},
        {"not resolved", QJsonObject{{"resolved", 0}}, "Hermes no longer has this approval request."},
        {"no flag", QJsonObject{}, "Hermes no longer has this approval request."},
    };
    for (const Case &c : cases) {
        BackendHarness harness(scenario(actions({gatewayReady}),
                                        {{QStringLiteral("session.resume"), actions({resumedWith({{"pending_approval", approvalA1}})})},
                                         {QStringLiteral("approval.respond"), actions({replyWith(c.reply)})}}));
        const QList<BackendInteraction> pending = runSync(harness.backend->pendingInteractions(QStringLiteral("s1")));
        // Stops the test here, since the answers below need the stored request.
        ASSERT_EQ(pending.size(), 1) << c.name;

        // A choice the request did not offer changes nothing and reaches no one.
        auto refused = settled(harness.backend->respond("s1", "a1", BackendInteractionResolution::approval("always")));
        EXPECT_EQ(sentenceOf(refused->error), "This request did not offer that choice.") << c.name;

        auto answered = settled(harness.backend->respond("s1", "a1", BackendInteractionResolution::approval("deny")));
        EXPECT_EQ(sentenceOf(answered->error), c.sentence) << c.name;
        // The value is read on success alone; after an error there is none to dereference.
        if (c.sentence.isEmpty()) {
            EXPECT_EQ(answered->value->status, BackendInteractionStatus::resolved) << c.name;
            EXPECT_EQ(answered->value->resolution, BackendInteractionResolution::approval("deny")) << c.name;
        }
        // One entry proves that the refused "always" was not sent. The session id is h1 from the
        // resume reply, not the s1 passed to respond.
        EXPECT_EQ(harness.params(QStringLiteral("approval.respond")),
                  (QList<QJsonObject>{{{"session_id", "h1"}, {"request_id", "a1"}, {"choice", "deny"}}}))
            << c.name;

        // Either way the request is gone.
        auto again = settled(harness.backend->respond("s1", "a1", BackendInteractionResolution::approval("deny")));
        EXPECT_EQ(sentenceOf(again->error), "Hermes no longer has this request.") << c.name;
    }
}

TEST(HermesTUIBackendInteractionsTest, aRetriedClarificationSendsOnlyTheQuestionsStillOpen)
{
    // The second call list fails on purpose: q2 is accepted, q3 meets "busy", and the third list
    // serves the retry of q3.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.resume"), actions({resumedWith({{"pending_clarify", batchClarify}})})},
         {QStringLiteral("clarify.respond"),
          calls({actions({replyWith(QJsonObject{})}), actions({errorWith(-32000, "busy")}), actions({replyWith(QJsonObject{})})})}}));
    ASSERT_EQ(runSync(harness.backend->pendingInteractions(QStringLiteral("s1"))).size(), 1);

    // The answer for q1 differs from the "red" Hermes holds, to show that it is neither sent nor
    // kept.
    const auto given = answers({{"q1", {"blue"}}, {"q2", {"S", "M"}}, {"q3", {"Ann"}}});
    auto first = settled(harness.backend->respond("s1", "c1", given));
    // A failure halfway must leave the request stored, with q2 marked as taken, or the retry would
    // find nothing or send q2 again.
    ASSERT_TRUE(first->error);

    auto retry = settled(harness.backend->respond("s1", "c1", given));
    ASSERT_FALSE(retry->error) << sentenceOf(retry->error).toStdString();
    // q1 was locked by Hermes, q2 taken before the failure: only q3 goes again.
    EXPECT_EQ(harness.params(QStringLiteral("clarify.respond")),
              (QList<QJsonObject>{{{"request_id", "c1"}, {"question_id", "q2"}, {"answer", R"(["S","M"])"}},
                                  {{"request_id", "c1"}, {"question_id", "q3"}, {"answer", "Ann"}},
                                  {{"request_id", "c1"}, {"question_id", "q3"}, {"answer", "Ann"}}}));
    EXPECT_EQ(retry->value->status, BackendInteractionStatus::resolved);
    // The resolution merges three sources: "red" from the resume reply, q2 from the first attempt
    // and q3 from the retry.
    EXPECT_EQ(retry->value->resolution, answers({{"q1", {"red"}}, {"q2", {"S", "M"}}, {"q3", {"Ann"}}}));
}

TEST(HermesTUIBackendInteractionsTest, aSingleQuestionNamesNoQuestionAndAnExpiredOneIsGone)
{
    const QJsonObject single{{"request_id", "c2"}, {"question", "Proceed?"}};
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.resume"), actions({resumedWith({{"pending_clarify", single}})})},
         {QStringLiteral("clarify.respond"), actions({replyWith(QJsonObject{{"status", "expired"}})})}}));
    (void)runSync(harness.backend->pendingInteractions(QStringLiteral("s1")));

    // The backend files a lone question under the id q0, and the caller has to answer under that
    // id. The request to Hermes leaves it out: its parameters are just request_id and answer.
    auto answered = settled(harness.backend->respond("s1", "c2", answers({{"q0", {"yes"}}})));
    // An "expired" status arrives in a successful reply but is reported as an error, and the
    // request is dropped, as the second answer shows.
    EXPECT_EQ(sentenceOf(answered->error), "Hermes stopped waiting for this answer.");
    EXPECT_EQ(harness.params(QStringLiteral("clarify.respond")), (QList<QJsonObject>{{{"request_id", "c2"}, {"answer", "yes"}}}));
    auto again = settled(harness.backend->respond("s1", "c2", answers({{"q0", {"yes"}}})));
    EXPECT_EQ(sentenceOf(again->error), "Hermes no longer has this request.");
}

TEST(HermesTUIBackendInteractionsTest, listingKeepsWhatHermesStillWaitsOn)
{
    const QJsonObject approvalA2{{"request_id", "a2"}, {"choices", QJsonArray{"once"}}};
    const QJsonObject single{{"request_id", "c2"}, {"question", "Proceed?"}};
    // Three listings run against these scripts. The first finds a1 and c2 in the resume reply. The
    // second finds a2 there and asks "approval.pending" about a1. The third gets a reply without
    // "approvals".
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.resume"),
          calls({actions({resumedWith({{"pending_approval", approvalA1}, {"pending_clarify", single}})}),
                 actions({resumedWith({{"pending_approval", approvalA2}})}), actions({resumedWith()})})},
         {QStringLiteral("approval.pending"),
          calls({actions({replyWith(QJsonObject{{"approvals", QJsonArray{QJsonObject{{"request_id", "a1"}}}}})}),
                 actions({replyWith(QJsonObject{})})})}}));

    const auto ids = [](const QList<BackendInteraction> &list) {
        QStringList names;
        for (const BackendInteraction &interaction : list)
            names.append(interaction.id);
        names.sort(); // equal dates keep no set order
        return names;
    };
    EXPECT_EQ(ids(runSync(harness.backend->pendingInteractions("s1"))), (QStringList{"a1", "c2"}));
    // a1 is still listed by "approval.pending"; the restored clarification c2 is not live and goes.
    EXPECT_EQ(ids(runSync(harness.backend->pendingInteractions("s1"))), (QStringList{"a1", "a2"}));
    // A single entry after two listings: the first had no earlier approval to ask about.
    EXPECT_EQ(harness.params(QStringLiteral("approval.pending")), (QList<QJsonObject>{{{"session_id", "h1"}}}));

    // A reply without the "approvals" key is an error, not an empty list, so stored approvals are
    // not silently taken as settled.
    auto failed = settled(harness.backend->pendingInteractions("s1"));
    EXPECT_EQ(sentenceOf(failed->error), "Hermes did not list its pending approvals.");
}
