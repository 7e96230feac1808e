// Questions and approvals over either protocol: today's gateway asks them as
// requests of its own and waits for one reply to each; the older one sends
// events and takes the answers through "approval.respond" / "clarify.respond".

#include "BackendError.h"
#include "HermesBackendHarness.h"
#include "QtPrinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Runs the event loop until the task ends and hands back the observed state instead of the value,
// so a caller can check for an error as well as a success. EXPECT is used because gtest's ASSERT
// macros only work in functions that return void.
template<typename T>
std::shared_ptr<Observed<T>> gatewayRequestsSettled(QCoro::Task<T> task)
{
    auto observed = observe(std::move(task));
    EXPECT_TRUE(waitUntil([&] { return observed->done; }));
    return observed;
}

// The gateway's answer to session.resume. It names the session "h1", and the events and requests
// below must carry that same id to reach the chat "s1".
const QJsonObject gatewayRequestsResumed = replyWith(QJsonObject{{"session_id", "h1"}});
const QJsonObject gatewayRequestsComplete = hermesAction("message.complete", QJsonObject{{"text", "Done."}}, "h1");

// Requests carry the session inside their params, whereas hermesAction takes it as an argument of
// its own, so only request params go through here.
QJsonObject withSession(QJsonObject params)
{
    params.insert(QStringLiteral("session_id"), QStringLiteral("h1"));
    return params;
}

// Holds no request id on purpose: in the request protocol the id sits on the message itself, and
// approvalNamed adds one to the params where a case needs it.
const QJsonObject askedApproval{{"command", "rm -rf build"}, {"description", "delete the build"},
                                {"choices", QJsonArray{"once", "session", "deny"}}};

// The approval as the gateway's queue names it.
QJsonObject approvalNamed(const char *requestID)
{
    // Works on a copy, so the shared constant stays without an id for the other tests.
    QJsonObject params(askedApproval);
    params.insert(QStringLiteral("request_id"), QString::fromUtf8(requestID));
    return params;
}

// The questions differ in kind: q1 takes one choice, q2 several, and the optional q3 offers no
// choices at all, so its answer is free text.
QJsonArray askedQuestions(bool withThird = false)
{
    QJsonArray questions{QJsonObject{{"qid", "q1"}, {"question", "Colour?"}, {"choices", QJsonArray{"red", "blue"}}},
                         QJsonObject{{"qid", "q2"}, {"question", "Sizes?"}, {"choices", QJsonArray{"S", "M"}}, {"multi_select", true}}};
    if (withThird)
        questions.append(QJsonObject{{"qid", "q3"}, {"question", "Name?"}});
    return questions;
}

// Maps each question id to a list of texts, even for a single choice. An empty list is how a
// question without an answer is written.
BackendInteractionResolution gatewayRequestsAnswers(std::initializer_list<std::pair<const char *, QStringList>> list)
{
    BackendQuestionAnswers map;
    for (const auto &[id, texts] : list)
        map.insert(QString::fromUtf8(id), texts);
    return BackendInteractionResolution::question(map);
}

// The complete reply as it should appear on the wire. Whole objects are compared, so an extra or
// missing key fails the test too.
QJsonObject response(const char *id, QJsonObject result)
{
    return {{"jsonrpc", "2.0"}, {"id", QString::fromUtf8(id)}, {"result", result}};
}

// What went back to the gateway: the client's replies to its requests ("reply"),
// then the parameters of each named method.
QList<QJsonObject> answersSent(const FakeGateway &gateway, const QStringList &methods)
{
    // The result is grouped by method in the order of the list, not by time of sending, so the
    // expected lists must be written in that order. Including "reply" for the event protocol
    // proves that no responses were sent there: any would show up at the front.
    QList<QJsonObject> sent;
    for (const QString &method : methods)
        sent += method == QLatin1String("reply") ? gateway.responses() : gateway.params(method);
    return sent;
}

// Matches a whole log line, such as "interaction: srq-a pending". The log keeps its earlier lines,
// so this says that the status was shown at some point, not that it is the current one.
bool showsInteraction(const UpdateLog &updates, const QString &id, const char *status)
{
    return updates.lines->contains(QStringLiteral("interaction: %1 %2").arg(id, QString::fromUtf8(status)));
}

// Carries the ids under which the two cards appear. With requests that is the id of the message
// itself; with events it is the "request_id" in the payload.
struct Protocol
{
    const char *name;
    QString approvalID;
    QString clarifyID;
};
const Protocol requestsProtocol{"requests", "srq-a", "srq-c"};
const Protocol eventsProtocol{"events", "a1", "c1"};

} // namespace

// Plays one conversation through both protocols. The fake gateway sends the questions only after
// the approval is answered, and finishes the turn only after the questions are, so an answer that
// is lost or sent under the wrong id shows up as a timeout in the next wait.
TEST(HermesTUIGatewayRequestsTest, answersAnApprovalAndAQuestionBatchInEitherProtocol)
{
    struct Case
    {
        Protocol protocol;
        QJsonObject scenario;
        // What answersSent should collect; it also sets the order of the expected list.
        QStringList methods;
        QList<QJsonObject> sent;
    };
    // A multiple choice travels as JSON text inside a string: S and M become "[\"S\",\"M\"]",
    // while the single choice is plain "red". The request protocol sends both answers in one
    // reply. The event protocol sends one clarify.respond per question, so there the first call
    // gets a bare reply and only the second brings message.complete.
    const QList<Case> cases{
        {requestsProtocol,
         [] {
             // Built in a lambda because "responses" has to be added to the finished scenario. It
             // is keyed by the id of the request being answered: the answer to srq-a sets off the
             // clarify request, and the answer to srq-c ends the turn. The params also hold
             // "queue-1", which must not be taken for the id, since the card is expected as srq-a.
             QJsonObject s = scenario(
                 actions({gatewayReady}),
                 {{"session.resume", actions({gatewayRequestsResumed})},
                  {"prompt.submit",
                   actions({replyWith(QJsonObject{}), gatewayRequest("approval", "srq-a", withSession(approvalNamed("queue-1")))})}});
             s.insert(QStringLiteral("responses"),
                      QJsonObject{{"srq-a", actions({gatewayRequest("clarify", "srq-c",
                                                                    withSession({{"questions", askedQuestions()}}))})},
                                  {"srq-c", actions({gatewayRequestsComplete})}});
             return s;
         }(),
         {"reply"},
         {response("srq-a", {{"choice", "once"}}), response("srq-c", {{"answers", QJsonObject{{"q1", "red"}, {"q2", R"(["S","M"])"}}}})}},
        {eventsProtocol,
         scenario(actions({gatewayReady}),
                  {{"session.resume", actions({gatewayRequestsResumed})},
                   {"prompt.submit", actions({replyWith(QJsonObject{}), hermesAction("approval.request", approvalNamed("a1"), "h1")})},
                   {"approval.respond",
                    actions({replyWith(QJsonObject{{"resolved", 1}}),
                             hermesAction("clarify.request", QJsonObject{{"request_id", "c1"}, {"questions", askedQuestions()}}, "h1")})},
                   {"clarify.respond", calls({actions({replyWith(QJsonObject{})}),
                                              actions({replyWith(QJsonObject{}), gatewayRequestsComplete})})}}),
         {"reply", "approval.respond", "clarify.respond"},
         {{{"session_id", "h1"}, {"request_id", "a1"}, {"choice", "once"}},
          {{"request_id", "c1"}, {"question_id", "q1"}, {"answer", "red"}},
          {{"request_id", "c1"}, {"question_id", "q2"}, {"answer", R"(["S","M"])"}}}},
    };
    for (const Case &c : cases) {
        const Protocol &p = c.protocol;
        BackendHarness harness(c.scenario);
        UpdateLog updates;
        // The turn cannot end before both cards are answered, so it is observed and left running;
        // waiting for it here would block for good.
        auto turn = observe(harness.backend->send("s1", textInput("tidy up"), updates.sink()));
        ASSERT_TRUE(waitUntil([&] { return showsInteraction(updates, p.approvalID, "pending"); })) << p.name;

        auto approved = gatewayRequestsSettled(harness.backend->respond("s1", p.approvalID, BackendInteractionResolution::approval("once")));
        ASSERT_FALSE(approved->error) << p.name << sentenceOf(approved->error).toStdString();
        EXPECT_EQ(approved->value->status, BackendInteractionStatus::resolved) << p.name;

        // The second card exists only once the gateway has received the first answer, so this wait
        // also confirms that the approval arrived.
        ASSERT_TRUE(waitUntil([&] { return showsInteraction(updates, p.clarifyID, "pending"); })) << p.name;
        auto answered = gatewayRequestsSettled(
            harness.backend->respond("s1", p.clarifyID, gatewayRequestsAnswers({{"q1", {"red"}}, {"q2", {"S", "M"}}})));
        ASSERT_FALSE(answered->error) << p.name << sentenceOf(answered->error).toStdString();
        EXPECT_EQ(answered->value->resolution, gatewayRequestsAnswers({{"q1", {"red"}}, {"q2", {"S", "M"}}})) << p.name;

        ASSERT_TRUE(waitUntil([&] { return turn->done; })) << p.name;
        ASSERT_FALSE(turn->error) << p.name << sentenceOf(turn->error).toStdString();
        EXPECT_EQ(turn->value->text, "Done.") << p.name;
        // Taken before the repeated answer below, so that the same comparison afterwards shows
        // that nothing more was sent.
        EXPECT_EQ(answersSent(harness, c.methods), c.sent) << p.name;

        // Answered is answered: a second answer reaches nobody.
        auto again = gatewayRequestsSettled(harness.backend->respond("s1", p.approvalID, BackendInteractionResolution::approval("once")));
        EXPECT_EQ(sentenceOf(again->error), "Hermes no longer has this request.") << p.name;
        EXPECT_EQ(answersSent(harness, c.methods), c.sent) << p.name;
    }
}

// The open questions come from the answer to session.resume, with no turn running: as
// "open_requests" in one protocol and as "pending_clarify" in the other. Both must lead to the
// same card and the same locked answers.
TEST(HermesTUIGatewayRequestsTest, aResumedSessionRestoresLockedAnswersAndSendsOnlyTheRest)
{
    // A null is a lock as well: q3 is settled without an answer. It is expected back as an empty
    // list, not as a question still open.
    const QJsonObject locked{{"q1", "red"}, {"q3", QJsonValue::Null}};
    struct Case
    {
        const char *name;
        QJsonObject resumed;
        QJsonObject scenarioExtra;
        QStringList methods;
        QList<QJsonObject> sent;
    };
    const QList<Case> cases{
        {"requests",
         {{"session_id", "h1"},
          {"open_requests",
           QJsonArray{QJsonObject{{"id", "srq-c"}, {"method", "clarify"},
                                  {"params", withSession({{"questions", askedQuestions(true)}, {"answers", locked}})}}}}},
         {},
         {"reply"},
         {response("srq-c", {{"answers", QJsonObject{{"q2", R"(["S"])"}}}})}},
        {"events",
         {{"session_id", "h1"},
          {"pending_clarify", QJsonObject{{"request_id", "srq-c"}, {"questions", askedQuestions(true)}, {"answers", locked}}}},
         {{"clarify.respond", actions({replyWith(QJsonObject{})})}},
         {"reply", "clarify.respond"},
         {{{"request_id", "srq-c"}, {"question_id", "q2"}, {"answer", R"(["S"])"}}}},
    };
    for (const Case &c : cases) {
        // Only the event protocol calls a method to deliver its answers, so only that case adds a
        // handler for clarify.respond.
        QJsonObject methods{{"session.resume", actions({replyWith(c.resumed)})}};
        for (auto it = c.scenarioExtra.begin(); it != c.scenarioExtra.end(); ++it)
            methods.insert(it.key(), it.value());
        BackendHarness harness(scenario(actions({gatewayReady}), methods));
        const QList<BackendInteraction> pending = runSync(harness.backend->pendingInteractions("s1"));
        ASSERT_EQ(pending.size(), 1) << c.name;
        const BackendQuestionInteraction *question = pending.first().kind.asQuestion();
        ASSERT_TRUE(question) << c.name;
        EXPECT_EQ(question->lockedAnswers(), (BackendQuestionAnswers{{"q1", {"red"}}, {"q3", {}}})) << c.name;

        // Tries to overwrite both locked questions. The resolution keeps "red" for q1 and nothing
        // for q3, and only q2 goes out. One chosen size is still sent as a list, "[\"S\"]",
        // because q2 allows several.
        auto answered = gatewayRequestsSettled(
            harness.backend->respond("s1", "srq-c", gatewayRequestsAnswers({{"q1", {"blue"}}, {"q2", {"S"}}, {"q3", {"Ann"}}})));
        ASSERT_FALSE(answered->error) << c.name << sentenceOf(answered->error).toStdString();
        EXPECT_EQ(answered->value->resolution, gatewayRequestsAnswers({{"q1", {"red"}}, {"q2", {"S"}}, {"q3", {}}})) << c.name;
        // A reply to a request is not acknowledged, so respond() can finish before the fake
        // gateway has recorded it. clarify.respond is a call with an answer of its own, so it
        // needs no such wait.
        if (c.methods.first() == QLatin1String("reply") && c.methods.size() == 1)
            ASSERT_TRUE(harness.waitForResponses(1)) << c.name;
        EXPECT_EQ(answersSent(harness, c.methods), c.sent) << c.name;
    }
}

// Covers a request that the gateway withdraws before the user reacts. In the event case a
// clarify.expire ends an approval: the id alone decides which card expires, not the kind of
// question.
TEST(HermesTUIGatewayRequestsTest, anExpiredRequestLeavesItsCardExpiredAndGetsNoAnswer)
{
    struct Case
    {
        const char *name;
        QJsonArray asked;
    };
    const QList<Case> cases{
        {"requests: request.cancel",
         actions({gatewayRequest("approval", "srq-a", withSession(askedApproval)),
                  hermesAction("request.cancel", QJsonObject{{"id", "srq-a"}, {"method", "approval"}, {"reason", "timeout"}}, "h1")})},
        {"events: clarify.expire",
         actions({hermesAction("approval.request", approvalNamed("srq-a"), "h1"),
                  hermesAction("clarify.expire", QJsonObject{{"request_id", "srq-a"}}, "h1")})},
    };
    for (const Case &c : cases) {
        // The request and its withdrawal follow the reply to prompt.submit directly, so the card
        // passes through pending and expired without any answer in between.
        QJsonArray submitted = actions({replyWith(QJsonObject{})});
        for (const QJsonValue &action : c.asked)
            submitted.append(action);
        // "fake.poke" lets the test choose when the gateway completes the turn. Nothing else could
        // set that off, since no answer to srq-a may be sent.
        BackendHarness harness(scenario(actions({gatewayReady}),
                                        {{"session.resume", actions({gatewayRequestsResumed})},
                                         {"prompt.submit", submitted},
                                         {"fake.poke", actions({replyWith(QJsonObject{}), gatewayRequestsComplete})}}));
        UpdateLog updates;
        auto turn = observe(harness.backend->send("s1", textInput("go"), updates.sink()));
        ASSERT_TRUE(waitUntil([&] { return showsInteraction(updates, "srq-a", "expired"); })) << c.name;
        auto late = gatewayRequestsSettled(harness.backend->respond("s1", "srq-a", BackendInteractionResolution::approval("once")));
        EXPECT_EQ(sentenceOf(late->error), "Hermes no longer has this request.") << c.name;

        (void)runSync(harness.connection->call(QStringLiteral("fake.poke")));
        ASSERT_TRUE(waitUntil([&] { return turn->done; })) << c.name;
        // Compares the whole log after the turn has ended, so neither the late answer nor the end
        // of the turn may add a third line for this card.
        EXPECT_EQ(*updates.lines, (QStringList{"interaction: srq-a pending", "interaction: srq-a expired"})) << c.name;
        EXPECT_TRUE(harness.responses().isEmpty()) << c.name;
        EXPECT_TRUE(harness.params("approval.respond").isEmpty()) << c.name;
    }
}

// Three requests arrive in one turn and each meets a different fate: srq-n names no session and
// gets an error, srq-s asks for a password and is declined, and srq-a becomes a card. Stopping the
// turn must then deny whatever is still open, because the gateway waits for a reply to each.
TEST(HermesTUIGatewayRequestsTest, refusesRequestsItCannotAnswerAndDeclinesWhatAStoppedTurnLeftOpen)
{
    // The params of srq-n skip withSession on purpose. srq-late is sent ahead of the reply to
    // session.interrupt, so it arrives after the stop was asked for but before the turn is over.
    QJsonObject s = scenario(
        actions({gatewayReady}),
        {{"session.resume", actions({gatewayRequestsResumed})},
         {"prompt.submit", actions({replyWith(QJsonObject{}), gatewayRequest("clarify", "srq-n", {{"questions", askedQuestions()}}),
                                    gatewayRequest("sudo", "srq-s", withSession({{"command", "sudo ls"}})),
                                    gatewayRequest("approval", "srq-a", withSession(askedApproval))})},
         // One more question slips in while the turn stops.
         {"session.interrupt",
          actions({gatewayRequest("approval", "srq-late", withSession(askedApproval)), replyWith(QJsonObject{}),
                   hermesAction("message.complete", QJsonObject{{"status", "interrupted"}}, "h1")})}});
    BackendHarness harness(s);
    UpdateLog updates;
    const CancellationToken token = CancellationToken::create();
    auto turn = observe(harness.backend->send("s1", textInput("go"), updates.sink(), token));
    ASSERT_TRUE(waitUntil([&] { return showsInteraction(updates, "srq-a", "pending"); }));
    // A question for no chat is refused, and the password prompt declined (Nemba has no
    // password to give), both at once, so the gateway need not wait; the turn says why.
    ASSERT_TRUE(harness.waitForResponses(2));
    // The refusal is a JSON-RPC error, and -32602 is the standard code for invalid params. The
    // declined password is an ordinary result with an empty value. The rest of the list is left
    // for the check after the stop.
    EXPECT_EQ(harness.responses().mid(0, 2),
              (QList<QJsonObject>{
                  {{"jsonrpc", "2.0"},
                   {"id", "srq-n"},
                   {"error", QJsonObject{{"code", -32602}, {"message", "The request names no session."}}}},
                  response("srq-s", {{"value", ""}}),
              }));
    // filter() matches parts of lines, so this picks out the notice whatever precedes it in the
    // line. Exactly one is expected.
    const QStringList said = updates.lines->filter(QStringLiteral(":notice:sudo:srq-s sudo complete"));
    ASSERT_EQ(said.size(), 1) << updates.lines->join(u'\n').toStdString();
    EXPECT_TRUE(said.first().contains(QStringLiteral("Hermes asked for a password Nemba cannot give (sudo, to run “sudo ls”)")))
        << said.first().toStdString();

    // Cancelling leads to session.interrupt, which releases srq-late. Two replies were sent
    // before, so the wait for four covers the two denials, srq-a first and srq-late second.
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return turn->done; }));
    EXPECT_TRUE(isCancellationFailure(turn->error));
    ASSERT_TRUE(harness.waitForResponses(4));
    EXPECT_EQ(harness.responses().mid(2),
              (QList<QJsonObject>{response("srq-a", {{"choice", "deny"}}), response("srq-late", {{"choice", "deny"}})}));
    // A request that arrives during the stop is denied without ever being offered to the user.
    EXPECT_FALSE(showsInteraction(updates, "srq-late", "pending"));

    auto late = gatewayRequestsSettled(harness.backend->respond("s1", "srq-a", BackendInteractionResolution::approval("once")));
    EXPECT_TRUE(late->error);
    // Gives a stray fifth reply the chance to arrive before the count; checked straight away, the
    // count could pass too early.
    pumpEvents();
    EXPECT_EQ(harness.responses().size(), 4);
}

// The first prompt gets an "error" event and no message.complete, so the error alone has to end
// the turn. The second prompt uses the same session and would not get through if the first still
// held it.
TEST(HermesTUIGatewayRequestsTest, anErrorEventEndsTheTurnAndFreesTheSession)
{
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{"session.resume", actions({gatewayRequestsResumed})},
         {"prompt.submit",
          calls({actions({replyWith(QJsonObject{}), hermesAction("error", QJsonObject{{"message", "Context injection refused."}}, "h1")}),
                 actions({replyWith(QJsonObject{}), gatewayRequestsComplete})})}}));
    const BackendResult failed = runSync(harness.backend->send("s1", textInput("@secret"), UpdateLog().sink()));
    // The failure is part of a returned result, not an error of the task, so runSync yields a
    // value here and the gateway's message is kept word for word.
    EXPECT_EQ(failed.reportedFailure, std::optional<QString>("Context injection refused."));
    const BackendResult next = runSync(harness.backend->send("s1", textInput("again"), UpdateLog().sink()));
    EXPECT_EQ(next.text, "Done.");
}

// Checks how listing merges what the client already knows with what the gateway reports. A missing
// "open_requests" says nothing about the open cards, whereas a list that is present replaces them.
TEST(HermesTUIGatewayRequestsTest, listingKeepsTheRequestsTheGatewayStillWaitsOn)
{
    const QJsonObject listingOther{
        {"session_id", "h1"},
        {"open_requests", QJsonArray{QJsonObject{{"id", "srq-x"}, {"method", "approval"}, {"params", withSession(askedApproval)}}}}};
    // session.resume is answered three times, and the order matters: first for the send, then once
    // for each listing. Only the third answer carries a list, and it names srq-x in place of
    // srq-c.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{"session.resume", calls({actions({gatewayRequestsResumed}), actions({gatewayRequestsResumed}),
                                   actions({replyWith(listingOther)})})},
         {"prompt.submit", actions({replyWith(QJsonObject{}),
                                    gatewayRequest("clarify", "srq-c", withSession({{"questions", askedQuestions()}}))})},
         {"fake.poke", actions({replyWith(QJsonObject{}), gatewayRequestsComplete})}}));
    UpdateLog updates;
    auto turn = observe(harness.backend->send("s1", textInput("go"), updates.sink()));
    ASSERT_TRUE(waitUntil([&] { return showsInteraction(updates, "srq-c", "pending"); }));

    // Reduces the interactions to their ids, so a failed comparison prints something short.
    const auto ids = [](const QList<BackendInteraction> &list) {
        QStringList names;
        for (const BackendInteraction &interaction : list)
            names.append(interaction.id);
        return names;
    };
    // With nothing to list the gateway leaves the list out: the open question stays.
    EXPECT_EQ(ids(runSync(harness.backend->pendingInteractions("s1"))), QStringList{"srq-c"});
    // A list without it says it is gone; what the list names can be answered.
    EXPECT_EQ(ids(runSync(harness.backend->pendingInteractions("s1"))), QStringList{"srq-x"});
    // srq-x never arrived as a request during the turn; it is known only from the list. The answer
    // must still go out as a reply under that id.
    auto approved = gatewayRequestsSettled(harness.backend->respond("s1", "srq-x", BackendInteractionResolution::approval("once")));
    ASSERT_FALSE(approved->error) << sentenceOf(approved->error).toStdString();
    ASSERT_TRUE(harness.waitForResponses(1));
    EXPECT_EQ(harness.responses(), QList<QJsonObject>{response("srq-x", {{"choice", "once"}})});

    (void)runSync(harness.connection->call(QStringLiteral("fake.poke")));
    // srq-c was never answered, so the turn is still open until the poke brings its completion.
    ASSERT_TRUE(waitUntil([&] { return turn->done; }));
}
