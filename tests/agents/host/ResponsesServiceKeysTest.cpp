/*
 * Checks what an idempotency key stands for: the turn it starts, who may join or resume that turn,
 * and what it answers afterwards. The first call under a key runs the turn, and later calls get
 * the same outcome, whether a response, a failure or a cancellation, until the key is forgotten.
 * Two gates set the timing: one holds the building of the back end, the other holds a turn. The
 * counts of builds and of inputs at the back end show whether a call caused new work or was
 * answered from what was already there.
 */
#include "HostTestSupport.h"

#include "BackendError.h"

using namespace nemba;
using namespace nemba::test;

namespace {

class ResponseKeys : public HostFixture
{
protected:
    // A turn that waits at `gate` before it answers `text`.
    static ScriptedBackend::Turn heldTurn(const AsyncResult<void> &gate, const QString &text)
    {
        ScriptedBackend::Turn turn;
        // The step waits on the caller's gate, so one resolve() releases every turn scripted with
        // it.
        turn.steps = {ScriptedBackend::wait(gate)};
        turn.result.text = text;
        return turn;
    }
};

} // namespace

TEST_F(ResponseKeys, ConcurrentCallsWithOneKeyShareOneTurn)
{
    const AsyncResult<void> turnGate;
    // Holds the build, so that the second call arrives before there is a back end at all.
    buildGate = AsyncResult<void>();
    prepare = [&](ScriptedBackend &backend) { backend.turns = {heldTurn(turnGate, QStringLiteral("Done."))}; };

    const auto first = start(request(QStringLiteral("one")));
    // Joins while the back end is still being built, with other input and model.
    const auto second = start(request(QStringLiteral("two"), QStringLiteral("other-model")));
    buildGate->resolve();
    // The third call must come after this point: one input shows that the turn has been sent and
    // is now held at its own gate.
    ASSERT_TRUE(waitUntil([&] { return backend() && backend()->inputs.size() == 1; }));
    // Joins while the turn runs.
    const auto third = start(request(QStringLiteral("three")));
    // Lets the third call join before the gate opens; otherwise it might be answered from the
    // finished response and not test joining.
    pumpEvents();
    turnGate.resolve();
    waitFor(first);
    waitFor(second);
    waitFor(third);

    EXPECT_EQ(builds, 1);
    EXPECT_EQ(backend()->inputs.size(), 1);
    // The first call's input is the one sent. "two", "three" and the other model are dropped, not
    // queued for a later turn.
    EXPECT_EQ(backend()->inputs.value(0).text, QStringLiteral("one"));
    ASSERT_TRUE(first->response && second->response && third->response);
    EXPECT_EQ(*first->response, *second->response);
    EXPECT_EQ(*first->response, *third->response);
    EXPECT_EQ(first->response->status, QStringLiteral("completed"));

    // Finished: the same key answers from memory, without the agent.
    const auto again = start(request(QStringLiteral("four")));
    waitFor(again);
    EXPECT_EQ(again->response, first->response);
    EXPECT_EQ(backend()->inputs.size(), 1);
}

TEST_F(ResponseKeys, RefusesAnotherSessionAndPreviousResponseIDs)
{
    const AsyncResult<void> turnGate;
    prepare = [&](ScriptedBackend &backend) { backend.turns = {heldTurn(turnGate, QStringLiteral("Done."))}; };

    ResponseCreate chained = request(QStringLiteral("hi"));
    // The field is set, though with a null string, and that is enough for the request to be
    // refused.
    chained.previousResponseID = QString();
    // Uses another session on purpose: had the refused call claimed the key, the next call from
    // session-1 would fail with a mismatch.
    const auto refusedChain = start(chained, QStringLiteral("key-1"), QStringLiteral("session-2"));
    waitFor(refusedChain);
    EXPECT_EQ(errorText(refusedChain->error),
              QStringLiteral("nemba:response_session_mismatch / Managed Responses use Nemba sessions, not previous_response_id."));

    // The refused request bound nothing: the key is still free for session-1.
    const auto running = start(request(QStringLiteral("hi")));
    ASSERT_TRUE(waitUntil([&] { return backend() && backend()->inputs.size() == 1; }));
    // Same key, different session, while the turn runs. The call is refused on its own, and the
    // running turn goes on to complete.
    const auto otherSession = start(request(QStringLiteral("hi")), QStringLiteral("key-1"), QStringLiteral("session-2"));
    waitFor(otherSession);
    EXPECT_EQ(errorText(otherSession->error),
              QStringLiteral("nemba:response_session_mismatch / This idempotency key belongs to another session."));

    turnGate.resolve();
    waitFor(running);
    ASSERT_TRUE(running->response);
    EXPECT_EQ(running->response->status, QStringLiteral("completed"));
}

TEST_F(ResponseKeys, TheOldestFinishedKeyIsForgottenPastTwoHundredFiftySix)
{
    const auto first = start(request(QStringLiteral("first")), QStringLiteral("key-0"));
    waitFor(first);
    // Together with key-0 this makes 257 finished keys, one more than are kept, so the oldest one
    // has to go.
    for (int i = 1; i <= 256; ++i) {
        const auto call = start(request(QStringLiteral("more")), QStringLiteral("key-%1").arg(i));
        waitFor(call);
    }
    // Every key ran a turn of its own, which the counts below build on.
    ASSERT_EQ(backend()->inputs.size(), 257);

    // key-1 is still remembered; key-0 was evicted and runs again under a new id.
    const auto remembered = start(request(QStringLiteral("again")), QStringLiteral("key-1"));
    waitFor(remembered);
    EXPECT_EQ(backend()->inputs.size(), 257);
    // The other session shows that the key's binding is gone too: if key-0 were remembered for
    // session-1, this call would be refused instead of running as turn 258.
    const auto evicted = start(request(QStringLiteral("again")), QStringLiteral("key-0"), QStringLiteral("session-9"));
    waitFor(evicted);
    EXPECT_EQ(backend()->inputs.size(), 258);
    ASSERT_TRUE(first->response && evicted->response);
    EXPECT_NE(evicted->response->id, first->response->id);
}

TEST_F(ResponseKeys, AFailureBeforeTheTurnIsReplayedUnderItsKey)
{
    struct Case
    {
        std::exception_ptr error;
        QString expected;
    };
    // An error that already has a transport code keeps it. A back end's error is wrapped as
    // nemba:agent_error, followed by its description.
    const QList<Case> cases{
        {std::make_exception_ptr(ResponsesTransportError(QStringLiteral("nemba:agent_not_found"),
                                                         QStringLiteral("This agent is not on this computer."))),
         QStringLiteral("nemba:agent_not_found / This agent is not on this computer.")},
        {std::make_exception_ptr(BackendError::unreachable(QStringLiteral("Hermes"))),
         QStringLiteral("nemba:agent_error / ") + describeError(std::make_exception_ptr(BackendError::unreachable(QStringLiteral("Hermes"))))},
    };
    int hookCalls = 0;
    service.turnCompletionHook()->install([&](TurnCompletionEvent) -> QCoro::Task<> {
        ++hookCalls;
        co_return;
    });
    for (const Case &testCase : cases) {
        // `builds` grows by one with each case, so the cases get different keys and the second
        // does not replay the first one's failure.
        const QString key = QStringLiteral("key-%1").arg(builds);
        buildError = testCase.error;
        const int buildsBefore = builds;
        const auto failed = start(request(QStringLiteral("hi")), key);
        waitFor(failed);
        EXPECT_EQ(errorText(failed->error), testCase.expected);

        // From here a build would succeed, so getting the same error again proves that it is
        // replayed and not met anew.
        buildError = nullptr;
        const auto retried = start(request(QStringLiteral("hi")), key);
        waitFor(retried);
        EXPECT_EQ(errorText(retried->error), testCase.expected);
        // The failed call and its repeat cost one build between them.
        EXPECT_EQ(builds, buildsBefore + 1);
    }
    pumpEvents();
    // The failures came before a turn began, so there is no completion to announce.
    EXPECT_EQ(hookCalls, 0);
}

TEST_F(ResponseKeys, TheRequestChoosesTheTurnsModelAndEffort)
{
    struct Case
    {
        QMap<QString, QString> metadata;
        std::optional<BackendSessionConfigurationChange> configuration;
        std::optional<ResponseReasoning> reasoning;
        // What the agent should be sent. An empty optional means that no change is sent, which is
        // not the same as an explicit change to `inherit`.
        std::optional<BackendOverrideChange> model;
        std::optional<BackendOverrideChange> effort;
        std::optional<QString> reportedModel;
    };
    const QString model = QStringLiteral("gpt-large");
    const QString key = QStringLiteral("nemba:model_override");
    BackendSessionConfigurationChange inherit;
    inherit.model = BackendOverrideChange::inherit();
    // All rows ask for the same model. The metadata value "false" holds it back, but "False" does
    // not, as the comparison is exact. A configuration with `inherit` wins over the requested
    // model. The effort follows `reasoning` in each row, and the response names a model only where
    // one was set.
    const QList<Case> cases{
        {{}, std::nullopt, std::nullopt, BackendOverrideChange::set(model), std::nullopt, model},
        {{{key, QStringLiteral("false")}}, std::nullopt, ResponseReasoning{QStringLiteral("high")}, std::nullopt,
         BackendOverrideChange::set(QStringLiteral("high")), std::nullopt},
        {{{key, QStringLiteral("False")}}, std::nullopt, std::nullopt, BackendOverrideChange::set(model), std::nullopt, model},
        {{}, inherit, ResponseReasoning{QStringLiteral("low")}, BackendOverrideChange::inherit(),
         BackendOverrideChange::set(QStringLiteral("low")), std::nullopt},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &testCase = cases.at(i);
        ResponseCreate create = request(QStringLiteral("hi"), model);
        create.metadata = testCase.metadata;
        create.configuration = testCase.configuration;
        create.reasoning = testCase.reasoning;
        // A fresh key for each row; with a shared one the later rows would be answered from the
        // first response. It also keeps input `i` in step with row `i`.
        const auto call = start(create, QStringLiteral("key-%1").arg(i));
        waitFor(call);
        ASSERT_TRUE(call->response) << i;
        const BackendSessionConfigurationChange sent = backend()->inputs.value(i).configuration;
        EXPECT_EQ(sent.model, testCase.model) << i;
        EXPECT_EQ(sent.reasoningEffort, testCase.effort) << i;
        EXPECT_EQ(call->response->model, testCase.reportedModel) << i;
    }
}

TEST_F(ResponseKeys, AResumeFollowsOnlyTheOwnersResponseAndNeverStartsOne)
{
    const AsyncResult<void> turnGate;
    prepare = [&](ScriptedBackend &backend) { backend.turns = {heldTurn(turnGate, QStringLiteral("Done."))}; };
    const auto call = start(request(QStringLiteral("one")), QStringLiteral("key-1"), QStringLiteral("session-1"),
                            QStringLiteral("agent"), QStringLiteral("phone"));
    ASSERT_TRUE(waitUntil([&] { return backend() && backend()->inputs.size() == 1; }));

    // Resumes from sequence number 0 and discards the events, since only the outcome is compared.
    // It returns without waiting, so a test can resume while the turn is still held.
    const auto resume = [&](const QString &session, const QString &key, const QString &owner) {
        ResponseEventHandler ignore = [](ResponseStreamEvent) -> QCoro::Task<> { co_return; };
        return collect(service.resumeResponse(session, key, 0, QStringLiteral("agent"), owner, std::move(ignore)));
    };
    struct Case
    {
        QString session, key, owner, failure;
    };
    // An unknown key and another owner's key both give response_lost, so a caller cannot tell that
    // the key exists. The right owner with the wrong session is told of the mismatch.
    const QList<Case> refused{
        {QStringLiteral("session-1"), QStringLiteral("key-2"), QStringLiteral("phone"), QStringLiteral("nemba:response_lost")},
        {QStringLiteral("session-1"), QStringLiteral("key-1"), QStringLiteral("laptop"), QStringLiteral("nemba:response_lost")},
        {QStringLiteral("session-2"), QStringLiteral("key-1"), QStringLiteral("phone"),
         QStringLiteral("nemba:response_session_mismatch")},
    };
    for (const Case &testCase : refused) {
        const auto outcome = resume(testCase.session, testCase.key, testCase.owner);
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
        EXPECT_TRUE(errorText(outcome->error).startsWith(testCase.failure)) << errorText(outcome->error).toStdString();
    }
    // Resumed before the gate opens, so it follows a response that is still running.
    const auto following = resume(QStringLiteral("session-1"), QStringLiteral("key-1"), QStringLiteral("phone"));
    turnGate.resolve();
    waitFor(call);
    ASSERT_TRUE(waitUntil([&] { return following->done; }));
    EXPECT_EQ(following->value, call->response);
    // Four resumes, three refused and one followed, added neither a turn nor a build.
    EXPECT_EQ(backend()->inputs.size(), 1);
    EXPECT_EQ(builds, 1);
}

TEST_F(ResponseKeys, AForgottenOwnersRunningResponsesStop)
{
    const AsyncResult<void> turnGate;
    prepare = [&](ScriptedBackend &backend) {
        // Both turns wait at the same gate. It stays shut until the phone's response has ended, so
        // that one cannot have finished by itself.
        backend.turns = {heldTurn(turnGate, QStringLiteral("Mine.")), heldTurn(turnGate, QStringLiteral("Theirs."))};
    };
    const auto phone = start(request(QStringLiteral("one")), QStringLiteral("key-1"), QStringLiteral("session-1"),
                             QStringLiteral("agent"), QStringLiteral("phone"));
    const auto laptop = start(request(QStringLiteral("two")), QStringLiteral("key-2"), QStringLiteral("session-2"),
                              QStringLiteral("agent"), QStringLiteral("laptop"));
    ASSERT_TRUE(waitUntil([&] { return backend() && backend()->inputs.size() == 2; }));
    // Names only the owner. The laptop's response at the same agent has to go on, which is checked
    // before the gate is opened.
    service.cancelResponsesOf(QStringLiteral("phone"));
    waitFor(phone);
    EXPECT_EQ(errorText(phone->error), QStringLiteral("cancelled / The Response was cancelled."));
    EXPECT_FALSE(laptop->done);
    turnGate.resolve();
    waitFor(laptop);
    EXPECT_EQ(laptop->response->status, QStringLiteral("completed"));
}

// Forgotten while its agent is still being started: the response ends
// cancelled there and then, and its turn never reaches the agent.
TEST_F(ResponseKeys, AForgottenOwnersResponseStillBeingSetUpNeverStarts)
{
    buildGate = AsyncResult<void>();
    const auto phone = start(request(QStringLiteral("one")), QStringLiteral("key-1"), QStringLiteral("session-1"),
                             QStringLiteral("agent"), QStringLiteral("phone"));
    const auto laptop = start(request(QStringLiteral("two")), QStringLiteral("key-2"), QStringLiteral("session-2"),
                              QStringLiteral("agent"), QStringLiteral("laptop"));
    pumpEvents();
    // Both responses wait for the one build, which is counted although the gate still holds it.
    ASSERT_EQ(builds, 1);
    // The cancel has to come before the gate opens; afterwards the phone's turn could already have
    // been sent.
    service.cancelResponsesOf(QStringLiteral("phone"));
    buildGate->resolve();
    waitFor(phone);
    waitFor(laptop);
    EXPECT_EQ(errorText(phone->error), QStringLiteral("cancelled / The Response was cancelled."));
    ASSERT_TRUE(laptop->response);
    EXPECT_EQ(laptop->response->status, QStringLiteral("completed"));
    ASSERT_TRUE(backend());
    // Exactly one turn arrived, and its text shows that it is the laptop's. This has to be an
    // assertion that stops the test, because constFirst() must not be called on an empty list.
    ASSERT_EQ(backend()->inputs.size(), 1);
    EXPECT_EQ(backend()->inputs.constFirst().text, QStringLiteral("two"));

    // Its key stays spent: asked again, it answers from what it ended with.
    const auto again = start(request(QStringLiteral("one")), QStringLiteral("key-1"), QStringLiteral("session-1"),
                             QStringLiteral("agent"), QStringLiteral("phone"));
    waitFor(again);
    EXPECT_EQ(errorText(again->error), QStringLiteral("cancelled / The Response was cancelled."));
    // The repeat did not reach the agent, even though its back end is now ready to take a turn.
    EXPECT_EQ(backend()->inputs.size(), 1);
}
