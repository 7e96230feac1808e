// The interaction card bound to a real delegation center: the form it edits is
// the center's, its answers reach the bot, a refusal shows on the card, and
// closing a question stops the turn.
#include "DelegationCenterTestSupport.h"

#include "BackendError.h"
#include "InteractionCardModel.h"
#include "TurnItems.h"
#include "foundation/async/AsyncResult.h"

#include "InteractionCardsTestSupport.h"

using namespace nemba;
using namespace nemba::test;

namespace {

// Adds a turn that can be kept running for as long as a test needs it. Both tests start from
// runningThread and then build cards from the ids of that thread and its last turn.
class InteractionCardDelegationTest : public DelegationCenterFixture
{
protected:
    // The scripted turn waits on this result, so it stays running until TearDown resolves it or
    // the turn is stopped.
    AsyncResult<void> held;

    // A thread whose running turn streamed `interaction` and waits.
    QString runningThread(const BackendInteraction &interaction)
    {
        ScriptedBackend::Turn turn;
        turn.steps = {ScriptedBackend::update(BackendUpdate::interaction(interaction)), ScriptedBackend::wait(held)};
        turn.result.text = QStringLiteral("done");
        // Queued before send, so that the backend has the script when the turn starts.
        backend->turns.append(turn);
        center->send(botID, request(QStringLiteral("go")), std::nullopt, chatID);
        settle();
        // value(0) yields a default thread with an empty id if none was created, where an index
        // would fail.
        return center->threadsInChat(chatID).value(0).id;
    }

    // Needs an existing thread with at least one turn, since neither is checked.
    [[nodiscard]] DelegationTurn lastTurn(const QString &threadID) const { return center->thread(threadID)->turns.last(); }

    void TearDown() override
    {
        // Resolved before the base class tears down, so that no turn is left waiting on it.
        held.resolve();
        settle();
        DelegationCenterFixture::TearDown();
    }
};

TEST_F(InteractionCardDelegationTest, AnswersGoThroughTheCenterIntoItsSharedForm)
{
    const BackendInteraction asked = cardsTest::questionRequest(
        QStringLiteral("i1"), {cardsTest::question(QStringLiteral("q"), {cardsTest::choice(QStringLiteral("a"), QStringLiteral("A"))},
                                                   false, true)});
    const QString threadID = runningThread(asked);
    const QString turnID = lastTurn(threadID).id;
    // The card works on the center through a plain pointer. As a local it is gone before TearDown
    // runs.
    std::unique_ptr<InteractionCardModel> card(InteractionCardModel::forDelegation(center.get(), threadID, turnID, asked));
    QuestionCardModel &question = *card->question();
    // The spaces survive in the shared draft and are trimmed only in the answer sent to the bot,
    // so typing is not disturbed.
    question.setDraft(QStringLiteral("  my own  "));
    EXPECT_EQ(center->questionState(threadID, turnID, asked)->draft(QStringLiteral("q")), "  my own  ");

    question.advance();
    settle();
    ASSERT_EQ(backend->resolutions.size(), 1);
    EXPECT_EQ(backend->resolutions.first(),
              BackendInteractionResolution::question({{QStringLiteral("q"), {QStringLiteral("my own")}}}));
    EXPECT_FALSE(question.isSending());
    EXPECT_FALSE(question.hasError());
}

TEST_F(InteractionCardDelegationTest, ARefusedApprovalShowsOnTheCardAndClosingAQuestionStopsTheTurn)
{
    const BackendInteraction approval =
        cardsTest::approvalRequest(QStringLiteral("a1"), cardsTest::allScopes());
    const QString threadID = runningThread(approval);
    const QString turnID = lastTurn(threadID).id;
    std::unique_ptr<InteractionCardModel> card(InteractionCardModel::forDelegation(center.get(), threadID, turnID, approval));
    const BackendError refusal = BackendError::unsupported(QStringLiteral("This endpoint does not accept question answers."));
    // Scripts the refusal before the answer is sent. The approval is also kept in the list of
    // pending interactions, so the backend still reports it as open.
    backend->respondReplies = {{std::nullopt, std::nullopt, std::make_exception_ptr(refusal)}};
    backend->pendingReplies = {{{approval}, std::nullopt, nullptr}};
    card->approval()->send(QStringLiteral("o"));
    // The refusal arrives later, so the error text is read only once sending has ended.
    ASSERT_TRUE(test::waitUntil([&] { return !card->approval()->isSending(); }));
    EXPECT_EQ(card->approval()->errorText(), refusal.description());

    // This question was never streamed by the turn. The card needs only the ids of a turn that is
    // still running.
    const BackendInteraction asked = cardsTest::questionRequest(QStringLiteral("i2"), {cardsTest::question(QStringLiteral("q"), {})});
    std::unique_ptr<InteractionCardModel> questionCard(InteractionCardModel::forDelegation(center.get(), threadID, turnID, asked));
    questionCard->question()->close();
    settle();
    // Checks that the turn has left the running state, not which end state it reached.
    EXPECT_NE(lastTurn(threadID).status, DelegationTurnStatus::running());
}

} // namespace
