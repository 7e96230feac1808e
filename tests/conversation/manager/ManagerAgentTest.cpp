/*
 * Drives a manager agent against scripted bots and checks which bot gets a chat message, what the
 * stored messages then say and which trace lines the turn leaves. Tests set the fixture's switches
 * and any chat history first, then call start() and makeAgent(), and script bot turns between
 * those two calls. send() only stores messages; the turn itself runs inside pumpEvents(), so
 * checks before the pump see a waiting reply and checks after it see the outcome. A turn or choice
 * that waits on an AsyncResult stays open until the test resolves it, which lets a test stop,
 * detach or change a bot's status midway.
 */
#include "ManagerAgentTestSupport.h"

#include "ConversationTestSupport.h"

namespace nemba::test {
namespace {

// Adds nothing to the fixture. It gives the TEST_F cases a suite apart from the parameterised one
// below, since GoogleTest ties a suite name to one fixture class.
class ManagerAgentTest : public ManagerAgentFixture
{
};

TEST_F(ManagerAgentTest, WithoutTheModelTheFirstConnectedBotAnswersAndItsReplyReachesTheMessages)
{
    start();
    // The first braces hold the turn's steps. With none, the result arrives within the same
    // pumpEvents() that starts the turn.
    backend(botA)->turns = {ScriptedBackend::Turn{{}, BackendResult{QStringLiteral("Hi there"), {}, {}}, {}}};
    makeAgent();
    int messageChanges = 0;
    // Connected after makeAgent(), so the count covers the send alone: the user's message and the
    // streaming placeholder must arrive with one signal, not two.
    QObject::connect(agent.get(), &AbstractManagerAgent::messagesChanged, [&] { ++messageChanges; });

    send(QStringLiteral("  Hello  "));
    // Stored at once; the turn itself runs only on a later event-loop turn.
    ASSERT_EQ(agent->messages().size(), 2);
    EXPECT_EQ(agent->messages().at(0).content, QStringLiteral("Hello"));
    EXPECT_EQ(agent->messages().at(0).origin, MessageOrigin::user());
    EXPECT_TRUE(lastMessage().isStreaming);
    EXPECT_TRUE(agent->isResponding());
    EXPECT_TRUE(agent->turn().has_value());
    EXPECT_EQ(messageChanges, 1);
    // The transaction opens when the turn runs, not when the message is stored.
    EXPECT_TRUE(traced(QStringLiteral("transaction")).isEmpty());

    pumpEvents();
    ASSERT_EQ(backend(botA)->inputs.size(), 1);
    EXPECT_EQ(backend(botA)->inputs.first().text, QStringLiteral("Hello"));
    EXPECT_TRUE(backend(botB)->inputs.isEmpty());
    EXPECT_FALSE(agent->isResponding());
    EXPECT_FALSE(agent->turn().has_value());
    ASSERT_EQ(agent->messages().size(), 2);
    EXPECT_EQ(lastMessage().content, QStringLiteral("Hi there"));
    EXPECT_FALSE(lastMessage().isStreaming);
    // Read from the store, not the agent: the flag must be cleared in what a later agent would
    // load.
    EXPECT_FALSE(store->messages(chatID).constLast().awaitsDelegationResult);
    // Two bots are candidates, yet without a model no selector may be made; the first candidate is
    // taken directly.
    EXPECT_EQ(selector->made, 0);
    // The whole list is compared, so an additional, missing or reordered line fails as well.
    EXPECT_EQ(traced(QStringLiteral("transaction")),
              (QStringList{QStringLiteral("transaction Manager chat-1"),
                           QStringLiteral("transaction nemba.turn.candidate_count=2"),
                           QStringLiteral("transaction nemba.turn.mentioned=false"),
                           QStringLiteral("transaction nemba.turn.backend_id=bot-a"),
                           QStringLiteral("transaction finish 1")}));
    EXPECT_TRUE(traced(QStringLiteral("on-device")).isEmpty());
}

TEST_F(ManagerAgentTest, TheBotGetsTheEarlierConversationAsInstructions)
{
    // Seeded before the agent exists, so these messages are history to it and not part of the new
    // turn.
    seedChat({chatMessage(QStringLiteral("u0"), MessageOrigin::user(), QStringLiteral("Earlier question"), 1),
              chatMessage(QStringLiteral("m0"), MessageOrigin::manager(), QStringLiteral("Earlier answer"), 2)});
    start();
    makeAgent();

    send(QStringLiteral("Next"));
    pumpEvents();
    ASSERT_EQ(backend(botA)->inputs.size(), 1);
    // Only the two earlier messages appear. "Next" travels as the input's text, and repeating it
    // here would give the bot the request twice.
    EXPECT_EQ(backend(botA)->inputs.first().instructions,
              QStringLiteral("Use the relevant conversation only to understand the current request.\n\n"
                             "Relevant conversation:\nUser: Earlier question\nAssistant: Earlier answer"));
}

// How the on-device choice ends: the bot that answers and the span's lines.
struct OnDeviceCase
{
    const char *name;
    bool model;
    // Makes the selector throw instead of returning its choice. Without a model it has no effect,
    // as no selector is asked.
    bool fails;
    const char *answering;
    // The on-device lines in order; empty when no choice was run.
    QStringList span;
};

class OnDeviceChoiceTest : public ManagerAgentFixture, public ::testing::WithParamInterface<OnDeviceCase>
{
};

TEST_P(OnDeviceChoiceTest, FallsBackToTheFirstCandidate)
{
    const OnDeviceCase &c = GetParam();
    modelAvailable = c.model;
    // Set to the second bot in each case, so bot-b answering proves the choice was used and bot-a
    // answering proves the fallback.
    selector->choice = botB;
    if (c.fails)
        selector->error = std::make_exception_ptr(std::runtime_error("schema"));
    start();
    makeAgent();

    send(QStringLiteral("Pick one"));
    pumpEvents();
    EXPECT_EQ(backend(BackendID{QString::fromLatin1(c.answering)})->inputs.size(), 1);
    EXPECT_EQ(traced(QStringLiteral("on-device")), c.span);
    // A failed choice marks only its own span. The turn still reaches a bot and finishes like a
    // successful one.
    EXPECT_EQ(traced(QStringLiteral("transaction finish")), QStringList{QStringLiteral("transaction finish 1")});
    // A selector serves one choice.
    EXPECT_FALSE(agent->hasSelector());
}

// The last argument names each case after its `name` field, which GoogleTest requires to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Choices, OnDeviceChoiceTest,
    ::testing::Values(
        OnDeviceCase{"chosen", true, false, "bot-b",
                     {QStringLiteral("on-device chat-1"), QStringLiteral("on-device finish 1")}},
        OnDeviceCase{"failed", true, true, "bot-a",
                     {QStringLiteral("on-device chat-1"), QStringLiteral("on-device finish 11")}},
        OnDeviceCase{"noModel", false, false, "bot-a", {}}),
    [](const ::testing::TestParamInfo<OnDeviceCase> &info) { return std::string(info.param.name); });

TEST_F(ManagerAgentTest, PrewarmKeepsASelectorReadyOnlyWhileAChoiceIsNeeded)
{
    modelAvailable = true;
    start();
    makeAgent();
    // Made with an empty draft: two connected bots need a choice.
    EXPECT_TRUE(agent->hasSelector());
    EXPECT_EQ(selector->prewarms, 1);

    // A mention already settles who answers, so the selector that was ready is dropped.
    agent->prewarm(QStringLiteral("@Bea can you"));
    EXPECT_FALSE(agent->hasSelector());
    agent->prewarm(QStringLiteral("Anyone"));
    EXPECT_TRUE(agent->hasSelector());
    // One was made with the agent and one for this draft. A count of 1 would mean the mention had
    // merely hidden the first.
    EXPECT_EQ(selector->made, 2);

    // With Bea offline only one connected bot remains, so the same draft no longer needs a choice.
    setStatus(botB, BackendConnectionStatus::offline(QStringLiteral("Gone")));
    agent->prewarm(QStringLiteral("Anyone"));
    EXPECT_FALSE(agent->hasSelector());
}

TEST_F(ManagerAgentTest, StopDuringTheOnDeviceChoiceSaysTheReplyStopped)
{
    modelAvailable = true;
    // An unresolved result holds the selection open, so that stop() arrives in the middle of it.
    selector->gate = AsyncResult<void>();
    start();
    makeAgent();

    send(QStringLiteral("Pick one"));
    pumpEvents();
    // Proves the choice has begun; otherwise the test would cover stopping a turn before its
    // choice.
    ASSERT_EQ(selector->selections, 1);
    agent->stop();
    pumpEvents();

    EXPECT_EQ(lastMessage().content, QStringLiteral("Reply stopped."));
    EXPECT_EQ(lastMessage().origin, MessageOrigin::manager());
    EXPECT_FALSE(lastMessage().isStreaming);
    EXPECT_FALSE(agent->isResponding());
    // Unlike a failed choice, a stopped one must not fall back to the first candidate.
    EXPECT_TRUE(backend(botA)->inputs.isEmpty());
    EXPECT_TRUE(backend(botB)->inputs.isEmpty());
    EXPECT_EQ(traced(QStringLiteral("on-device finish")), QStringList{QStringLiteral("on-device finish 12")});
    EXPECT_EQ(traced(QStringLiteral("transaction finish")), QStringList{QStringLiteral("transaction finish 12")});
}

TEST_F(ManagerAgentTest, StopAlsoEndsTheChatsRunningDelegatedTurn)
{
    start();
    AsyncResult<void> gate;
    backend(botA)->turns = {ScriptedBackend::Turn{{ScriptedBackend::wait(gate)}, {}, {}}};
    makeAgent();
    send(QStringLiteral("Work"));
    pumpEvents();
    // A recorded token means the bot has the request. From here the manager's own turn is over,
    // and stop() has to reach the delegated one.
    ASSERT_EQ(backend(botA)->sendTokens.size(), 1);

    agent->stop();
    pumpEvents();

    // Cancellation must show in both places: the token the bot was given and the status of the
    // thread's last turn.
    EXPECT_TRUE(backend(botA)->sendTokens.constFirst().isCancelled());
    ASSERT_EQ(center->threads().size(), 1);
    EXPECT_EQ(center->threads().constFirst().turns.constLast().status.kind(), DelegationTurnStatus::Kind::cancelled);
    EXPECT_FALSE(lastMessage().isStreaming);
    // Resolved only after the checks, so the cancelled state can't come from the gate opening.
    gate.resolve();
    pumpEvents();
}

TEST_F(ManagerAgentTest, ABotThatBecameUnavailableGetsAFailedTurnAndItsFirstLineIsPosted)
{
    modelAvailable = true;
    AsyncResult<void> gate;
    // The selector gets a copy of the handle. Copies share one state, so resolving the local one
    // releases the selection.
    selector->gate = gate;
    selector->choice = botA;
    start();
    makeAgent();

    send(QStringLiteral("Pick one"));
    pumpEvents();
    // Changed while the choice is pending: Ada was connected when the candidates were gathered and
    // is unavailable once she is chosen.
    setStatus(botA, BackendConnectionStatus::unavailable(QStringLiteral("Its key was refused.")));
    gate.resolve();
    pumpEvents();

    EXPECT_EQ(lastMessage().origin, MessageOrigin::system());
    // The chat gets only the text before the first line break. The reason, "Its key was refused.",
    // stays in the thread's failed turn below.
    EXPECT_EQ(lastMessage().content, QStringLiteral("Couldn't reach Ada."));
    ASSERT_EQ(center->threads().size(), 1);
    const DelegationThread thread = center->threads().constFirst();
    EXPECT_EQ(thread.backendID, botA);
    EXPECT_EQ(thread.turns.constLast().status,
              DelegationTurnStatus::failed(QStringLiteral("Couldn't reach Ada.\n\nIts key was refused.")));
    // The link to the thread is how the chat leads to the full error.
    EXPECT_TRUE(lastMessage().delegationIDs.contains(thread.id));
    EXPECT_TRUE(backend(botA)->inputs.isEmpty());
    EXPECT_EQ(traced(QStringLiteral("transaction finish")), QStringList{QStringLiteral("transaction finish 10")});
}

TEST_F(ManagerAgentTest, WhenNoBotCanTakeTheMessageTheManagerSaysWhy)
{
    start();
    makeAgent();
    const auto connected = BackendConnectionStatus::connected(QStringLiteral("m"));
    const auto offline = BackendConnectionStatus::offline(QStringLiteral("Gone"));
    // The cases share one agent and run in this order. The bound one comes last because nothing
    // here unbinds the chat. In it Bea is connected and mentioned, yet the answer names Ada: a
    // session's bot takes precedence over a mention.
    const struct
    {
        const char *name;
        BackendConnectionStatus a;
        BackendConnectionStatus b;
        bool bound; // to a session of Ada
        const char *text;
        // Passed to send() beside the text; the other cases address a bot by mention or not at
        // all.
        std::optional<BackendID> recipient;
        const char *said;
    } cases[] = {
        {"address no longer set up", connected, connected, false, "Hello", BackendID{QStringLiteral("bot-gone")},
         "That bot is no longer set up, so I couldn't pass that on. Choose another bot and send this again."},
        {"address not connected", connected, offline, false, "@Bea hello", std::nullopt,
         "Bea isn't connected, so I couldn't pass that on. Reconnect it and send this again."},
        {"none connected", offline, offline, false, "Hello", std::nullopt,
         "No bot is connected, so I couldn't pass that on. Reconnect one and send this again."},
        {"session bot not connected", offline, connected, true, "@Bea hello", std::nullopt,
         "Ada isn't connected, so I couldn't pass that on. Reconnect it and send this again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bound)
            bindSession(botA);
        setStatus(botA, c.a);
        setStatus(botB, c.b);
        // Cleared per case, so the single finish line expected below belongs to this send and not
        // to an earlier one.
        tracing->log.clear();
        const qsizetype threads = center->threads().size();

        send(QString::fromUtf8(c.text), c.recipient);
        pumpEvents();
        EXPECT_EQ(lastMessage().origin, MessageOrigin::system());
        EXPECT_EQ(lastMessage().content, QString::fromUtf8(c.said));
        // Compared with the count before the send: a message that no bot can take must not open a
        // thread, unlike a bot that fails after it was chosen.
        EXPECT_EQ(center->threads().size(), threads);
        EXPECT_EQ(traced(QStringLiteral("transaction finish")), QStringList{QStringLiteral("transaction finish 9")});
    }
    // Not even the connected bot a bound chat mentions.
    EXPECT_TRUE(backend(botB)->inputs.isEmpty());
}

TEST_F(ManagerAgentTest, ARecipientAloneIsNoMention)
{
    start();
    makeAgent();
    // The recipient alone routes the message to Bea, but the trace reports a mention only when the
    // text holds one.
    send(QStringLiteral("Hello"), botB);
    pumpEvents();
    EXPECT_EQ(backend(botB)->inputs.size(), 1);
    EXPECT_TRUE(tracing->log.contains(QStringLiteral("transaction nemba.turn.mentioned=false")));
}

TEST_F(ManagerAgentTest, AMentionedBotAnswersWithoutReadingItsOwnName)
{
    start();
    makeAgent();

    send(QStringLiteral("@Bea what's new?"));
    // Stored with the mention as a link, so a rename keeps it.
    EXPECT_TRUE(agent->messages().constFirst().content.startsWith(QStringLiteral("[@Bea](nemba://agent/bot-b)")));
    pumpEvents();

    ASSERT_EQ(backend(botB)->inputs.size(), 1);
    // Both the mention and the blank after it are cut from what the bot reads, while the stored
    // message keeps them.
    EXPECT_EQ(backend(botB)->inputs.first().text, QStringLiteral("what's new?"));
    EXPECT_TRUE(tracing->log.contains(QStringLiteral("transaction nemba.turn.mentioned=true")));
}

TEST_F(ManagerAgentTest, SendStoresNothingForBlankTextOrWhileResponding)
{
    start();
    AsyncResult<void> gate;
    backend(botA)->turns = {ScriptedBackend::Turn{{ScriptedBackend::wait(gate)}, {}, {}}};
    makeAgent();

    send(QStringLiteral(" \n\t "));
    EXPECT_TRUE(agent->messages().isEmpty());
    EXPECT_FALSE(agent->isResponding());

    send(QStringLiteral("First"));
    send(QStringLiteral("Second"));
    // "First" and its placeholder. The second send arrives while the first is still responding and
    // is dropped, not queued.
    EXPECT_EQ(agent->messages().size(), 2);
    pumpEvents();
    EXPECT_EQ(backend(botA)->inputs.size(), 1);

    // The manager turn ended with the hand-off; the bot's reply may still run.
    agent->send(QString(), {localFile(QStringLiteral("f1"))}, std::nullopt, {});
    // Two messages from "First", then the attachment's message and its placeholder. An attachment
    // is enough to send with empty text.
    ASSERT_EQ(agent->messages().size(), 4);
    EXPECT_EQ(agent->messages().at(2).content, QString());
    EXPECT_EQ(agent->messages().at(2).attachments.size(), 1);
    gate.resolve();
    pumpEvents();
}

TEST_F(ManagerAgentTest, RetryRunsTheRequestBeforeAnInterruptedReplyOnce)
{
    // Placed between the question and a settled reply, so retry has to find the request before
    // this message and not simply the chat's last one.
    ChatMessage interrupted = chatMessage(QStringLiteral("m1"), MessageOrigin::manager(), QString(), 2);
    interrupted.wasInterrupted = true;
    seedChat({chatMessage(QStringLiteral("u1"), MessageOrigin::user(), QStringLiteral("Question"), 1), interrupted,
              chatMessage(QStringLiteral("m2"), MessageOrigin::manager(), QStringLiteral("Settled"), 3)});
    start();
    makeAgent();

    agent->retry(QStringLiteral("m2"), std::nullopt); // not interrupted
    agent->retry(QStringLiteral("u1"), std::nullopt); // not interrupted either
    agent->retry(QStringLiteral("nope"), std::nullopt);
    EXPECT_EQ(agent->messages().size(), 3);

    agent->retry(QStringLiteral("m1"), std::nullopt);
    agent->retry(QStringLiteral("m1"), std::nullopt); // while responding
    pumpEvents();

    // Three seeded messages plus the repeated question at index 3 and its reply at index 4. The
    // second retry added nothing.
    ASSERT_EQ(agent->messages().size(), 5);
    // The old reply is settled with a fixed text and loses its flag, which keeps it from being
    // retried again.
    EXPECT_EQ(agent->messages().at(1).content, QStringLiteral("Reply interrupted."));
    EXPECT_FALSE(agent->messages().at(1).wasInterrupted);
    EXPECT_EQ(agent->messages().at(3).content, QStringLiteral("Question"));
    EXPECT_EQ(agent->messages().at(3).origin, MessageOrigin::user());
    EXPECT_EQ(backend(botA)->inputs.size(), 1);
    EXPECT_EQ(traced(QStringLiteral("transaction finish")).size(), 1);
}

TEST_F(ManagerAgentTest, AttachReplaysRepliesThatFinishedUnheardOnce)
{
    start();
    backend(botA)->turns = {ScriptedBackend::Turn{{}, BackendResult{QStringLiteral("Done"), {}, {}}, {}}};
    // With false the agent isn't listening yet, so the reply finishes unheard and the center keeps
    // it as undelivered.
    makeAgent(false);

    send(QStringLiteral("Work"));
    pumpEvents();
    ASSERT_EQ(center->undelivered(chatID).size(), 1);
    EXPECT_TRUE(store->messages(chatID).constLast().awaitsDelegationResult);

    agent->attach();
    EXPECT_TRUE(center->undelivered(chatID).isEmpty());
    EXPECT_TRUE(center->listeners().contains(chatID));
    EXPECT_FALSE(store->messages(chatID).constLast().awaitsDelegationResult);
    EXPECT_EQ(lastMessage().content, QStringLiteral("Done"));

    int messageChanges = 0;
    QObject::connect(agent.get(), &AbstractManagerAgent::messagesChanged, [&] { ++messageChanges; });
    // Attaching again, and again after stopListening(), finds nothing undelivered, so the reply
    // isn't written twice and no change is signalled.
    agent->attach();
    agent->stopListening();
    EXPECT_FALSE(center->listeners().contains(chatID));
    agent->attach();
    EXPECT_EQ(messageChanges, 0);
}

TEST_F(ManagerAgentTest, AfterDetachACompletionWritesNothing)
{
    start();
    AsyncResult<void> gate;
    backend(botA)->turns = {ScriptedBackend::Turn{{ScriptedBackend::wait(gate)}, BackendResult{QStringLiteral("Late"), {}, {}}, {}}};
    makeAgent();
    send(QStringLiteral("Work"));
    pumpEvents();
    ASSERT_EQ(backend(botA)->inputs.size(), 1);

    agent->detach();
    gate.resolve();
    pumpEvents();

    EXPECT_TRUE(agent->isDiscarded());
    // The placeholder stays marked as waiting, which together with the undelivered reply lets a
    // later attach() fill it in.
    EXPECT_TRUE(store->messages(chatID).constLast().awaitsDelegationResult);
    // Kept for the chat's next agent.
    EXPECT_EQ(center->undelivered(chatID).size(), 1);
    send(QStringLiteral("Ignored"));
    // Still the two messages of "Work": a discarded agent ignores sends.
    EXPECT_EQ(store->messages(chatID).size(), 2);
}

TEST_F(ManagerAgentTest, ATurnOfADroppedAgentEndsBeforeItStarts)
{
    start();
    makeAgent();
    send(QStringLiteral("Hello"));
    // Dropped between storing the message and running the turn, so the turn already queued must
    // notice that its agent is gone.
    agent.reset();
    pumpEvents();

    EXPECT_TRUE(backend(botA)->inputs.isEmpty());
    EXPECT_TRUE(traced(QStringLiteral("transaction")).isEmpty());
    EXPECT_FALSE(center->listeners().contains(chatID));
}

} // namespace
} // namespace nemba::test
