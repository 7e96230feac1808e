/*
 * Checks how a running turn is cancelled, by its response or by one waiter, and when its
 * completion is announced. A scripted back end plays the turn and stops at a gate, so the test
 * acts while the turn is surely under way and then opens the gate or leaves it shut. The
 * completion hook collects announcements in a list shared by the tests' helpers. A script has to
 * be in place before the first call starts, because it is applied to the back end as that is
 * built.
 */
#include "HostTestSupport.h"

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// The hook is installed in the constructor, before a test can start a turn, so no announcement is
// missed.
class CancelledResponses : public HostFixture
{
protected:
    CancelledResponses()
    {
        service.turnCompletionHook()->install([this](TurnCompletionEvent event) -> QCoro::Task<> {
            announced.append(event);
            co_return;
        });
    }

    // The turn streams "Working" and then stops at the gate. `text` is its final answer, which a
    // caller sees only if the gate is opened. Call this before the first start().
    void holdTurn(const QString &text = QStringLiteral("Finished anyway."))
    {
        prepare = [this, text](ScriptedBackend &backend) {
            ScriptedBackend::Turn turn;
            turn.steps = {ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("Working"))),
                          ScriptedBackend::wait(turnGate)};
            turn.result.text = text;
            backend.turns = {turn};
        };
    }

    void waitForTurn()
    {
        // backend() is null until the back end is built, hence the check before `inputs` is read.
        // One input means the turn has reached the agent; pumping events afterwards lets its first
        // delta arrive.
        ASSERT_TRUE(waitUntil([&] { return backend() && backend()->inputs.size() == 1; }));
        pumpEvents();
    }

    AsyncResult<void> turnGate;
    QList<TurnCompletionEvent> announced;
};

} // namespace

TEST_F(CancelledResponses, CancellingTheRightResponseStopsTheTurn)
{
    holdTurn();
    const auto call = start(request(QStringLiteral("hi")));
    waitForTurn();
    const QString id = call->events.first().response->id;

    // Anything that does not match exactly changes nothing.
    struct Miss
    {
        QString id, session, agent, owner;
    };
    // Each row differs from the running response in exactly one value: its id, session, agent or
    // owner.
    const QList<Miss> misses{
        {QStringLiteral("resp_OTHER"), QStringLiteral("session-1"), QStringLiteral("agent"), QStringLiteral("local")},
        {id, QStringLiteral("session-2"), QStringLiteral("agent"), QStringLiteral("local")},
        {id, QStringLiteral("session-1"), QStringLiteral("agent-2"), QStringLiteral("local")},
        {id, QStringLiteral("session-1"), QStringLiteral("agent"), QStringLiteral("phone")},
    };
    for (const Miss &miss : misses)
        service.cancelResponse(miss.id, miss.session, miss.agent, miss.owner);
    pumpEvents();
    EXPECT_FALSE(call->done);
    EXPECT_FALSE(backend()->sendTokens.value(0).isCancelled());

    service.cancelResponse(id, QStringLiteral("session-1"), QStringLiteral("agent"), QStringLiteral("local"));
    // The gate is still shut here, so the call can end only through the cancel.
    waitFor(call);
    EXPECT_EQ(errorText(call->error), QStringLiteral("cancelled / The Response was cancelled."));
    const ResponseStreamEvent &last = call->events.last();
    EXPECT_EQ(last.type, QStringLiteral("response.cancelled"));
    ASSERT_TRUE(last.response && last.error);
    EXPECT_EQ(last.response->status, QStringLiteral("cancelled"));
    EXPECT_EQ(last.error->message, QStringLiteral("The Response was cancelled."));
    // The text so far stays in the cancelled response.
    EXPECT_EQ(last.response->output.value(0).outputText(), QStringLiteral("Working"));

    // Finished responses are not cancelled again; nothing is announced.
    service.cancelResponse(id, QStringLiteral("session-1"), QStringLiteral("agent"), QStringLiteral("local"));
    pumpEvents();
    EXPECT_TRUE(announced.isEmpty());
}

TEST_F(CancelledResponses, ABackEndThatIgnoresTheCancelCompletesAndIsAnnounced)
{
    holdTurn();
    // A copy, because the next assignment replaces `prepare`. The new function holds it by
    // reference, so it has to live until the back end is built.
    const auto ignoring = prepare;
    prepare = [&](ScriptedBackend &backend) {
        ignoring(backend);
        backend.ignoresCancellation = true;
        backend.sessions = {BackendSession{QStringLiteral("session-1"), QStringLiteral("Trip plans")}};
    };
    const auto call = start(request(QStringLiteral("hi")));
    waitForTurn();
    service.cancelResponse(call->events.first().response->id, QStringLiteral("session-1"), QStringLiteral("agent"),
                           QStringLiteral("local"));
    pumpEvents();
    // The cancel alone does not end the call: the outcome waits for the agent, which is held at
    // the gate.
    EXPECT_FALSE(call->done);
    turnGate.resolve();
    waitFor(call);
    ASSERT_TRUE(call->response);
    EXPECT_EQ(call->response->status, QStringLiteral("completed"));
    // The announcement may come after the response is complete, so it is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return !announced.isEmpty(); }));
    EXPECT_EQ(announced.first().chatTitle, QStringLiteral("Trip plans"));
    EXPECT_EQ(announced.first().replyText, QStringLiteral("Finished anyway."));
    EXPECT_TRUE(announced.first().succeeded);
}

TEST_F(CancelledResponses, TheTitleFallsBackAfterTenSecondsOfTheClock)
{
    const AsyncResult<void> listing;
    prepare = [&](ScriptedBackend &backend) {
        // Holds back the session list, from which the announcement would take the chat's title.
        backend.listGate = listing;
        backend.turns = {ScriptedBackend::Turn{{}, BackendResult{QStringLiteral("Done."), std::nullopt, std::nullopt}, {}}};
    };
    const auto call = start(request(QStringLiteral("hi")));
    waitFor(call);
    // The clock may move only once the listing has begun; otherwise the time advanced could pass
    // before the wait for the title starts.
    ASSERT_TRUE(waitUntil([&] { return backend()->log.contains(QStringLiteral("listSessions")); }));

    // 9999 ms is one short of the limit and announces nothing; the next 1 ms makes 10000 and
    // brings the fallback title.
    clock.advance(9999ms);
    pumpEvents();
    EXPECT_TRUE(announced.isEmpty());
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return !announced.isEmpty(); }));
    EXPECT_EQ(announced.first().chatTitle, QStringLiteral("this chat"));
    // The listing was given up, not just ignored.
    listing.resolve();
    pumpEvents();
    EXPECT_EQ(announced.size(), 1);
}

TEST_F(CancelledResponses, CancellingOneWaitEndsOnlyThatWait)
{
    holdTurn(QStringLiteral("For the one who stayed."));
    // Both calls use the same default key, so they wait on one turn, and waitForTurn() sees one
    // input for the two of them.
    const auto leaving = start(request(QStringLiteral("hi")));
    const auto staying = start(request(QStringLiteral("hi")));
    waitForTurn();

    leaving->token.cancel();
    waitFor(leaving);
    EXPECT_EQ(errorText(leaving->error), QStringLiteral("CancellationError"));
    EXPECT_FALSE(staying->done);
    // The turn's own token stays untouched, since someone is still waiting for the answer.
    EXPECT_FALSE(backend()->sendTokens.value(0).isCancelled());

    turnGate.resolve();
    waitFor(staying);
    ASSERT_TRUE(staying->response);
    EXPECT_EQ(staying->response->output.value(0).outputText(), QStringLiteral("For the one who stayed."));

    // Each waiter saw its own "response.in_progress", numbered from the one counter.
    EXPECT_EQ(leaving->events.first().sequenceNumber, 1);
    EXPECT_EQ(staying->events.first().sequenceNumber, 2);
    // The two waiters' events took 1 and 2, so the turn's next event is 3.
    EXPECT_EQ(staying->events.value(1).type, QStringLiteral("response.created"));
    EXPECT_EQ(staying->events.value(1).sequenceNumber, 3);
}
