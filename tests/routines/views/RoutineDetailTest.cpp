/*
 * Opens a RoutineDetailModel on one routine and checks its buttons, facts, run list and actions.
 * Each test first sets what botA will answer, then calls openDetail, which loads the store,
 * selects the routine on the surface and gives that surface to a new model. Later steps change the
 * bot's answers and bring them in through a reload, a clock advance, an announced change or an
 * action. Where a test needs to look between a request and its answer, it puts a gate on the bot
 * and resolves it later, so the order of lines inside a test matters.
 */
#include "RoutineViewsFixture.h"

#include "RoutineDetailModel.h"

#include "BackendError.h"
#include "RoutineTexts.h"

#include <gmock/gmock.h>

namespace nemba::test {
namespace {

class RoutineDetailTest : public RoutineViewsFixture
{
protected:
    std::unique_ptr<RoutineDetailModel> detail;
    // Watches the detail's runs model, so it is dropped first in openDetail and in TearDown. In
    // Fatal mode a breach of the item model contract aborts the test run at once.
    std::unique_ptr<QAbstractItemModelTester> tester;

    // Can be called again within a test: the former tester and detail go before the store reloads,
    // so the new detail starts with no run list of its own.
    void openDetail(const QString &routineID = QStringLiteral("r"))
    {
        tester.reset();
        detail.reset();
        loadStore();
        surface->select(botA->id().rawValue, routineID);
        detail = std::make_unique<RoutineDetailModel>();
        // Attached before setSurface, so that the rows which the first load inserts are checked
        // too.
        tester = std::make_unique<QAbstractItemModelTester>(detail->runsModel(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        detail->setSurface(surface.get());
        detail->setRouteIndex(0);
        // Lets the first load of the runs answer, so callers find the run state settled when no
        // gate holds it.
        pumpEvents();
    }

    void TearDown() override
    {
        // Both objects go before the base class drops the surface that the detail was given.
        tester.reset();
        detail.reset();
        RoutineViewsFixture::TearDown();
    }

    // The buttons shown, in order.
    QStringList buttons() const
    {
        QStringList shown;
        // The marker is written even if no button follows, so an empty section would show up as a
        // lone "actions:". Delete sits outside the section and can appear without it.
        if (detail->showsActions()) {
            shown.append("actions:");
            if (detail->showsEdit())
                shown.append("edit");
            if (detail->showsPause())
                shown.append("pause");
            if (detail->showsResume())
                shown.append("resume");
            if (detail->showsRunNow())
                shown.append("run now");
        }
        if (detail->showsDelete())
            shown.append("delete");
        return shown;
    }

    QStringList runIDs() const
    {
        QStringList ids;
        // A list that never loaded and a loaded empty list both give no ids here. Tests that must
        // tell them apart ask runsState for "retry", "loading" or "empty".
        for (const BackendRoutineRun &run : detail->runs().value_or(QList<BackendRoutineRun>()))
            ids.append(run.id);
        return ids;
    }
};

TEST_F(RoutineDetailTest, ButtonsFollowTheAllowedActionsAndSystemOwnership)
{
    using A = BackendRoutineActions;
    struct Case
    {
        const char *name;
        BackendRoutineActions allowed;
        bool enabled;
        bool system;
        BackendRoutineTiming timing;
        QStringList buttons;
    };
    const BackendRoutineTiming cron = BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"));
    // With the flags 0x1f, switching isEnabled off only swaps "pause" for "resume". System
    // ownership removes "edit" and "delete" although their flags are set, and a timing made with
    // other() removes "edit" alone. The flag for pause on a paused routine gives an empty list,
    // without even the section marker.
    const QList<Case> cases = {
        {"everything, enabled", A(0x1f), true, false, cron, {"actions:", "edit", "pause", "run now", "delete"}},
        {"everything, paused", A(0x1f), false, false, cron, {"actions:", "edit", "resume", "run now", "delete"}},
        {"system-owned keeps the bot's actions only", A(0x1f), true, true, cron, {"actions:", "pause", "run now"}},
        {"a bot's own timing is not edited", A::edit | A::delete_, true, false, BackendRoutineTiming::other("Hourly-ish"),
         {"actions:", "delete"}},
        {"pause allowed while paused shows no section", A::pause, false, false, cron, {}},
        {"nothing allowed", A(0), true, false, cron, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BackendRoutine shown = viewRoutine(QStringLiteral("r"));
        shown.allowedActions = c.allowed;
        shown.isEnabled = c.enabled;
        shown.isSystemOwned = c.system;
        shown.timing = c.timing;
        botA->routineList = {shown};
        // Builds a new detail for each case, after the bot's answer is in place, since the store
        // is loaded in here.
        openDetail();
        EXPECT_EQ(buttons(), c.buttons);
        EXPECT_EQ(detail->systemNote().isEmpty(), !c.system);
    }
}

TEST_F(RoutineDetailTest, FactsFollowTheStoreAndARemovedBotEndsTheDetail)
{
    BackendRoutine shown = viewRoutine(QStringLiteral("r"));
    shown.isEnabled = false;
    // Set on purpose although the routine is paused: the empty nextRun text below then comes from
    // the pause, not from a missing date.
    shown.nextRunAt = wall(11);
    shown.lastRun = BackendRunCompletion::at(wall(9));
    shown.lastOutcome = BackendRunOutcome::failed(QStringLiteral("Quota"));
    shown.description = QStringLiteral(" \n ");
    botA->routineList = {shown};
    openDetail();
    ASSERT_TRUE(detail->exists());
    EXPECT_EQ(detail->botName(), QStringLiteral("Atlas"));
    EXPECT_EQ(detail->nextRun(), QString()) << "a paused routine has no next run";
    EXPECT_EQ(detail->lastRun(), dateAndTimeText(wall(9)));
    EXPECT_EQ(detail->lastResult(), QStringLiteral("Failed: Quota"));
    EXPECT_EQ(detail->about(), QString()) << "a blank description shows no row";
    EXPECT_EQ(detail->prompt(), QStringLiteral("Summarize the news"));

    // The detail stays open while its routine leaves the store and comes back. exists() has to
    // follow the store both ways without a new model.
    botA->routineList = {};
    runSync(store().load(botA->id()));
    EXPECT_FALSE(detail->exists());

    botA->routineList = {shown};
    runSync(store().load(botA->id()));
    ASSERT_TRUE(detail->exists());
    // No reload follows, so the store keeps its entry; exists() must also look at the registry,
    // and the answer changes without pumping events.
    registry->removeConfiguration(botA->id());
    EXPECT_FALSE(detail->exists()) << "the store still lists it, but its bot is gone";
}

TEST_F(RoutineDetailTest, RunsLoadPollAndTheLaterStartedLoadWins)
{
    botA->routineList = {viewRoutine(QStringLiteral("r"))};
    // In place before the detail opens, so the very first load fails. With no list to keep, the
    // state is "retry" rather than "list".
    botA->runsError = std::make_exception_ptr(BackendError::server(QStringLiteral("No runs today.")));
    openDetail();
    EXPECT_EQ(detail->runsState(), QStringLiteral("retry"));
    EXPECT_EQ(detail->runsFailure(), QStringLiteral("No runs today."));
    EXPECT_THAT(botA->log, ::testing::Contains(QStringLiteral("runs r 50")));

    botA->runsError = nullptr;
    AsyncResult<void> gate;
    // Holds the load that retryRuns starts, which makes the "loading" state visible.
    botA->runsGate = gate;
    detail->retryRuns();
    EXPECT_EQ(detail->runsState(), QStringLiteral("loading"));
    // Only requests from here on run freely; the retry already under way still waits for the gate.
    botA->runsGate.reset();
    botA->runLists[QStringLiteral("r")] = {viewRun(QStringLiteral("2")), viewRun(QStringLiteral("1"))};
    advance(std::chrono::seconds(30)) ; // the poll's load, started later, answers first
    EXPECT_EQ(runIDs(), (QStringList{"2", "1"}));
    // Emptied so that the held answer, if it were taken, would turn the list "2", "1" into nothing
    // and the check below would notice.
    botA->runLists[QStringLiteral("r")] = {};
    gate.resolve();
    pumpEvents();
    EXPECT_EQ(runIDs(), (QStringList{"2", "1"})) << "the earlier load's late answer is dropped";

    // The same kind of failure as at the start, but now a list is present: the state stays "list"
    // and the failure text shows beside it.
    botA->runsError = std::make_exception_ptr(BackendError::server(QStringLiteral("Flaky.")));
    advance(std::chrono::seconds(30));
    EXPECT_EQ(detail->runsState(), QStringLiteral("list")) << "a failed refresh keeps the list";
    EXPECT_EQ(detail->runsFailure(), QStringLiteral("Flaky."));
    botA->runsError = nullptr;
    // This poll succeeds with the list emptied above, so the state moves to "empty" and the
    // failure text goes.
    advance(std::chrono::seconds(30));
    EXPECT_EQ(detail->runsState(), QStringLiteral("empty"));
    EXPECT_EQ(detail->runsFailure(), QString());
}

TEST_F(RoutineDetailTest, RunNowMergesTheStartedRunInFrontOnce)
{
    botA->routineList = {viewRoutine(QStringLiteral("r"))};
    botA->runLists[QStringLiteral("r")] = {viewRun(QStringLiteral("1"))};
    openDetail();
    // The bot's list still holds only "1", so the id "started" can reach the front only by merging
    // in the run that the action returned.
    detail->runNow();
    pumpEvents();
    EXPECT_EQ(runIDs(), (QStringList{"started", "1"}));
    EXPECT_FALSE(detail->isWorking());

    // Now the bot lists the new run itself; the merge has to match by id, or "started" would
    // appear twice.
    botA->runLists[QStringLiteral("r")] = {viewRun(QStringLiteral("started")), viewRun(QStringLiteral("1"))};
    detail->runNow();
    pumpEvents();
    EXPECT_EQ(runIDs(), (QStringList{"started", "1"})) << "listed already: not added twice";

    botA->runsError = std::make_exception_ptr(BackendError::server(QStringLiteral("Flaky.")));
    // A new detail whose first load fails, so the started run has no list to be merged into.
    openDetail();
    detail->runNow();
    pumpEvents();
    EXPECT_EQ(runIDs(), QStringList{"started"}) << "no list before: the started run alone";
    // The started run does not hide the failed load; row and failure text stand together.
    EXPECT_EQ(detail->runsFailure(), QStringLiteral("Flaky."));
}

TEST_F(RoutineDetailTest, ARunThatEndsOnTheAgentsSideShowsItsOutcomeOnTheOpenDetail)
{
    BackendRoutine running = viewRoutine(QStringLiteral("r"));
    // The running status comes from the routine itself, while the run row comes from runNow, so
    // the poll has to refresh both sources.
    running.status = BackendRoutineStatus::running();
    botA->routineList = {running};
    botA->runLists[QStringLiteral("r")] = {};
    openDetail();
    detail->runNow();
    pumpEvents();
    ASSERT_EQ(runIDs(), QStringList{"started"});
    const QString runningText = detail->statusText();
    ASSERT_EQ(runningText, QStringLiteral("Running"));

    // The agent ends the run with an error; the open detail is told nothing.
    BackendRoutine ended = viewRoutine(QStringLiteral("r"));
    ended.lastRun = BackendRunCompletion::at(wall(10));
    ended.lastOutcome = BackendRunOutcome::failed(QStringLiteral("Quota"));
    botA->routineList = {ended};
    BackendRoutineRun failed = viewRun(QStringLiteral("started"));
    failed.outcome = BackendRunOutcome::failed(QStringLiteral("Quota"));
    // Gives the row a summary as well as a failure. The row's detail text must pick "Failed:
    // Quota" over "Tried twice".
    failed.summary = QStringLiteral("Tried twice");
    botA->runLists[QStringLiteral("r")] = {failed};
    // One poll interval is the only trigger here: no announcement, no action and no store reload
    // by the test.
    advance(std::chrono::seconds(30));

    EXPECT_NE(detail->statusText(), runningText);
    EXPECT_EQ(detail->lastResult(), QStringLiteral("Failed: Quota"));
    const QModelIndex row = detail->runsModel()->index(0, 0);
    EXPECT_TRUE(row.data(RoutineRunsModel::FailedRole).toBool()) << "the run row carries its failure mark";
    EXPECT_EQ(row.data(RoutineRunsModel::DetailRole).toString(), QStringLiteral("Failed: Quota"));
}

// An agent that announces its routines' changes (an OpenClaw gateway's "cron"
// event) has the open detail read the routine and its runs at once.
TEST_F(RoutineDetailTest, ARunEndingThatTheBotAnnouncesShowsAtOnce)
{
    BackendRoutine running = viewRoutine(QStringLiteral("r"));
    running.status = BackendRoutineStatus::running();
    botA->routineList = {running};
    botA->runLists[QStringLiteral("r")] = {viewRun(QStringLiteral("1"))};
    openDetail();
    ASSERT_EQ(detail->statusText(), QStringLiteral("Running"));

    BackendRoutine ended = viewRoutine(QStringLiteral("r"));
    ended.lastOutcome = BackendRunOutcome::ok();
    // The new answers are in place before either announcement, so a status that still reads
    // "Running" proves that nothing was read.
    botA->routineList = {ended};
    BackendRoutineRun done = viewRun(QStringLiteral("1"));
    done.outcome = BackendRunOutcome::ok();
    botA->runLists[QStringLiteral("r")] = {done};
    // Another bot's change reads nothing.
    registry->announceChange(BackendChange{BackendID{QStringLiteral("elsewhere")}});
    // Gives a wrongly started read the time to finish, without which the next check would pass too
    // early.
    pumpEvents();
    EXPECT_EQ(detail->statusText(), QStringLiteral("Running"));
    registry->announceChange(BackendChange{botA->id()});
    // The clock is not advanced, so the new status cannot come from the 30 second poll.
    pumpEvents();
    EXPECT_NE(detail->statusText(), QStringLiteral("Running"));
    EXPECT_EQ(detail->lastResult(), QStringLiteral("Succeeded"));
    EXPECT_TRUE(detail->runsModel()->index(0, 0).isValid());
    EXPECT_EQ(detail->runs().value_or(QList<BackendRoutineRun>()).value(0).outcome, BackendRunOutcome::ok());
}

TEST_F(RoutineDetailTest, AFailedActionShowsItsTextAndEnablesTheButtonsAgain)
{
    botA->routineList = {viewRoutine(QStringLiteral("r"))};
    openDetail();
    AsyncResult<void> gate;
    // Keeps the action waiting so that isWorking can be seen as true; the error is thrown only
    // once the gate opens.
    botA->changeGate = gate;
    botA->changeError = std::make_exception_ptr(BackendError::unsupported(QStringLiteral("This bot does not run a routine on request.")));
    detail->runNow();
    EXPECT_TRUE(detail->isWorking());
    botA->changeGate.reset();
    gate.resolve();
    pumpEvents();
    EXPECT_FALSE(detail->isWorking());
    EXPECT_EQ(detail->failure(), QStringLiteral("This bot does not run a routine on request."));
    detail->dismissFailure();
    EXPECT_EQ(detail->failure(), QString());
}

TEST_F(RoutineDetailTest, ADeleteOutlivesTheViewAndClosesOnceAfterTheReload)
{
    botA->routineList = {viewRoutine(QStringLiteral("r"))};
    openDetail();
    int replaced = 0;
    // Connected to the surface and not to the detail, because the detail is destroyed before the
    // delete completes.
    const QMetaObject::Connection watching = QObject::connect(surface.get(), &RoutinesSurfaceModel::pathReplaced, [&] {
        ++replaced;
        // Runs at the moment of the signal: by then the store must have been reloaded without "r",
        // or the list behind would still show the deleted routine.
        EXPECT_FALSE(store().routine(QStringLiteral("r"), botA->id())) << "closed only after the reload";
    });
    AsyncResult<void> gate;
    botA->changeGate = gate;
    detail->deleteRoutine();
    // Destroys the view while its delete waits at the gate. The rest of the work, reload and
    // close, must not depend on the model being alive.
    detail.reset();
    tester.reset();
    botA->changeGate.reset();
    gate.resolve();
    pumpEvents();
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(surface->depth(), 0);
    // The handler refers to a local variable and expects "r" to be gone, which does not hold in
    // the second half, where "r" is listed again.
    QObject::disconnect(watching);

    botA->routineList = {viewRoutine(QStringLiteral("r"))};
    openDetail();
    botA->changeError = std::make_exception_ptr(BackendError::server(QStringLiteral("Not now.")));
    detail->deleteRoutine();
    pumpEvents();
    EXPECT_EQ(surface->depth(), 1) << "a failed delete does not close";
    EXPECT_EQ(detail->failure(), QStringLiteral("Not now."));
}

TEST_F(RoutineDetailTest, AnEditThatChangesTheIdClosesTheDetail)
{
    botA->routineList = {viewRoutine(QStringLiteral("r"))};
    openDetail();
    // Calls the callback directly, as an editor would after saving. It is made for the id the edit
    // began with and compares that with the saved routine's id: "r" to "r" keeps the path, "r" to
    // "r2" empties it, since the open detail's id no longer names the routine.
    detail->savedCallback(QStringLiteral("r"))(viewRoutine(QStringLiteral("r")), botA->id());
    EXPECT_EQ(surface->depth(), 1);
    detail->savedCallback(QStringLiteral("r"))(viewRoutine(QStringLiteral("r2")), botA->id());
    EXPECT_EQ(surface->depth(), 0);
}

} // namespace
} // namespace nemba::test
