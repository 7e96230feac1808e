/*
 * Checks the rows and placeholder states of RoutinesListModel and the text helpers behind its
 * rows. Tests set what botA and botB answer, then makeList attaches a new list to the surface and
 * lets its first pass finish. Further passes come from advancing the manual clock, changing the
 * surface's focus or calling refresh. shownRows turns the rows into plain strings, and each bot's
 * read counter shows whether a pass took place.
 */
#include "RoutineViewsFixture.h"

#include "RoutineRowTexts.h"
#include "RoutineTexts.h"
#include "RoutinesListModel.h"

#include "BackendError.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gmock/gmock.h>

namespace nemba::test {
namespace {

using ::testing::ElementsAreArray;

class RoutinesListTest : public RoutineViewsFixture
{
protected:
    std::unique_ptr<RoutinesListModel> list;
    std::unique_ptr<QAbstractItemModelTester> tester;

    void makeList()
    {
        // The tester watches the old list, so it goes before the next line destroys that list.
        tester.reset();
        list = std::make_unique<RoutinesListModel>();
        tester = std::make_unique<QAbstractItemModelTester>(list.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Attaching the surface starts the first load, so a test has to set answers, errors and
        // gates before calling makeList.
        list->setSurface(surface.get());
        pumpEvents();
    }

    void TearDown() override
    {
        tester.reset();
        // The list goes before the base class drops the surface it was attached to.
        list.reset();
        RoutineViewsFixture::TearDown();
    }

    // "kind title text" per row, the routine rows with their summary and pill.
    QStringList shownRows() const
    {
        QStringList shown;
        // Non-routine rows join only their filled parts: the pattern "." needs at least one
        // character, so empty strings drop out and leave no double spaces.
        for (const RoutinesListModel::Row &row : list->rows()) {
            if (row.kind == QStringLiteral("routine"))
                shown.append(QStringLiteral("routine %1 | %2 | %3").arg(row.title, row.pillText, row.pillTone));
            else
                shown.append(QStringList{row.kind, row.title, row.badge, row.text}.filter(QRegularExpression(".")).join(' '));
        }
        return shown;
    }
};

TEST_F(RoutinesListTest, SectionsShowTheBotsWithSomethingToShow)
{
    BackendRoutine system = viewRoutine(QStringLiteral("sys"));
    // Alone in a bot's answer this routine gives no section at all, just as if the bot had listed
    // nothing.
    system.isSystemOwned = true;
    BackendRoutine paused = viewRoutine(QStringLiteral("p"), QStringLiteral("Paused one"));
    paused.isEnabled = false;
    paused.status = BackendRoutineStatus::paused();
    BackendRoutine waiting = viewRoutine(QStringLiteral("w"), QStringLiteral("Waiting one"));
    waiting.status = BackendRoutineStatus::waitingForScheduler();
    const auto unsupported = std::make_exception_ptr(BackendError::unsupported(QStringLiteral("No routines.")));
    const auto broken = std::make_exception_ptr(BackendError::server(QStringLiteral("Server fell over.")));

    struct Case
    {
        const char *name;
        QList<BackendRoutine> a;
        std::exception_ptr aError;
        std::exception_ptr bError;
        QStringList rows;
        QString content;
    };
    // In the first case the bot answers paused, system, waiting, and the rows read "Waiting one",
    // then "Paused one". Birch answers with an empty list and gets no header there, but a server
    // error gives it a header with the error text. An unsupported error hides the bot, and with no
    // section left the content is "empty".
    const QList<Case> cases = {
        {"both listed, system-owned skipped, order kept", {paused, system, waiting}, nullptr, nullptr,
         {"header Atlas Responses", "routine Waiting one | Waiting for Atlas to run it | orange",
          "routine Paused one | Paused | tertiary"},
         "sections"},
        {"a failure shows its text", {waiting}, nullptr, broken,
         {"header Atlas Responses", "routine Waiting one | Waiting for Atlas to run it | orange",
          "header Birch Responses", "failed Server fell over."},
         "sections"},
        {"unsupported and only system-owned are left out", {system}, nullptr, unsupported, {}, "empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        botA->routineList = c.a;
        botA->routinesError = c.aError;
        botB->routinesError = c.bError;
        // A new surface for each case, so results stored for the case before cannot show through.
        makeSurface();
        makeList();
        EXPECT_EQ(shownRows(), c.rows);
        EXPECT_EQ(list->content(), c.content);
    }
}

TEST_F(RoutinesListTest, ContentGoesFromNoBotsOrLoadingToSectionsAndNeverBack)
{
    // A registry without bots has nothing to wait for, so the content is "noBots" and not
    // "loading".
    makeRegistry({});
    makeSurface();
    makeList();
    EXPECT_EQ(list->content(), QStringLiteral("noBots"));
    EXPECT_TRUE(list->hasLoadedOnce()) << "a pass over no bots still counts";

    makeRegistry({botA, botB});
    // Needed again because the permission from SetUp was given to the earlier registry.
    allowRoutines(botA->id(), true);
    makeSurface();
    AsyncResult<void> gate;
    // Holds only botA's answer. The pass is not complete until it arrives, so the list keeps
    // "loading".
    botA->routinesGate = gate;
    botA->routineList = {viewRoutine(QStringLiteral("r"))};
    makeList();
    EXPECT_EQ(list->content(), QStringLiteral("loading"));
    botA->routinesGate.reset();
    gate.resolve();
    pumpEvents();
    EXPECT_EQ(list->content(), QStringLiteral("sections"));

    // A later pass that fails keeps the list, not the placeholder.
    botA->routinesError = std::make_exception_ptr(BackendError::server(QStringLiteral("Down.")));
    // The next poll fails for botA after sections were shown. The failure appears as a row, and
    // the content must not fall back to a placeholder.
    advance(std::chrono::seconds(30));
    EXPECT_EQ(list->content(), QStringLiteral("sections"));
    EXPECT_THAT(shownRows(), ::testing::Contains(QStringLiteral("failed Down.")));
}

TEST_F(RoutinesListTest, TheEmptyTextOffersAddingOnceABotManagesRoutines)
{
    allowRoutines(botA->id(), false);
    makeList();
    EXPECT_EQ(list->content(), QStringLiteral("empty"));
    EXPECT_EQ(list->emptyDescription(), QStringLiteral("Ask a bot for something repeating."));
    // Only the capability changes here; the text follows at once, without a new pass or pumped
    // events.
    allowRoutines(botA->id(), true);
    EXPECT_EQ(list->emptyDescription(), QStringLiteral("Ask a bot for something repeating, or add one here."));
}

TEST_F(RoutinesListTest, RefreshesEvery30SecondsKeyedOnTheFocusAndStopsWhenInactive)
{
    botA->routineList = {viewRoutine(QStringLiteral("r"))};
    botB->routineList = {viewRoutine(QStringLiteral("x"))};
    makeList();
    // The first pass reads each bot once. At 29 seconds the count is still 1, and the thirtieth
    // second brings it to 2.
    EXPECT_EQ(botA->routineReads(), 1);
    EXPECT_EQ(botB->routineReads(), 1);
    advance(std::chrono::seconds(29));
    EXPECT_EQ(botA->routineReads(), 1);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(botA->routineReads(), 2);

    // Narrowed to one bot: a new key, a pass at once over that bot alone.
    surface->setFocus(botB->id());
    // The refresh key holds the bots in focus. Its change starts a pass without waiting for the
    // clock, so botB goes from 2 to 3 while botA stays at 2.
    EXPECT_EQ(list->refreshKey().bots, QList<BackendID>{botB->id()});
    EXPECT_EQ(botA->routineReads(), 2);
    EXPECT_EQ(botB->routineReads(), 3);
    ASSERT_FALSE(list->rows().isEmpty());
    for (const RoutinesListModel::Row &row : list->rows())
        EXPECT_EQ(row.botID, QStringLiteral("b")) << "nothing of the other bot shows";

    list->setActive(false);
    // Time enough for two passes, so an unchanged count shows that polling has stopped rather than
    // been delayed.
    advance(std::chrono::seconds(60));
    EXPECT_EQ(botB->routineReads(), 3);

    // Asks for a pass directly, so it works while the list is inactive; exactly one read is added.
    list->refresh();
    pumpEvents();
    EXPECT_EQ(botB->routineReads(), 4) << "the refresh action loads once while off screen too";
}

// A refresh pass answers bot after bot; the rows follow once for the pass and
// signal only where a routine changed, its timing summary written anew.
TEST_F(RoutinesListTest, ARefreshSignalsOnlyTheRowsThatChanged)
{
    botA->routineList = {viewRoutine(QStringLiteral("r1")), viewRoutine(QStringLiteral("r2"))};
    botB->routineList = {viewRoutine(QStringLiteral("x"))};
    makeList();
    // Two headers and three routines: Atlas, r1, r2, Birch, x.
    ASSERT_EQ(list->rows().size(), 5);
    // The spies start after the first load, so its inserted rows are not counted.
    QSignalSpy changed(list.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(list.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(list.get(), &QAbstractItemModel::rowsRemoved);

    // A full pass with equal answers. A signal here would make views redraw rows for nothing at
    // every poll.
    advance(std::chrono::seconds(30));
    EXPECT_EQ(changed.count(), 0) << "nothing changed";

    // Only the second routine of botA changes, from 09:00 to 07:30, so exactly one dataChanged is
    // expected and no row is inserted or removed.
    botA->routineList[1].timing = BackendRoutineTiming::cron(QStringLiteral("30 7 * * *"));
    advance(std::chrono::seconds(30));
    ASSERT_EQ(changed.count(), 1);
    // The first argument of dataChanged is the top left index, which names the changed row.
    const QModelIndex at = changed.first().first().toModelIndex();
    EXPECT_EQ(list->rows()[at.row()].routineID, QStringLiteral("r2"));
    // Compares only the start, because the row's line may go on with a next run after the timing.
    EXPECT_THAT(list->rows()[at.row()].summary.toStdString(),
                ::testing::StartsWith(summary(botA->routineList[1].timing).toStdString()));
    EXPECT_EQ(inserted.count() + removed.count(), 0);
}

// Needs no bots or surface: the helpers work on plain values, with the current time passed in.
TEST(RoutineRowTexts, SummaryLinesPillTonesAndRunTexts)
{
    BackendRoutine shown = viewRoutine(QStringLiteral("r"));
    const QDateTime now = wall(8);
    EXPECT_EQ(routineSummaryLine(shown, now), summary(shown.timing)) << "no run to tell";
    // The next run lies two hours after now. With it set, the line gains a second part behind the
    // timing summary, where before it was the summary alone.
    shown.nextRunAt = wall(10);
    EXPECT_THAT(routineSummaryLine(shown, now).toStdString(), ::testing::HasSubstr(" · Next run "));

    const QList<std::pair<BackendRoutineStatus, QString>> tones = {
        {BackendRoutineStatus::scheduled(), "tertiary"},         {BackendRoutineStatus::paused(), "tertiary"},
        {BackendRoutineStatus::completed(), "tertiary"},         {BackendRoutineStatus::running(), "accent"},
        {BackendRoutineStatus::waitingForScheduler(), "orange"}, {BackendRoutineStatus::disabledByBackend({}), "orange"},
    };
    for (const auto &[status, tone] : tones)
        EXPECT_EQ(pillTone(status), tone);

    BackendRoutineRun run = viewRun(QStringLiteral("1"));
    // A run without a start time has no date for its title, so it reads "Queued".
    run.startedAt.reset();
    EXPECT_EQ(runTitle(run), QStringLiteral("Queued"));
    // The order of choice is: a failure first, then a summary that is not blank, then the
    // outcome's own word. "Tried twice" with a failure "Quota" gives "Failed: Quota", and " \n"
    // with ok gives "Succeeded". With neither summary nor outcome there is no text at all, which
    // differs from an empty one.
    const QList<std::tuple<std::optional<QString>, std::optional<BackendRunOutcome>, std::optional<QString>>> details = {
        {QStringLiteral("Sent 3 mails"), BackendRunOutcome::ok(), QStringLiteral("Sent 3 mails")},
        {QStringLiteral(" \n"), BackendRunOutcome::ok(), QStringLiteral("Succeeded")},
        {std::nullopt, BackendRunOutcome::skipped(), QStringLiteral("Skipped")},
        {std::nullopt, BackendRunOutcome::failed(), QStringLiteral("Failed")},
        {std::nullopt, BackendRunOutcome::failed(QStringLiteral("Quota")), QStringLiteral("Failed: Quota")},
        {QStringLiteral("Tried twice"), BackendRunOutcome::failed(QStringLiteral("Quota")), QStringLiteral("Failed: Quota")},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &[text, outcome, expected] : details) {
        // The same run is used throughout, so both fields are overwritten each time, also with no
        // value.
        run.summary = text;
        run.outcome = outcome;
        EXPECT_EQ(runDetail(run), expected);
    }
}

} // namespace
} // namespace nemba::test
