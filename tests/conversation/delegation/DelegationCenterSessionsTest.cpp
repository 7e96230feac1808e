// Bot session operations: one chain per session, outcomes, and the runner's
// hiding of a new session in an archived chat.

#include "DelegationCenterTestSupport.h"

#include "BackendError.h"
#include "foundation/async/AsyncResult.h"

using namespace nemba;
using namespace nemba::test;

namespace {

// Packs the error as an exception_ptr, so a scripted reply can carry it and nothing is thrown
// while the test sets up.
std::exception_ptr refusal()
{
    return std::make_exception_ptr(BackendError::unreachable(QStringLiteral("No.")));
}

// The reply stays open until the test resolves its gate, then succeeds, or fails with the error
// when one is given.
ScriptedBackend::SessionReply slowReply(const AsyncResult<void> &gate, std::exception_ptr error = nullptr)
{
    return ScriptedBackend::SessionReply{gate, std::move(error)};
}

} // namespace

class DelegationCenterSessions : public DelegationCenterFixture
{
protected:
    TaskHandle<bool> run(const QString &sessionID, const SessionOperation &operation)
    {
        return center->runSessionOperation(botID, sessionID, operation);
    }

    // Drives the task to its end, so resolve any gate it depends on first; otherwise the wait has
    // nothing to end it.
    static bool delegationCenterSessionsOutcome(const TaskHandle<bool> &task) { return runSync(task.result()); }
};

TEST_F(DelegationCenterSessions, OneSessionsOperationsRunInOrderWhileOtherSessionsGoAhead)
{
    AsyncResult<void> slowHide;
    // Only the first backend call gets a gated reply. The later calls find the list used up and
    // finish without a gate, which is why the rename can be done after one settle.
    backend->sessionReplies = {slowReply(slowHide)};
    const TaskHandle<bool> hide = run(QStringLiteral("s1"), SessionOperation::setHidden(true));
    const TaskHandle<bool> show = run(QStringLiteral("s1"), SessionOperation::setHidden(false));
    const TaskHandle<bool> rename = run(QStringLiteral("s2"), SessionOperation::rename(QStringLiteral("Plans")));
    settle();

    // The show waits for the slow hide; the other session does not.
    EXPECT_EQ(backend->log, (QStringList{"hide s1 true", "rename s2 Plans"}));
    EXPECT_TRUE(rename.isFinished());
    EXPECT_FALSE(center->hasSessionOperation(botID, QStringLiteral("s2")));
    EXPECT_FALSE(show.isFinished());
    EXPECT_TRUE(center->hasSessionOperation(botID, QStringLiteral("s1")));

    slowHide.resolve();
    settle();
    // The second call for s1 reaches the backend only now, after the rename that was requested
    // later than it.
    EXPECT_EQ(backend->log, (QStringList{"hide s1 true", "rename s2 Plans", "hide s1 false"}));
    EXPECT_TRUE(delegationCenterSessionsOutcome(hide));
    EXPECT_TRUE(delegationCenterSessionsOutcome(show));
    EXPECT_TRUE(delegationCenterSessionsOutcome(rename));
    EXPECT_FALSE(center->hasSessionOperation(botID, QStringLiteral("s1")));
}

TEST_F(DelegationCenterSessions, AFailureGivesFalseAndTheNextOperationStillRunsAndKeepsItsEntry)
{
    AsyncResult<void> firstGate;
    AsyncResult<void> secondGate;
    // Replies are handed out in the order of the backend calls: One takes the failing reply, Two
    // the one behind the second gate.
    backend->sessionReplies = {slowReply(firstGate, refusal()), slowReply(secondGate)};
    const TaskHandle<bool> first = run(QStringLiteral("s1"), SessionOperation::rename(QStringLiteral("One")));
    const TaskHandle<bool> second = run(QStringLiteral("s1"), SessionOperation::rename(QStringLiteral("Two")));
    // Several callers may wait for one operation.
    QCoro::Task<bool> firstWaiter = second.result();
    QCoro::Task<bool> secondWaiter = second.result();

    firstGate.resolve();
    settle();
    // The backend's error ends here as a plain false; it is not rethrown to whoever awaits the
    // task.
    EXPECT_FALSE(delegationCenterSessionsOutcome(first));
    EXPECT_EQ(backend->log, (QStringList{"rename s1 One", "rename s1 Two"}));
    // The failed operation's end leaves the later operation's entry alone.
    EXPECT_TRUE(center->hasSessionOperation(botID, QStringLiteral("s1")));

    secondGate.resolve();
    EXPECT_TRUE(runSync(std::move(firstWaiter)));
    EXPECT_TRUE(runSync(std::move(secondWaiter)));
    EXPECT_FALSE(center->hasSessionOperation(botID, QStringLiteral("s1")));
}

// With no such bot there is nothing left to delete, so a removal reports true, while a rename or a
// hide could not take effect and reports false.
TEST_F(DelegationCenterSessions, ABotNoLongerConfiguredCountsOnlyADeletionAsDone)
{
    const BackendID gone{QStringLiteral("gone")};
    const struct
    {
        SessionOperation operation;
        bool expected;
    } rows[] = {
        {SessionOperation::remove(), true},
        {SessionOperation::rename(QStringLiteral("T")), false},
        {SessionOperation::setHidden(true), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.operation.kind()));
        const TaskHandle<bool> task = center->runSessionOperation(gone, QStringLiteral("s1"), row.operation);
        EXPECT_EQ(delegationCenterSessionsOutcome(task), row.expected);
        EXPECT_FALSE(center->hasSessionOperation(gone, QStringLiteral("s1")));
    }
    // None of the three operations may reach the backend of the fixture's own bot.
    EXPECT_TRUE(backend->log.isEmpty());
}

TEST_F(DelegationCenterSessions, AllSucceededAwaitsEveryTaskAndIsTrueOnlyWhenEachWas)
{
    AsyncResult<void> a;
    AsyncResult<void> b;
    AsyncResult<void> c;
    // The failure sits in the middle, so neither the first nor the last result alone gives the
    // answer.
    backend->sessionReplies = {slowReply(a), slowReply(b, refusal()), slowReply(c)};
    const QList<TaskHandle<bool>> tasks = {run(QStringLiteral("s1"), SessionOperation::remove()),
                                           run(QStringLiteral("s2"), SessionOperation::remove()),
                                           run(QStringLiteral("s3"), SessionOperation::remove())};
    // Run as a task of its own so the test can ask whether it has finished. The lambda holds the
    // handles by value.
    const TaskHandle<bool> all = startTask(
        [tasks](CancellationToken) { return DelegationCenter::awaitAllSucceeded(tasks); });

    b.resolve();
    a.resolve();
    settle();
    // The false is known, but the last task has not ended yet.
    EXPECT_FALSE(all.isFinished());
    c.resolve();
    EXPECT_FALSE(delegationCenterSessionsOutcome(all));
    // An empty list has no failure in it, so it counts as success.
    EXPECT_TRUE(runSync(DelegationCenter::awaitAllSucceeded({})));
}

TEST_F(DelegationCenterSessions, QueuedOperationsOutliveTheCenter)
{
    AsyncResult<void> gate;
    backend->sessionReplies = {slowReply(gate)};
    const TaskHandle<bool> first = run(QStringLiteral("s1"), SessionOperation::setHidden(true));
    const TaskHandle<bool> second = run(QStringLiteral("s1"), SessionOperation::remove());
    // At this point the first operation is held at the gate and the second is queued behind it.
    // Both must finish without touching the center.
    center.reset();

    gate.resolve();
    EXPECT_TRUE(delegationCenterSessionsOutcome(first));
    EXPECT_TRUE(delegationCenterSessionsOutcome(second));
    EXPECT_EQ(backend->log, (QStringList{"hide s1 true", "delete s1"}));
}

TEST_F(DelegationCenterSessions, ATurnInAnArchivedChatHidesItsSessionWithoutWaiting)
{
    ScriptedBackend::Turn answer;
    answer.result.text = QStringLiteral("done");
    backend->turns = {answer, answer};
    AsyncResult<void> slowHide;
    // The hide stays open through the whole first turn; if sending waited for it, the turn below
    // could not complete.
    backend->sessionReplies = {slowReply(slowHide)};

    // Wait for the archiving to end before sending, since the chat's archived state decides
    // whether the new session is hidden.
    delegationCenterSessionsOutcome(center->setArchived(chatID, true));
    center->send(botID, request(QStringLiteral("first")), std::nullopt, chatID);
    settle();
    // The hide is issued between creating the session and the first send. Only the first three
    // entries are compared, so later calls do not matter here.
    EXPECT_EQ(backend->log.mid(0, 3), (QStringList{QStringLiteral("createSession first session-") + onlyThread().id,
                                                   "hide remote-1 true", "send remote-1 first"}));
    EXPECT_EQ(onlyThread().turns.last().status, DelegationTurnStatus::completed());

    // Back in the list: the next turn leaves the session as it is.
    slowHide.resolve();
    delegationCenterSessionsOutcome(center->setArchived(chatID, false));
    // Drops the first turn's hide, so the counts below cover the second turn alone.
    backend->log.clear();
    center->send(botID, request(QStringLiteral("second")), std::nullopt, chatID);
    settle();
    EXPECT_EQ(logCount(QStringLiteral("hide")), 0);
    EXPECT_EQ(logCount(QStringLiteral("send remote-1 second")), 1);
}
