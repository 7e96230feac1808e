// One bot's part of a sweep: which routines deliver where, which runs count
// as finished, how often a run is read, the delivered message and the settle hook.
#include "RoutineTestSupport.h"

#include "FileRepository.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <gmock/gmock.h>

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace nemba::test {
namespace {

// The chat that useBot ties to the session "origin".
const QString chat = QStringLiteral("chat-1");

// Tests here run single sweeps by hand. They fill the bot's routines, sessions and histories, let
// a sweep run to its end, and compare what the target received with what the bot's log says was
// read.
class RoutineSweepTest : public RoutineServiceFixture
{
protected:
    std::shared_ptr<RoutineBackend> bot;

    void SetUp() override { bot = makeBot(); }

    // A bot on `computerID` whose routine r1 delivers into "chat-1".
    void useBot(const QString &computerID)
    {
        // This replaces the bot from SetUp, so sessions and histories have to be added after
        // useBot; anything put on the earlier bot is lost to the test.
        bot = makeBot(QStringLiteral("bot"), computerID);
        bot->routineList = {routine(QStringLiteral("r1"), QStringLiteral("origin"))};
        target->sessionChats.insert(QStringLiteral("origin"), chat);
        makeService();
    }

    // Adds a run of r1 whose session itself says it finished. Such a run is settled at once,
    // without a reported last run or a quiet period, which keeps both out of tests about other
    // things.
    void finishedRun(const QString &id, const QDateTime &updatedAt, const QString &text = QStringLiteral("Done"))
    {
        bot->sessions.append(run(id, QStringLiteral("r1"), updatedAt, true));
        bot->histories.insert(id, answer(text));
    }

    void sweep() { runSync(service->sweep()); }
};

TEST_F(RoutineSweepTest, ARunIsSettledUpToTheReportedLastRun)
{
    useBot(QStringLiteral("local"));
    // The limit is inclusive: "early" carries exactly the reported time and counts as finished,
    // while "late" is one minute past it and may still be going on.
    bot->routineList[0].lastRun = BackendRunCompletion::at(wall(10));
    bot->sessions = {run(QStringLiteral("early"), QStringLiteral("r1"), wall(10)),
                     run(QStringLiteral("late"), QStringLiteral("r1"), wall(10, 1))};
    bot->histories.insert(QStringLiteral("early"), answer(QStringLiteral("Early")));
    bot->histories.insert(QStringLiteral("late"), answer(QStringLiteral("Late")));
    sweep();
    EXPECT_THAT(target->deliveredIDs(), ElementsAre("chat-1:scheduled-run-early"));
    // Whether a run is finished is decided before its history is asked for, so "late" costs no
    // read.
    EXPECT_THAT(bot->historyReads(), ElementsAre("history early"));
}

TEST_F(RoutineSweepTest, WithoutALastRunReportARunMustStayUnchangedForTheQuietPeriod)
{
    useBot(QStringLiteral("local"));
    bot->sessions = {run(QStringLiteral("s"), QStringLiteral("r1"), wall(10))};
    bot->histories.insert(QStringLiteral("s"), answer(QStringLiteral("Done")));

    sweep();
    EXPECT_THAT(target->delivered, IsEmpty()) << "first seen in this sweep";
    advance(60s);
    sweep();
    EXPECT_THAT(target->delivered, IsEmpty()) << "unchanged, but only for 60 s";
    // The change is first seen by the sweep at 120 s, and the 90 s of quiet count from there: 209
    // s is too early, 210 s delivers. Without the change the run would have been due at 120 s,
    // having been unchanged since 0 s.
    bot->sessions[0].messageCount = 3;
    advance(60s);
    sweep();
    EXPECT_THAT(target->delivered, IsEmpty()) << "a new message starts the quiet period again";
    advance(89s);
    sweep();
    EXPECT_THAT(target->delivered, IsEmpty());
    advance(1s);
    sweep();
    EXPECT_THAT(target->deliveredIDs(), ElementsAre("chat-1:scheduled-run-s"));

    // A run that never ran is never settled, unless its session says it finished.
    bot->routineList[0].lastRun = BackendRunCompletion::never();
    // "finished" has no time at all, so the flag of its session is enough by itself, even against
    // a routine that reports it never ran.
    bot->sessions = {run(QStringLiteral("open"), QStringLiteral("r1"), wall(10)),
                     run(QStringLiteral("finished"), QStringLiteral("r1"), std::nullopt, true)};
    bot->histories.insert(QStringLiteral("open"), answer(QStringLiteral("Open")));
    bot->histories.insert(QStringLiteral("finished"), answer(QStringLiteral("Finished")));
    sweep();
    EXPECT_THAT(target->deliveredIDs(), ElementsAre("chat-1:scheduled-run-s", "chat-1:scheduled-run-finished"));
}

TEST_F(RoutineSweepTest, ARunWithoutAnAnswerIsReadAgainOnlyOnceItChanged)
{
    useBot(QStringLiteral("local"));
    // Text of nothing but spaces and line breaks counts as no answer. The service remembers that
    // it read this state of the run, so the second sweep leaves the history alone.
    finishedRun(QStringLiteral("s"), wall(10), QStringLiteral("  \n"));
    sweep();
    sweepAgain();
    EXPECT_THAT(bot->historyReads(), ElementsAre("history s"));
    EXPECT_THAT(target->delivered, IsEmpty());

    // The message count is part of what marks a run as changed, so one more read follows. The last
    // sweep reads nothing, because by then the run's message is in the chat.
    bot->sessions[0].messageCount = 4;
    bot->histories.insert(QStringLiteral("s"), answer(QStringLiteral("Now")));
    sweepAgain();
    sweepAgain();
    EXPECT_THAT(bot->historyReads(), ElementsAre("history s", "history s"));
    EXPECT_THAT(target->deliveredIDs(), ElementsAre("chat-1:scheduled-run-s"));
}

TEST_F(RoutineSweepTest, RunsAreDeliveredOldestFirstAndOnlyWhileNotInTheChat)
{
    useBot(QStringLiteral("local"));
    // The newer run is listed first on purpose: the order of delivery has to come from the run
    // times, not from the bot's list.
    finishedRun(QStringLiteral("newer"), wall(9, 30), QStringLiteral("  Second \n"));
    finishedRun(QStringLiteral("older"), wall(9), QStringLiteral("First"));
    sweep();
    EXPECT_THAT(target->deliveredIDs(), ElementsAre("chat-1:scheduled-run-older", "chat-1:scheduled-run-newer"));
    const ChatMessage &second = target->delivered.at(1).second;
    EXPECT_EQ(second.content, QStringLiteral("Second"));
    EXPECT_EQ(second.origin, MessageOrigin::manager());
    // The message carries the time of the run, not that of the sweep that delivered it.
    EXPECT_EQ(second.createdAt, wall(9, 30));
    EXPECT_FALSE(second.isStreaming || second.isSending || second.wasInterrupted || second.awaitsDelegationResult);

    sweepAgain();
    EXPECT_EQ(bot->historyReads().size(), 2) << "runs already in the chat are not read again";

    // A message removed from the chat comes back while the bot lists the run.
    target->messages[chat].removeAll(QStringLiteral("scheduled-run-older"));
    sweepAgain();
    // Two first deliveries and one repeat. What counts is which messages the chat holds now, not a
    // memory of earlier deliveries.
    EXPECT_EQ(target->delivered.size(), 3);
}

TEST_F(RoutineSweepTest, ARefusedOrFailedRunIsOfferedAgainLater)
{
    useBot(QStringLiteral("local"));
    finishedRun(QStringLiteral("a"), wall(9));
    finishedRun(QStringLiteral("b"), wall(9, 5));
    // Two different setbacks in one sweep: the history of "a" cannot be read, and "b" is read but
    // refused by the target.
    bot->failingHistories.insert(QStringLiteral("a"));
    target->accepts = false;
    sweep();
    EXPECT_THAT(target->delivered, IsEmpty());

    bot->failingHistories.clear();
    target->accepts = true;
    sweepAgain();
    // Neither setback is remembered as a run without an answer, so both come back although the
    // runs themselves did not change.
    EXPECT_THAT(target->deliveredIDs(), ElementsAre("chat-1:scheduled-run-a", "chat-1:scheduled-run-b"));
}

TEST_F(RoutineSweepTest, AFilesOnlyAnswerIsDeliveredWithItsFiles)
{
    useBot(QStringLiteral("local"));
    finishedRun(QStringLiteral("s"), wall(10));
    // The three files cover the three ways a bot can hand over content: a handle to fetch by, a
    // web address, and the bytes themselves.
    BackendFile image;
    image.id = QStringLiteral("img");
    image.kind = BackendFile::Kind::image;
    image.mimeType = QStringLiteral("image/png");
    image.content = BackendFileContent::deferred(BackendFileHandle{QStringLiteral("h1")});
    BackendFile link;
    link.id = QStringLiteral("link");
    link.mimeType = QStringLiteral("text/plain");
    link.content = BackendFileContent::remote(QUrl(QStringLiteral("https://example.com/a.txt")));
    // A real image is needed here, since the test expects its size of 4 by 3 to be found from the
    // bytes.
    QImage pixels(4, 3, QImage::Format_RGB32);
    pixels.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixels.save(&buffer, "PNG");
    BackendFile chart;
    chart.id = QStringLiteral("chart");
    chart.kind = BackendFile::Kind::image;
    chart.mimeType = QStringLiteral("image/png");
    chart.content = BackendFileContent::inline_(png);
    // The last turn has nothing; the one before carries only files.
    QList<ConversationTurn<BackendFile>> history = answer(QStringLiteral(" \t"), {image, link, chart});
    // The empty turn at the end makes the sweep look further back for the answer. The turn before
    // it has only blank text, so its files alone make it count, and the message text ends up
    // empty.
    history.append(answer(QString()));
    bot->histories.insert(QStringLiteral("s"), history);
    sweep();

    ASSERT_EQ(target->delivered.size(), 1);
    const ChatMessage &message = target->delivered.first().second;
    EXPECT_EQ(message.content, QString());
    ASSERT_EQ(message.attachments.size(), 3);
    // The handle is not resolved during the sweep. It is stored with the bot and the session it
    // belongs to, as the handle alone does not say where to ask.
    EXPECT_EQ(message.attachments[0].source,
              FileSource::backend(DeferredFileLocator{bot->id(), QStringLiteral("s"), BackendFileHandle{QStringLiteral("h1")}}));
    EXPECT_EQ(message.attachments[1].source, FileSource::remote(QUrl(QStringLiteral("https://example.com/a.txt"))));
    // Inline bytes are written into the media folder and referenced there.
    const FileReference &written = message.attachments[2];
    EXPECT_EQ(written.pixelSize, QSizeF(4, 3));
    const std::optional<QString> path = FileRepository::fileURL(written);
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->startsWith(FileRepository::mediaFolder()));
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), png);
}

TEST_F(RoutineSweepTest, RoutinesFindTheirChatOrTheDirectChat)
{
    useBot(QStringLiteral("local"));
    BackendRoutine deleted = routine(QStringLiteral("r2"), QStringLiteral("gone"));
    BackendRoutine direct = routine(QStringLiteral("r3"), std::nullopt);
    // An explicit false is what opens the direct chat to a routine without an origin. r4 keeps the
    // value the helper gives it and delivers nowhere.
    direct.deliveredElsewhere = false;
    BackendRoutine unknownElsewhere = routine(QStringLiteral("r4"), std::nullopt);
    BackendRoutine systemOwned = direct;
    // Apart from its id and the next flag, r5 is a copy of r3, so being owned by the system is the
    // one thing that keeps it out of the direct chat.
    systemOwned.id = QStringLiteral("r5");
    systemOwned.isSystemOwned = true;
    // The target neither maps this session to a chat nor lists it as deleted. An origin that is
    // merely unknown does not fall back to the direct chat, so r6 delivers nothing.
    BackendRoutine lost = routine(QStringLiteral("r6"), QStringLiteral("unknown"));
    bot->routineList += {deleted, direct, unknownElsewhere, systemOwned, lost};
    target->deletedSessions.insert(QStringLiteral("gone"));
    for (const QString &routineID : QStringList{"r2", "r3", "r4", "r5", "r6"}) {
        // Two finished runs for each routine tell "all runs" from "only the latest": r2 delivers
        // both, r3 only the one from 9:00.
        bot->sessions.append(run(routineID + QStringLiteral("-old"), routineID, wall(8), true));
        bot->sessions.append(run(routineID + QStringLiteral("-new"), routineID, wall(9), true));
        bot->histories.insert(routineID + QStringLiteral("-old"), answer(QStringLiteral("Old")));
        bot->histories.insert(routineID + QStringLiteral("-new"), answer(QStringLiteral("New")));
    }
    sweep();

    // Chats follow from the routines and not from their runs: r1 has no run here, and its chat is
    // still listed.
    EXPECT_EQ(service->chatsByBackend().value(bot->id()), (QSet<QString>{chat, QStringLiteral("dm")}));
    // A deleted origin sends every run to the direct chat; a routine without
    // an origin only its latest.
    EXPECT_THAT(target->deliveredIDs(), ElementsAre("dm:scheduled-run-r2-old", "dm:scheduled-run-r2-new",
                                                    "dm:scheduled-run-r3-new"));
}

TEST_F(RoutineSweepTest, OnlyDirectAndLocalBotsUseTheDirectChat)
{
    // The routine is set up like r3 in the test above, which did reach the direct chat; the
    // difference is the computer the bot runs on.
    useBot(QStringLiteral("studio"));
    BackendRoutine direct = routine(QStringLiteral("r3"), std::nullopt);
    direct.deliveredElsewhere = false;
    bot->routineList = {direct};
    bot->sessions = {run(QStringLiteral("s"), QStringLiteral("r3"), wall(9), true)};
    bot->histories.insert(QStringLiteral("s"), answer(QStringLiteral("Hi")));
    sweep();
    EXPECT_THAT(target->delivered, IsEmpty());
    EXPECT_EQ(service->chatsByBackend().value(bot->id()), QSet<QString>{});
    EXPECT_THAT(bot->log, ElementsAre("routines")) << "no routine delivers, so no sessions are listed";
}

TEST_F(RoutineSweepTest, FailuresToListKeepOrAnswerTheChats)
{
    useBot(QStringLiteral("local"));
    sweep();
    ASSERT_EQ(service->chatsByBackend().value(bot->id()), QSet<QString>{chat});

    // The routines can still be listed, and they alone decide the chats. So the new chat-2 is
    // taken over although the runs cannot be read.
    bot->sessionsError = std::make_exception_ptr(BackendError::server(QStringLiteral("Down.")));
    target->sessionChats.insert(QStringLiteral("origin"), QStringLiteral("chat-2"));
    sweepAgain();
    EXPECT_EQ(service->chatsByBackend().value(bot->id()), QSet<QString>{QStringLiteral("chat-2")});

    // Now the routines themselves cannot be listed. The last known answer stays, neither emptied
    // nor moved on to chat-3.
    bot->routinesError = std::make_exception_ptr(BackendError::server(QStringLiteral("Down.")));
    target->sessionChats.insert(QStringLiteral("origin"), QStringLiteral("chat-3"));
    sweepAgain();
    EXPECT_EQ(service->chatsByBackend().value(bot->id()), QSet<QString>{QStringLiteral("chat-2")});
}

// --- The settle hook ----------------------------------------------------------

struct SettleCase
{
    const char *name;
    const char *computerID;
    // Age of the run when the sweep starts. The hook wants less than an hour: 59 settles, 60 does
    // not.
    int minutesAgo;
    bool showing;
    // Whether the hook is expected to be called; the message is delivered in every case.
    bool settles;
};

// Builds on the sweep fixture, so each case gets a new bot, target and service.
class RoutineSettleTest : public RoutineSweepTest, public ::testing::WithParamInterface<SettleCase>
{
};

TEST_P(RoutineSettleTest, OnlyRecentUnseenDeliveriesOfLocalAgentsSettle)
{
    const SettleCase &settleCase = GetParam();
    useBot(QString::fromLatin1(settleCase.computerID));
    finishedRun(QStringLiteral("s"), wallClock.addSecs(-60 * settleCase.minutesAgo), QStringLiteral("Result"));
    if (settleCase.showing)
        target->showing.insert(chat);
    sweep();
    // Checked before the cases part, so a silent hook cannot be explained by a run that was never
    // delivered.
    ASSERT_EQ(target->delivered.size(), 1);
    if (!settleCase.settles) {
        EXPECT_THAT(settled, IsEmpty());
        return;
    }
    ASSERT_EQ(settled.size(), 1);
    // The target has no title for this chat, so the name of the routine takes its place. The
    // session is the routine's origin and not "s", the session of the run.
    EXPECT_EQ(settled.first(), (RoutineDelivery{QStringLiteral("Bot"), QStringLiteral("Routine r1"),
                                                QStringLiteral("origin"), QStringLiteral("bot"), QStringLiteral("Result")}));
}

// The first case meets every condition, and each of the others fails exactly one: age, a chat on
// show, or the computer. The function at the end turns the case name into the test name.
INSTANTIATE_TEST_SUITE_P(Cases, RoutineSettleTest,
                         ::testing::Values(SettleCase{"RecentLocal", "local", 59, false, true},
                                           SettleCase{"AnHourOld", "local", 60, false, false},
                                           SettleCase{"ShownChat", "local", 1, true, false},
                                           SettleCase{"OtherComputer", "studio", 1, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RoutineSweepTest, ADirectBotNeverSettles)
{
    auto direct = std::make_shared<RoutineBackend>(BackendID{QStringLiteral("direct")});
    makeRegistry({});
    // The backend is put in place before the configuration is added, so that the one the registry
    // works with is the one this test fills.
    factory->backend = direct;
    registry->addDirectConfiguration(BackendConfiguration::direct(direct->id(), BackendKind::responses(),
                                                                  QStringLiteral("Direct"), QString(), QString(),
                                                                  QStringLiteral("https://bot.example")),
                                     QStringLiteral("key"));
    // A bot that is not connected is left out of sweeps, so without this status nothing would be
    // delivered and the empty hook list would prove nothing.
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), direct->id(),
                        StatusChangeReason::liveTraffic);
    BackendRoutine inDirectChat = routine(QStringLiteral("r1"), std::nullopt);
    inDirectChat.deliveredElsewhere = false;
    direct->routineList = {inDirectChat};
    direct->sessions = {run(QStringLiteral("s"), QStringLiteral("r1"), wallClock, true)};
    direct->histories.insert(QStringLiteral("s"), answer(QStringLiteral("Hi")));
    makeService();
    sweep();
    EXPECT_THAT(target->deliveredIDs(), ElementsAre("dm:scheduled-run-s"));
    // The run is as recent as can be and its chat is not on show, so the kind of bot is what keeps
    // the hook silent.
    EXPECT_THAT(settled, IsEmpty());
}

TEST_F(RoutineSweepTest, TheSettleHookUsesTheChatTitleTheLastRunAndTheOriginSession)
{
    useBot(QStringLiteral("local"));
    // An old run whose routine reports a recent last run still counts as recent.
    bot->routineList[0].lastRun = BackendRunCompletion::at(wallClock.addSecs(-30));
    // By their own times both runs are past the hour, at 2 h and 2.5 h. The last run reported 30 s
    // ago is credited to the newer one only, so "A" settles and "B" is just delivered.
    bot->sessions = {run(QStringLiteral("old"), QStringLiteral("r1"), wallClock.addSecs(-7200), true),
                     run(QStringLiteral("older"), QStringLiteral("r1"), wallClock.addSecs(-9000), true)};
    bot->histories.insert(QStringLiteral("old"), answer(QStringLiteral("A")));
    bot->histories.insert(QStringLiteral("older"), answer(QStringLiteral("B")));
    target->titles.insert(chat, QStringLiteral("Morning news"));
    sweep();
    ASSERT_EQ(target->delivered.size(), 2);
    ASSERT_EQ(settled.size(), 1) << "only the latest run takes the routine's last run";
    EXPECT_EQ(settled.first().chatTitle, QStringLiteral("Morning news"));
    EXPECT_EQ(settled.first().replyText, QStringLiteral("A"));

    // Delivered into the direct chat: the session is still the routine's origin.
    settled.clear();
    target->deletedSessions.insert(QStringLiteral("origin"));
    // With the mapping gone and the origin deleted, the run goes to the direct chat. That chat has
    // no title here, so the hook gets the routine's name again.
    target->sessionChats.clear();
    bot->sessions = {run(QStringLiteral("new"), QStringLiteral("r1"), wallClock, true)};
    bot->histories.insert(QStringLiteral("new"), answer(QStringLiteral("C")));
    sweepAgain();
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled.first().sessionID, QStringLiteral("origin"));
    EXPECT_EQ(settled.first().chatTitle, QStringLiteral("Routine r1"));
}

TEST_F(RoutineSweepTest, TheSweepGoesOnOnlyOnceTheSettleHookHasEnded)
{
    useBot(QStringLiteral("local"));
    finishedRun(QStringLiteral("first"), wallClock.addSecs(-120), QStringLiteral("One"));
    finishedRun(QStringLiteral("second"), wallClock.addSecs(-60), QStringLiteral("Two"));
    // Copies of the result share their state, so resolving this one also releases the hook that
    // waits on settleGate.
    const AsyncResult<void> pushed;
    settleGate = pushed;

    bool swept = false;
    // The wrapper makes the end of the sweep visible as a flag. The lambda needs a name that
    // outlives the task: its captures live in the lambda object, not in the coroutine, and would
    // dangle after a temporary.
    auto sweeping = [&]() -> QCoro::Task<> {
        QCoro::Task<> running = service->sweep();
        co_await std::move(running);
        swept = true;
    };
    QCoro::Task<> running = sweeping();
    ASSERT_TRUE(waitUntil([&] { return !settled.isEmpty(); }));
    // Another round of events gives the sweep every chance to go on too early; without it the next
    // checks could pass merely because nothing had run yet.
    pumpEvents();
    EXPECT_THAT(target->deliveredIDs(), ElementsAre("chat-1:scheduled-run-first"))
        << "the next run waits for the hook";
    EXPECT_EQ(settled.size(), 1);
    EXPECT_FALSE(swept);

    // The gate stays in place but is resolved now, so the hook for the second run gets through
    // without a further step by the test.
    pushed.resolve();
    ASSERT_TRUE(waitUntil([&] { return swept; }));
    EXPECT_THAT(target->deliveredIDs(),
                ElementsAre("chat-1:scheduled-run-first", "chat-1:scheduled-run-second"));
    ASSERT_EQ(settled.size(), 2);
    EXPECT_EQ(settled.at(1).replyText, QStringLiteral("Two"));
}

} // namespace
} // namespace nemba::test
