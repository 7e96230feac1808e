// Text a bot streams before any answer is the reply the bubble shows, while the
// turn runs and after it ends: through the center's update sink and delta
// buffer, the turn's items, the exchange's activity card and the projected
// owner message.

#include "DelegationCenterTestSupport.h"

#include "BackendError.h"
#include "BackendQuestion.h"
#include "BackendQuestionInteraction.h"
#include "Exchange.h"
#include "ExchangeProjection.h"
#include "foundation/async/AsyncResult.h"

using namespace nemba;
using namespace nemba::test;

namespace streaming_reply_test {

using Step = ScriptedBackend::Step;

// One piece of streamed text. Consecutive pieces run together into a single item, so "Hel" and
// "lo" are shown as "Hello".
Step streamed(const QString &text)
{
    return ScriptedBackend::update(BackendUpdate::delta(text));
}

Step toolStep(const QString &id)
{
    // The tool is left in the working state. What matters to these tests is its place: text before
    // it becomes narration, and text after it starts a new item.
    return ScriptedBackend::update(BackendUpdate::tool(toolEvent(id, QStringLiteral("shell"), BackendToolStatus::working)));
}

Step questionStep(const QString &id)
{
    BackendInteraction interaction;
    interaction.id = id;
    interaction.kind = BackendInteractionKind::question(
        BackendQuestionInteraction({BackendQuestion{QStringLiteral("q"), QStringLiteral("Which one?")}}));
    return ScriptedBackend::update(BackendUpdate::interaction(interaction));
}

// "activity:<text>", "answer:<text>" or "tool:<id>" per item.
QStringList described(const DelegationTurnItems &items)
{
    // Puts the kind in front of the content, so a comparison fails when the right text sits under
    // the wrong kind. Each kind is read through the accessor that holds its payload.
    QStringList lines;
    for (const DelegationTurnItem &item : items) {
        switch (item.kind()) {
        case DelegationTurnItem::Kind::activity:
            lines.append(QStringLiteral("activity:") + item.text()->content);
            break;
        case DelegationTurnItem::Kind::answer:
            lines.append(QStringLiteral("answer:") + item.text()->content);
            break;
        case DelegationTurnItem::Kind::reasoning:
            lines.append(QStringLiteral("reasoning:") + item.text()->content);
            break;
        case DelegationTurnItem::Kind::tool:
            lines.append(QStringLiteral("tool:") + item.toolEvent()->id);
            break;
        case DelegationTurnItem::Kind::interaction:
            lines.append(QStringLiteral("interaction:") + item.interactionRequest()->id);
            break;
        }
    }
    return lines;
}

// How the turn is brought to its end: result and failure come from the backend once its gate
// opens, cancel comes from the center while the gate is still shut.
enum class Ending { result, cancel, failure };

struct Case
{
    const char *name;
    QList<Step> steps;
    Ending ending;
    // The result's text (Ending::result).
    QString answer;
    // Empty when a tool or a question follows the text, because the text has then become narration
    // and shows on the card.
    QString runningReply;
    QStringList runningCard;
    // The bubble's text once the turn ended.
    QString finalContent;
    // Equals the running card except where a different final answer pushes the streamed draft down
    // into the activity.
    QStringList finalCard;
    // The streamed item becomes the answer under its id.
    bool keepsItemID;
};

} // namespace streaming_reply_test

TEST_F(DelegationCenterFixture, StreamedTextIsTheReplyWhileRunningAndAfter)
{
    using namespace streaming_reply_test;
    const auto failure = BackendError::unreachable(QStringLiteral("Lost the bot."));
    // The note is in italics when it follows streamed text. With no text to follow, the cases
    // below expect the same sentence without the asterisks, as the whole message.
    const QString stopped = QStringLiteral("*That task was stopped before Ada finished.*");
    // Built with the projection's own function, so the test follows its wording. The suffix is
    // expected because the turn had streamed text before it failed.
    const QString failedSentence = ExchangeProjection::statusSentence(
        DelegationTurnStatus::failed(failure.description() + QStringLiteral(" (partial output was captured)")),
        QStringLiteral("Ada"), std::nullopt);
    // An empty answer lets the streamed text stand as the result. "All done." matches the streamed
    // "All **done**.", so the formatted version and its item stay; "Final words" does not match
    // "Drafting", so it becomes a new item and the draft moves to the card. When Stop falls inside
    // a code block, the fence is closed before the note, which would otherwise be shown as code.
    const QList<Case> cases{
        {"deltas only", {streamed("Hel"), streamed("lo")}, Ending::result, QString(), "Hello", {}, "Hello", {}, true},
        {"deltas, a tool, deltas",
         {streamed("Let me look."), toolStep("t1"), streamed("Found "), streamed("it.")},
         Ending::result,
         "Found it.",
         "Found it.",
         {"activity:Let me look.", "tool:t1"},
         "Found it.",
         {"activity:Let me look.", "tool:t1"},
         true},
        {"deltas, then the matching answer",
         {streamed("All **done**"), streamed(".")},
         Ending::result,
         "All done.",
         "All **done**.",
         {},
         "All **done**.",
         {},
         true},
        {"deltas, then another answer",
         {streamed("Drafting")},
         Ending::result,
         "Final words",
         "Drafting",
         {},
         "Final words",
         {"activity:Drafting"},
         false},
        {"deltas, then Stop",
         {streamed("Half a "), streamed("reply")},
         Ending::cancel,
         QString(),
         "Half a reply",
         {},
         "Half a reply\n\n" + stopped,
         {},
         true},
        {"Stop inside a code block",
         {streamed("Look:\n\n```sh\nls -l")},
         Ending::cancel,
         QString(),
         "Look:\n\n```sh\nls -l",
         {},
         "Look:\n\n```sh\nls -l\n```\n\n" + stopped,
         {},
         true},
        {"Stop after narration and a tool",
         {streamed("Checking."), toolStep("t1")},
         Ending::cancel,
         QString(),
         QString(),
         {"activity:Checking.", "tool:t1"},
         QStringLiteral("That task was stopped before Ada finished."),
         {"activity:Checking.", "tool:t1"},
         true},
        {"Stop at a question after narration",
         {streamed("I need to know one thing."), questionStep("i1")},
         Ending::cancel,
         QString(),
         QString(),
         {"activity:I need to know one thing."},
         QStringLiteral("That task was stopped before Ada finished."),
         {"activity:I need to know one thing."},
         true},
        {"deltas, then a failure",
         {streamed("Partly")},
         Ending::failure,
         QString(),
         "Partly",
         {},
         "Partly\n\n" + failedSentence,
         {},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case. The wait on it is the last step, so the turn stays running
        // after its updates until the case decides how it ends.
        AsyncResult<void> gate;
        ScriptedBackend::Turn turn;
        turn.steps = c.steps;
        turn.steps.append(ScriptedBackend::wait(gate));
        turn.result.text = c.answer;
        // The error takes effect only after the steps, so the text has been streamed by the time
        // the turn fails.
        if (c.ending == Ending::failure)
            turn.error = std::make_exception_ptr(failure);
        backend->turns = {turn};
        // Every case uses a chat named after itself, so value(0) below finds its own thread and
        // not one left by an earlier case.
        const QString chat = QLatin1String(c.name);
        const DelegationCenter::SendResult sent = center->send(botID, request(QStringLiteral("go")), std::nullopt, chat);
        settle();
        // Streamed text waits in the center's delta buffer, and settling alone does not move the
        // clock. Advancing by the flush delay brings it into the turn before the running state is
        // looked at.
        advance(DelegationCenter::deltaFlushDelay);

        // Takes the turn, the projected message and the card from one copy of the thread, so the
        // three can be compared with each other. It is called once before the ending and once
        // after.
        const auto look = [&] {
            const DelegationThread thread = center->threadsInChat(chat).value(0);
            ChatMessage owner = ChatMessage::make(QStringLiteral("owner"), MessageOrigin::manager(), QString(), true, false,
                                                  false, at(0), {thread.id}, {{thread.id, sent.requestID}}, true);
            // The owner message is built by hand, so its two flags have to follow the turn; the
            // projection is given both the message and the thread.
            const bool running = thread.turns.last().status == DelegationTurnStatus::running();
            owner.isStreaming = running;
            owner.awaitsDelegationResult = running;
            const MessageList projected = ExchangeProjection::messages({owner}, {thread});
            const QList<Exchange> exchanges = ExchangeProjection::exchanges({owner}, {thread});
            // EXPECT and not ASSERT, because the lambda returns a value. value(0) below then
            // yields a default exchange if the list is empty.
            EXPECT_EQ(exchanges.size(), 1);
            return std::make_tuple(thread.turns.last(), projected.value(0),
                                   exchanges.value(0).activityItems());
        };
        const auto [running, runningMessage, runningCard] = look();
        ASSERT_EQ(running.status, DelegationTurnStatus::running());
        EXPECT_EQ(running.replyText().value_or(QString()), c.runningReply);
        EXPECT_EQ(runningMessage.content, c.runningReply);
        EXPECT_TRUE(runningMessage.isStreaming);
        EXPECT_EQ(described(runningCard), c.runningCard);

        // The ways to end differ, but the checks after them are shared. Opening the gate lets the
        // scripted turn go on to its result or its error, while cancelling leaves the gate
        // unresolved.
        switch (c.ending) {
        case Ending::result:
        case Ending::failure:
            gate.resolve();
            break;
        case Ending::cancel:
            center->cancelTurn(center->threadsInChat(chat).value(0).id);
            break;
        }
        settle();
        const auto [finished, finishedMessage, finishedCard] = look();
        EXPECT_NE(finished.status, DelegationTurnStatus::running());
        EXPECT_EQ(finishedMessage.content, c.finalContent);
        EXPECT_FALSE(finishedMessage.isStreaming);
        EXPECT_EQ(described(finishedCard), c.finalCard);
        // Checked for results alone: a stopped or failed message also carries a status note, which
        // is added in the projection.
        if (c.ending == Ending::result) {
            // What routines and titles read of a finished turn.
            EXPECT_EQ(finished.answerText(), c.finalContent);
        }
        // Looks for the last streamed item's ID in the finished turn. For a result it must now
        // belong to an answer: "Hello" keeps its item, while "Drafting" keeps its ID only as
        // activity and so counts as not kept. After a stop or a failure the kind does not matter.
        const DelegationTurnItem &lastStreamed = running.items.constLast();
        const bool sameID = std::any_of(finished.items.cbegin(), finished.items.cend(), [&](const DelegationTurnItem &item) {
            return item.kind() != DelegationTurnItem::Kind::tool && lastStreamed.text()
                && item.text()->id == lastStreamed.text()->id
                && (c.ending != Ending::result || item.kind() == DelegationTurnItem::Kind::answer);
        });
        // When a tool or a question came last there is no streamed text to follow, so keepsItemID
        // is not looked at in those cases.
        if (lastStreamed.text()) {
            EXPECT_EQ(sameID, c.keepsItemID);
        }
    }
}

// The stop note is made by the projection from the stored status and text, so both must survive
// the trip to disk for the message to read the same after a restart.
TEST_F(DelegationCenterFixture, AStoppedReplyKeepsItsTextAfterARestart)
{
    using namespace streaming_reply_test;
    AsyncResult<void> gate;
    ScriptedBackend::Turn turn;
    turn.steps = {streamed("Words so far"), ScriptedBackend::wait(gate)};
    backend->turns = {turn};
    const DelegationCenter::SendResult sent = center->send(botID, request(QStringLiteral("go")), std::nullopt, chatID);
    settle();
    advance(DelegationCenter::deltaFlushDelay);
    center->cancelTurn(onlyThread().id);
    settle();

    // The first center goes before the flush, so that nothing can queue further saves. Without the
    // flush, the second store could read the folder before the stopped turn is in it.
    center.reset();
    store->flush();
    DelegationStore again(folder.path());
    center = makeCenter(again);
    settle();
    const DelegationThread thread = onlyThread();
    // Refers to the thread and request by ID, as a message kept from before the restart would.
    // Both streaming flags are off, because the turn has ended.
    const ChatMessage owner = ChatMessage::make(QStringLiteral("owner"), MessageOrigin::manager(), QString(), false, false,
                                                false, at(0), {thread.id}, {{thread.id, sent.requestID}}, false);
    EXPECT_EQ(ExchangeProjection::messages({owner}, {thread}).value(0).content,
              QStringLiteral("Words so far\n\n*That task was stopped before Ada finished.*"));
    // `again` is local to this test while the center belongs to the fixture, so the center is
    // dropped first, while the store it was made with still exists.
    center.reset();
    again.flush();
}
