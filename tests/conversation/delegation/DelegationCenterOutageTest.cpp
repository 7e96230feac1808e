// A turn cut off with its bot's computer: what the chat says meanwhile, and
// what the bot's history and pending approvals give back once it returns.

#include "DelegationCenterTestSupport.h"

#include "BackendApprovalInteraction.h"
#include "ComputerUnreachableError.h"
#include "ExchangeProjection.h"
#include "FailureText.h"

using namespace nemba;
using namespace nemba::test;

namespace {

// Builds the same approval for both halves of the recovery test: first streamed inside the turn,
// later listed as still pending by the bot. The id "a1" has to be identical both times, since the
// lookup and the final answer address the approval by it.
BackendInteraction outageApproval()
{
    BackendInteraction interaction;
    interaction.id = QStringLiteral("a1");
    // "yes" is the sole choice offered, and it is the value the test sends back at the end.
    interaction.kind = BackendInteractionKind::approval(BackendApprovalInteraction(
        QStringLiteral("Save the picture?"), std::nullopt, {BackendApprovalChoice{QStringLiteral("yes"), std::nullopt, {}}}));
    return interaction;
}

// Describes the picture that the bot's history holds. Its content is deferred, so the file carries
// the handle "h-1" instead of image bytes, and the test can recognise it by its name.
BackendFile outagePicture()
{
    BackendFile file;
    file.id = QStringLiteral("file-1");
    file.kind = BackendFile::Kind::image;
    file.mimeType = QStringLiteral("image/png");
    file.content = BackendFileContent::deferred(BackendFileHandle{QStringLiteral("h-1")});
    file.name = QStringLiteral("cat.png");
    return file;
}

// Returns a copy of the first interaction with this id, so the result stays valid after the turn
// it came from is gone. An empty result means the turn does not hold that interaction.
std::optional<BackendInteraction> outageInteraction(const DelegationTurn &turn, const QString &id)
{
    for (const BackendInteraction &interaction : turnInteractions(turn.items)) {
        if (interaction.id == id)
            return interaction;
    }
    return std::nullopt;
}

} // namespace

// Runs one turn through three stages: cut off mid-reply, left failed while the bot is offline,
// then filled in from history and pending approvals after reconnecting. Each stage builds on the
// state left by the one before, so the order matters.
TEST_F(DelegationCenterFixture, ATurnCutOffWithItsComputerIsRecoveredFromTheHistoryOnceTheBotIsBack)
{
    const QString sentence = QStringLiteral("Not connected. It may be off, or unreachable right now.");
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), botID, StatusChangeReason::checkSucceeded);
    ScriptedBackend::Turn cut;
    // The turn streams partial text and an approval before the error ends it, so there is
    // something unfinished to recover. "Drawing" must later give way to the full reply, "Here is
    // your cat".
    cut.steps = {ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("Drawing"))),
                 ScriptedBackend::update(BackendUpdate::interaction(outageApproval()))};
    cut.error = std::make_exception_ptr(ComputerUnreachableError());
    backend->turns = {cut};
    // Every history read while the computer is away fails.
    for (int read = 0; read < 4; ++read)
        backend->historyReplies.append({{}, std::nullopt, std::make_exception_ptr(ComputerUnreachableError())});
    center->send(botID, request(QStringLiteral("Draw a cat")), std::nullopt, chatID);
    settle();

    // The turn says what happened to the link, not that the bot failed.
    const DelegationTurn failed = onlyThread().turns.last();
    // The kind is asserted first because the failure text read next belongs to a failed status.
    ASSERT_EQ(failed.status.kind(), DelegationTurnStatus::Kind::failed);
    EXPECT_EQ(friendlyFailureText(failed.status.failureText().value_or(QString())), sentence);
    EXPECT_TRUE(ExchangeProjection::statusSentence(failed.status, QStringLiteral("Ada"), std::nullopt).contains(sentence));

    // A minute without the computer: nothing comes back while the bot is offline.
    registry->markAgentOffline(botID, sentence, StatusChangeReason::parentFailed);
    advanceInSteps(std::chrono::seconds(60));
    EXPECT_EQ(onlyThread().turns.last().status.kind(), DelegationTurnStatus::Kind::failed);
    // Four failing replies were queued above, so an empty queue proves the reads were really
    // attempted during the outage. Without this check, a turn that stayed failed could just mean
    // that nobody asked.
    EXPECT_TRUE(backend->historyReplies.isEmpty()) << "the follow-up reads came and went";

    // The computer is back: the bot's history holds the reply and the picture,
    // and the bot still waits on the approval.
    ConversationTurn<BackendFile> recorded
        = historyTurn(QStringLiteral("h1"), QStringLiteral("Draw a cat"), QStringLiteral("Here is your cat"));
    recorded.media = {outagePicture()};
    recorded.filesAreComplete = true;
    // History and pending approvals must both be in place before the status changes to connected,
    // because that change sets off the recovery that reads them. The recorded prompt, "Draw a
    // cat", is the same text that was sent.
    backend->history = {recorded};
    backend->pending = {outageApproval()};
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), botID, StatusChangeReason::checkSucceeded);
    // The picture's reference is made off the main thread.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Waits for the text and the approval together, so the checks below do not run on a
            // turn that has only one of them back.
            const DelegationTurn last = center->threads().value(0).turns.last();
            return last.answerText() && outageInteraction(last, QStringLiteral("a1"));
        },
        std::chrono::seconds(5)))
        << backend->log.join(u'\n').toStdString();

    const DelegationThread thread = onlyThread();
    const DelegationTurn recovered = thread.turns.last();
    EXPECT_EQ(recovered.answerText(), QStringLiteral("Here is your cat"));
    ASSERT_EQ(recovered.media.size(), 1);
    EXPECT_EQ(recovered.media.first().name, QStringLiteral("cat.png"));
    const std::optional<BackendInteraction> waiting = outageInteraction(recovered, QStringLiteral("a1"));
    ASSERT_TRUE(waiting);
    // The approval was first shown in a turn that then failed, yet it must still be open to an
    // answer.
    EXPECT_EQ(waiting->status, BackendInteractionStatus::pending);

    const BackendInteractionResolution yes = BackendInteractionResolution::approval(QStringLiteral("yes"));
    runSync(center->answerInteraction(thread.id, QStringLiteral("a1"), yes));
    // Comparing the whole list also shows that the answer reached the backend exactly once.
    EXPECT_EQ(backend->resolutions, QList<BackendInteractionResolution>{yes});
}

// Follows the name in waitingFor through a link drop, a reconnect and the end of the turn. It is
// set only while a running turn's computer is away, and it holds the computer's display name,
// "Studio", not its id "c1".
TEST_F(DelegationCenterFixture, ATurnOnAComputerThatCannotBeReachedSaysItWaitsForIt)
{
    PairedComputer studio{QStringLiteral("c1"), QStringLiteral("Studio"), QStringLiteral("ticket"),
                          QByteArrayLiteral("secret"), std::nullopt};
    runSync(registry->addPairedComputer(studio));
    ManifestAgent writer{QStringLiteral("w"), QStringLiteral("hermes"), QStringLiteral("Writer"), QString(), QString()};
    // The bot is registered under the paired computer's id, which ties its turns to that
    // computer's status. The same pair of ids, "c1" and "w", forms the writerID used for sending.
    registry->reconcileManagedAgents({writer}, true, studio.id);
    const BackendID writerID = BackendID::managed(studio.id, writer.id);
    ASSERT_TRUE(registry->configuration(writerID));
    registry->setComputerStatus(PairedComputerStatus::connected(), studio.id, StatusChangeReason::checkSucceeded);
    // Holds the turn open after its first text until the test resolves it, so the link can drop
    // and return while the turn is still running.
    const AsyncResult<void> gate;
    ScriptedBackend::Turn held;
    held.steps = {ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("Working"))), ScriptedBackend::wait(gate)};
    held.result.text = QStringLiteral("Done");
    backend->turns = {held};
    center->send(writerID, request(QStringLiteral("Write")), std::nullopt, chatID);
    settle();
    ASSERT_EQ(onlyThread().turns.last().status.kind(), DelegationTurnStatus::Kind::running);
    // Baseline: with the computer connected, a running turn names nothing to wait for.
    EXPECT_EQ(onlyThread().turns.last().waitingFor, std::nullopt);

    // Its link drops: the turn waits for the computer, not working, until it is back.
    registry->setComputerStatus(PairedComputerStatus::connecting(), studio.id, StatusChangeReason::linkDropped);
    EXPECT_EQ(onlyThread().turns.last().waitingFor, QStringLiteral("Studio"));
    registry->setComputerStatus(PairedComputerStatus::connected(), studio.id, StatusChangeReason::checkSucceeded);
    EXPECT_EQ(onlyThread().turns.last().waitingFor, std::nullopt);

    // A turn that ended waits for nothing.
    registry->setComputerStatus(PairedComputerStatus::offline(ComputerUnreachableError::sentence), studio.id,
                                StatusChangeReason::checkFailed);
    // The gate opens while the computer is offline, so the turn completes during an outage, when a
    // waiting name would otherwise be showing.
    gate.resolve();
    settle();
    ASSERT_EQ(onlyThread().turns.last().status.kind(), DelegationTurnStatus::Kind::completed);
    // One more status change after completion checks that a later link drop does not put the name
    // back on a finished turn.
    registry->setComputerStatus(PairedComputerStatus::unknown(), studio.id, StatusChangeReason::linkDropped);
    EXPECT_EQ(onlyThread().turns.last().waitingFor, std::nullopt);
}
