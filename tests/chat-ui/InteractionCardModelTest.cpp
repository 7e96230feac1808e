/*
 * Puts the card models through the calls a chat view would make and checks what they report
 * afterwards. A fixture builds each interaction card around three callbacks: one hands out the
 * shared question state, one counts cancels, and one passes a resolution to a fake host. The host
 * holds the resolution until the test ends the wait, so the sending state can be looked at in
 * between. The activity card takes its time from a manual clock, and the list models run under
 * Qt's model tester with signal spies, which tell changes in place from inserted or removed rows.
 */
#include "ActivityCardModel.h"
#include "ActivityItemsModel.h"
#include "ApprovalCardModel.h"
#include "BackendError.h"
#include "InteractionCardModel.h"
#include "InteractionSummaryListModel.h"
#include "QuestionCardModel.h"
#include "foundation/time/ManualClock.h"

#include "InteractionCardsTestSupport.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QGuiApplication>
#include <QPromise>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nemba {
namespace {

using namespace cardsTest;
using namespace std::chrono_literals;

// A host's `resolve`: records every resolution and holds it until told to
// finish it, with or without a failure.
struct Host
{
    // In order of arrival. The tests compare its size to show that a second press during a send
    // never reached the host.
    QList<BackendInteractionResolution> received;
    // Null while nothing is held: `finish` takes the promise out, and each new resolution puts a
    // fresh one here.
    std::shared_ptr<QPromise<void>> waiting;
    // The coroutine reads this after it resumes, so it has to be set before the promise finishes.
    // Empty lets the resolution succeed.
    std::optional<QString> failure;

    // Needs a resolution to be waiting. The assertion inside leaves only this helper, not the test
    // that called it, so it also shows that the last press did reach the host.
    void finish(std::optional<QString> failWith = std::nullopt)
    {
        failure = std::move(failWith);
        // Emptied before the promise finishes, so a resolution started by the resumed code can
        // store its own promise here without this call dropping it.
        auto promise = std::exchange(waiting, nullptr);
        ASSERT_TRUE(promise);
        promise->finish();
        // The end of a future is reported through the event loop, and code waiting on the
        // coroutine may need further turns. Several passes let the chain settle before the test
        // reads the result.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
};

// Takes both arguments by value, so they live in the coroutine's frame and the host stays alive
// for as long as the wait does. A QCoro task starts at once, so `received` has already grown when
// the call returns.
QCoro::Task<> holdResolution(std::shared_ptr<Host> host, BackendInteractionResolution resolution)
{
    host->received.append(std::move(resolution));
    host->waiting = std::make_shared<QPromise<void>>();
    host->waiting->start();
    // Kept as a local, because `finish` empties `waiting` before the wait ends.
    QFuture<void> future = host->waiting->future();
    co_await future;
    // The exception carries the failure back to the model: the text given to `finish` is what
    // later shows up as its error text.
    if (host->failure)
        throw BackendError::unreachable(*host->failure);
}

// The callbacks of each card capture `this`, so the fixture must outlive its cards. The tests
// declare it first, which destroys it last.
struct CardFixture
{
    std::shared_ptr<Host> host = std::make_shared<Host>();
    // Shared by each card this fixture makes, so drafts, choices and the position survive a card
    // that is destroyed and built again.
    std::shared_ptr<AgentQuestionState> state = std::make_shared<AgentQuestionState>();
    int cancels = 0;

    std::unique_ptr<InteractionCardModel> card(const BackendInteraction &request)
    {
        // The last lambda is not a coroutine itself. It hands its `host` pointer to
        // `holdResolution`, whose frame keeps a copy, so the wait goes on even if the card and its
        // callbacks are destroyed meanwhile.
        return std::make_unique<InteractionCardModel>(
            request, [this] { return state; }, [this] { ++cancels; },
            [host = host](BackendInteractionResolution resolution) { return holdResolution(host, std::move(resolution)); });
    }
};

// Three questions: single choice with free text, multiple choice, free text only.
BackendInteraction threeQuestions(BackendQuestionAnswers locked = {})
{
    // `locked` maps question ids to answers already given. Only `lang` has a header, so the other
    // two show what the eyebrow falls back to.
    return questionRequest(
        QStringLiteral("q1"),
        {question(QStringLiteral("lang"), {choice(QStringLiteral("c"), QStringLiteral("C++")), choice(QStringLiteral("r"), QStringLiteral("Rust"))},
                  false, true, QStringLiteral("Language")),
         question(QStringLiteral("os"), {choice(QStringLiteral("l"), QStringLiteral("Linux")), choice(QStringLiteral("m"), QStringLiteral("Mac"))},
                  true),
         question(QStringLiteral("why"), {})},
        std::move(locked));
}

TEST(QuestionCardModelTest, SingleChoiceClearsTheDraftAndMovesOnButNotOnTheLast)
{
    CardFixture f;
    auto card = f.card(threeQuestions());
    QuestionCardModel &q = *card->question();
    EXPECT_EQ(q.eyebrow(), "Language");
    EXPECT_EQ(q.primaryLabel(), "Next");
    EXPECT_FALSE(q.canAdvance());

    // Free text and a single choice exclude each other: picking Rust empties the "Zig" draft. The
    // pick also moves the index from 0 to 1.
    q.setDraft(QStringLiteral("Zig"));
    q.selectChoice(QStringLiteral("r"));
    EXPECT_EQ(f.state->draft("lang"), "");
    EXPECT_EQ(f.state->selection("lang"), QSet<QString>{"r"});
    EXPECT_EQ(q.questionIndex(), 1);

    // Multiple choice stays and toggles.
    q.selectChoice(QStringLiteral("l"));
    // After l, m, l the set holds only `m`: the second `l` takes the first one back.
    q.selectChoice(QStringLiteral("m"));
    q.selectChoice(QStringLiteral("l"));
    EXPECT_EQ(f.state->selection("os"), QSet<QString>{"m"});
    EXPECT_EQ(q.questionIndex(), 1);
    EXPECT_EQ(q.eyebrow(), "Question");

    q.advance();
    EXPECT_EQ(q.primaryLabel(), "Submit");
    EXPECT_FALSE(q.canAdvance());
    // The surrounding spaces stay in the draft, but they are trimmed from the answer, which reads
    // "because".
    q.setDraft(QStringLiteral("  because  "));
    EXPECT_TRUE(q.canAdvance());
    q.advance();
    ASSERT_EQ(f.host->received.size(), 1);
    // Answers carry the labels of the choices and not their ids: picking `r` sends "Rust".
    const BackendQuestionAnswers expected{{"lang", {"Rust"}}, {"os", {"Mac"}}, {"why", {"because"}}};
    EXPECT_EQ(f.host->received.first(), BackendInteractionResolution::question(expected));
}

TEST(QuestionCardModelTest, TypingClearsASingleChoiceAndTheSkip)
{
    CardFixture f;
    auto card = f.card(threeQuestions());
    QuestionCardModel &q = *card->question();
    // Skipping marks the question and moves on, so `back` is needed to return to `lang`. The
    // choice made there then removes the mark, and moves on again.
    q.skip();
    EXPECT_TRUE(f.state->skippedQuestionIDs().contains("lang"));
    q.back();
    q.selectChoice(QStringLiteral("c"));
    q.back();
    EXPECT_FALSE(f.state->skippedQuestionIDs().contains("lang"));

    // Spaces alone clear the choice, yet do not answer.
    q.setDraft(QStringLiteral("  "));
    EXPECT_TRUE(f.state->selection("lang").isEmpty());
    EXPECT_FALSE(q.canAdvance());
    // Skipped once more so that the next draft has a mark to remove; this time typing does it
    // instead of a choice.
    q.skip();
    q.back();
    q.setDraft(QStringLiteral("x"));
    EXPECT_FALSE(f.state->skippedQuestionIDs().contains("lang"));
    EXPECT_TRUE(q.canAdvance());
}

TEST(QuestionCardModelTest, CanAdvanceAndSkipOnTheLastQuestion)
{
    CardFixture f;
    auto card = f.card(threeQuestions());
    QuestionCardModel &q = *card->question();
    // `forward` moves without an answer and without marking a skip, so the last question is
    // reached with the first two still open.
    q.forward();
    q.forward();
    EXPECT_FALSE(q.canGoForward());
    // The first two are neither answered nor skipped: skip goes back to the first.
    q.skip();
    EXPECT_EQ(q.questionIndex(), 0);
    EXPECT_EQ(q.firstUnansweredIndex(), 0);
    // `why` was marked by the skip above, so `lang` is now the second skipped question and the
    // index goes on to 1.
    q.skip();
    EXPECT_EQ(q.questionIndex(), 1);
    q.selectChoice(QStringLiteral("l"));
    q.forward();
    // No draft was typed for `why`, yet it may advance: its earlier skip counts as settled.
    // Without a skip, an empty last question holds the button back.
    EXPECT_TRUE(q.canAdvance());
    // Skipping the last with the others settled submits at once, skipped ones empty.
    q.skip();
    ASSERT_EQ(f.host->received.size(), 1);
    // A skipped question is sent with an empty list and is not left out of the map.
    const BackendQuestionAnswers expected{{"lang", {}}, {"os", {"Linux"}}, {"why", {}}};
    EXPECT_EQ(f.host->received.first(), BackendInteractionResolution::question(expected));
    // The host has not finished, so the form is still sending, and both buttons stay off to
    // prevent a second submit.
    EXPECT_TRUE(q.isSending());
    EXPECT_FALSE(q.primaryEnabled());
    EXPECT_FALSE(q.skipEnabled());
}

TEST(QuestionCardModelTest, ALockedQuestionChangesNothing)
{
    CardFixture f;
    // An answer recorded for `lang` locks that question, which is the one shown at index 0.
    auto card = f.card(threeQuestions({{"lang", {"C++"}}}));
    QuestionCardModel &q = *card->question();
    EXPECT_TRUE(q.isLocked());
    EXPECT_FALSE(q.skipEnabled());
    q.selectChoice(QStringLiteral("r"));
    q.setDraft(QStringLiteral("typed"));
    q.skip();
    // The lock is checked before anything is written, so the shared state stays empty, and even
    // the skip does not move the index.
    EXPECT_TRUE(f.state->selections().isEmpty());
    EXPECT_TRUE(f.state->drafts().isEmpty());
    EXPECT_TRUE(f.state->skippedQuestionIDs().isEmpty());
    EXPECT_EQ(q.questionIndex(), 0);
}

TEST(QuestionCardModelTest, ClampsTheIndexWhenTheQuestionsChange)
{
    CardFixture f;
    // Set before the card exists: a new card takes its position from the shared state and does not
    // start at 0.
    f.state->setQuestionIndex(2);
    auto card = f.card(threeQuestions());
    QuestionCardModel &q = *card->question();
    EXPECT_EQ(q.questionIndex(), 2);

    BackendInteraction fewer = threeQuestions();
    // Same request with one question left, so index 2 no longer exists and has to come down to 0.
    fewer.kind = BackendInteractionKind::question(BackendQuestionInteraction(
        {fewer.kind.asQuestion()->questions().first()}));
    card->setRequest(fewer);
    // The question model is updated and not replaced, so references held to it, like `q` here,
    // stay valid.
    EXPECT_EQ(card->question(), &q);
    EXPECT_EQ(q.questionIndex(), 0);
    EXPECT_EQ(q.primaryLabel(), "Submit");

    BackendInteraction none = fewer;
    // With no questions there is no valid index at all. It still reads 0, and each getter has to
    // cope without looking up a question.
    none.kind = BackendInteractionKind::question(BackendQuestionInteraction(QList<BackendQuestion>{}));
    card->setRequest(none);
    EXPECT_EQ(q.questionIndex(), 0);
    EXPECT_EQ(q.eyebrow(), "Question");
    EXPECT_FALSE(q.hasTitle());
    EXPECT_TRUE(q.choices().isEmpty());
    EXPECT_FALSE(q.canAdvance());
}

TEST(QuestionCardModelTest, AFailedSubmitShowsTheErrorUntilTheNextOneAndOutlivesTheCard)
{
    CardFixture f;
    const BackendInteraction request =
        questionRequest(QStringLiteral("q9"), {question(QStringLiteral("why"), {})});
    auto card = f.card(request);
    card->question()->setDraft(QStringLiteral("because"));
    card->question()->advance();
    card->question()->advance(); // ignored while sending
    ASSERT_EQ(f.host->received.size(), 1);
    f.host->finish(QStringLiteral("This request is no longer available."));
    // The message of the thrown error is shown as it is, and the draft is kept, so the user can
    // send again without retyping.
    EXPECT_EQ(card->question()->errorText(), "This request is no longer available.");
    EXPECT_FALSE(f.state->isSending());
    EXPECT_EQ(f.state->draft("why"), "because");

    card->question()->advance();
    // The old error goes as soon as the new submit starts, before the host has replied.
    EXPECT_FALSE(card->question()->hasError());
    // The card goes away while the answer travels; the shared state still settles.
    card.reset();
    f.host->finish(QStringLiteral("Refused."));
    // Read from the state and not from the card, which is gone: the send has to report to the
    // shared state without touching the destroyed model.
    EXPECT_EQ(f.state->error(), QStringLiteral("Refused."));
    EXPECT_FALSE(f.state->isSending());
}

TEST(QuestionCardModelTest, ACardMadeAgainShowsTheSameForm)
{
    CardFixture f;
    auto first = f.card(threeQuestions());
    first->question()->selectChoice(QStringLiteral("c"));
    first->question()->selectChoice(QStringLiteral("m"));
    first.reset();
    auto second = f.card(threeQuestions());
    // Choosing `c` moved the first card to index 1, where `m` was then toggled on. The second card
    // finds both in the state.
    EXPECT_EQ(second->question()->questionIndex(), 1);
    const QVariantList rows = second->question()->choices();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows.at(0).toMap().value("selected").toBool());
    EXPECT_TRUE(rows.at(1).toMap().value("selected").toBool());
    // Numbers shown to the user count from 1, so the row at index 1 carries 2.
    EXPECT_EQ(rows.at(1).toMap().value("number").toInt(), 2);
}

TEST(QuestionCardModelTest, RecordedAnswersShowAfterRestore)
{
    CardFixture f;
    const BackendInteraction request = threeQuestions();
    // Recorded answers are plain texts without ids. A text equal to a label becomes a selection,
    // and one that matches none becomes the draft: "Mac" is selected, while " Linux", with its
    // leading space, is not equal to "Linux" and ends up as a draft.
    f.state->restore(request.kind.asQuestion()->questions(),
                     {{"lang", {"Rust", "Also Zig"}}, {"os", {" Linux", "Mac"}}, {"why", {"  "}}});
    auto card = f.card(request);
    QuestionCardModel &q = *card->question();
    EXPECT_EQ(q.draft(), "Also Zig");
    EXPECT_TRUE(q.canAdvance());
    q.forward();
    EXPECT_EQ(q.draft(), " Linux");
    EXPECT_TRUE(q.choices().at(1).toMap().value("selected").toBool());
    q.forward();
    // The only value recorded for `why` is blank, yet the question counts as settled, and it gives
    // an empty list below.
    EXPECT_TRUE(q.canAdvance());
    // For the single choice the free text wins over "Rust". `os` takes no free text, so its draft
    // " Linux" is left out and only "Mac" remains.
    EXPECT_EQ(q.answers(), (BackendQuestionAnswers{{"lang", {"Also Zig"}}, {"os", {"Mac"}}, {"why", {}}}));
}

TEST(InteractionCardModelTest, ClosingCancelsAndApprovalsHaveNoClose)
{
    CardFixture f;
    auto question = f.card(threeQuestions());
    EXPECT_EQ(question->kind(), "question");
    question->question()->close();
    EXPECT_EQ(f.cancels, 1);

    auto approval = f.card(approvalRequest(QStringLiteral("a1"), {}));
    EXPECT_EQ(approval->kind(), "approval");
    // A card has a model only for its own kind, so `question()` is null here and callers must
    // check the kind first.
    EXPECT_EQ(approval->question(), nullptr);
    EXPECT_TRUE(approval->approval()->allowButtons().isEmpty());
    EXPECT_EQ(approval->approval()->title(), "Run a command");

    auto other = f.card(unsupportedRequest(QStringLiteral("u1")));
    EXPECT_EQ(other->kind(), "unsupported");
    EXPECT_EQ(other->summary(), "This bot asked for something this version of Nemba can't show.");
}

TEST(ApprovalCardModelTest, DeliversOnceShowsFailuresAndClearsThemOnTheNextPress)
{
    CardFixture f;
    auto card = f.card(approvalRequest(QStringLiteral("a1"), allScopes()));
    ApprovalCardModel &approval = *card->approval();
    const QVariantList allow = approval.allowButtons();
    // Four scopes are offered but two allow buttons remain: the chat scope gives way to the
    // others, and deny is kept apart. The last one, "Allow once", is the prominent one.
    ASSERT_EQ(allow.size(), 2);
    EXPECT_EQ(allow.at(1).toMap().value("label"), "Allow once");
    EXPECT_TRUE(allow.at(1).toMap().value("prominent").toBool());
    EXPECT_FALSE(allow.at(0).toMap().value("prominent").toBool());

    approval.send(QStringLiteral("o"));
    // Ignored, because `o` is still on its way. One approval must not be answered twice.
    approval.send(QStringLiteral("a"));
    ASSERT_EQ(f.host->received.size(), 1);
    EXPECT_EQ(f.host->received.first(), BackendInteractionResolution::approval(QStringLiteral("o")));
    EXPECT_TRUE(approval.isSending());
    f.host->finish(QStringLiteral("This endpoint does not accept question answers."));
    EXPECT_EQ(approval.errorText(), "This endpoint does not accept question answers.");
    EXPECT_FALSE(approval.isSending());

    approval.send(QStringLiteral("d"));
    EXPECT_FALSE(approval.hasError());
    // The card goes while the choice travels: nothing is touched afterwards.
    card.reset();
    f.host->finish(QStringLiteral("late"));
    // The two are `o` and `d`; the `a` pressed during the first send never arrived.
    EXPECT_EQ(f.host->received.size(), 2);
}

TEST(ApprovalCardModelTest, ShowsAnUntrimmedDetailOnlyWhenNotBlank)
{
    CardFixture f;
    auto blank = f.card(approvalRequest(QStringLiteral("a1"), allScopes(), QStringLiteral(" \n ")));
    EXPECT_FALSE(blank->approval()->hasDetail());
    // The last argument is the title. Blank text counts as absent for title and detail alike,
    // while a detail with content keeps its indentation and its final newline.
    auto spaced = f.card(approvalRequest(QStringLiteral("a2"), allScopes(), QStringLiteral("  ls -la\n"), QStringLiteral("  ")));
    EXPECT_TRUE(spaced->approval()->hasDetail());
    EXPECT_EQ(spaced->approval()->detail(), "  ls -la\n");
    EXPECT_FALSE(spaced->approval()->hasTitle());
}

// Builds a turn that started at 09:00:00 UTC. Unless it is running or queued it also gets an end,
// 3725 seconds later, which reads as 62m 5s. A missing status counts as ended too.
Exchange exchange(std::optional<ExchangeStatus> status, DelegationTurnItems items = {},
                  std::optional<QString> failure = std::nullopt)
{
    Exchange e;
    e.id = QStringLiteral("turn");
    e.backendName = QStringLiteral("Scout");
    e.status = status;
    e.startedAt = QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
    if (status != ExchangeStatus::running && status != ExchangeStatus::queued)
        e.finishedAt = e.startedAt.addSecs(3725);
    e.items = std::move(items);
    e.failureText = std::move(failure);
    return e;
}

// The card comes last among the members, so it is destroyed before the clock it was given.
struct ActivityFixture
{
    ManualClock clock;
    Instant origin = clock.now();
    // 58.5 seconds after the start of the test exchange. The half second shows whether ticks
    // follow the turn's own seconds or the moment the card was set.
    QDateTime wallOrigin = QDateTime(QDate(2026, 3, 2), QTime(9, 0, 58, 500), QTimeZone::utc());
    ActivityCardModel card;

    ActivityFixture()
    {
        // The wall time is worked out from the manual clock, so advancing that one clock moves
        // both the timers and the elapsed time.
        card.setClock(clock, [this] {
            return wallOrigin.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - origin).count());
        });
    }
};

TEST(ActivityCardModelTest, OnlyARunningExchangeTicksEachSecond)
{
    ActivityFixture f;
    f.card.setExchange(exchange(ExchangeStatus::running));
    EXPECT_TRUE(f.card.isShown());
    EXPECT_EQ(f.card.summary(), "Scout working for 58s");
    EXPECT_TRUE(f.card.isTicking());
    // 58.5s plus 499ms is 58.999s, which still rounds down to 58. One more millisecond reaches
    // 59.0s, where the tick is due.
    f.clock.advance(499ms);
    EXPECT_EQ(f.card.summary(), "Scout working for 58s");
    f.clock.advance(1ms);
    EXPECT_EQ(f.card.summary(), "Scout working for 59s");
    f.clock.advance(1s);
    EXPECT_EQ(f.card.summary(), "Scout working for 1m 0s");

    f.card.setExchange(exchange(ExchangeStatus::completed));
    EXPECT_FALSE(f.card.isTicking());
    // Minutes do not roll over into hours: 3725 = 62 * 60 + 5. The card is hidden because this
    // finished turn has no items and no failure.
    EXPECT_EQ(f.card.summary(), "Scout worked for 62m 5s");
    EXPECT_FALSE(f.card.isShown());

    Exchange queued = exchange(ExchangeStatus::queued);
    f.card.setExchange(queued);
    EXPECT_FALSE(f.card.isTicking());
    EXPECT_EQ(f.card.tone(), "primary");
    EXPECT_FALSE(f.card.isShown());

    Exchange unfinished = exchange(ExchangeStatus::failed, {}, QStringLiteral("Boom"));
    // Without an end there is no duration to give, so the summary drops the "after" part. The
    // failure text alone is enough to show the card.
    unfinished.finishedAt.reset();
    f.card.setExchange(unfinished);
    EXPECT_EQ(f.card.summary(), "Scout failed");
    EXPECT_EQ(f.card.tone(), "failed");
    EXPECT_TRUE(f.card.isShown());
}

TEST(ActivityCardModelTest, OpensOnlyWithActivityAndKeepsCopied)
{
    ActivityFixture f;
    f.card.setExchange(exchange(ExchangeStatus::completed));
    // There is nothing to open here, so the toggle has no effect.
    f.card.toggle();
    EXPECT_FALSE(f.card.isExpanded());

    f.card.setExchange(exchange(ExchangeStatus::failed, {}, QStringLiteral("  Traceback:\n  line 1")));
    EXPECT_TRUE(f.card.hasActivity());
    EXPECT_EQ(f.card.toolCount(), 0);
    f.card.toggle();
    EXPECT_TRUE(f.card.isExpanded());
    f.card.copyError();
    // The clipboard gets the failure exactly as received, since the indentation of a traceback
    // carries meaning.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "  Traceback:\n  line 1");
    f.card.toggle();
    f.card.toggle();
    // Closing and opening again must not lose the mark that the error was copied.
    EXPECT_TRUE(f.card.isErrorCopied());
}

TEST(ActivityItemsModelTest, KeepsRowsByIdWhileToolsStream)
{
    ActivityItemsModel model;
    // Checks the model's signals against its rows at every change and aborts on a mismatch, so
    // each `setItems` below is also a test of correct begin and end calls.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    BackendInteraction asked = questionRequest(QStringLiteral("q"), {});
    model.setItems({DelegationTurnItem::tool(tool("1", "bash", "ls", {}, BackendToolStatus::working)),
                    DelegationTurnItem::interaction(asked),
                    DelegationTurnItem::reasoning({QStringLiteral("r"), QStringLiteral("  thinking **hard**  ")})});
    // Three items give two rows: interactions are left out of this list, so row numbers differ
    // from item positions.
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(1), ActivityItemsModel::ReasoningLineRole), "thinking hard");
    EXPECT_EQ(model.data(model.index(0), ActivityItemsModel::IsActiveRole), true);
    // The first fill inserted rows as well; clearing leaves only the signals of the next update to
    // count.
    inserted.clear();

    model.setItems({DelegationTurnItem::tool(tool("1", "bash", "ls", "ls -la", BackendToolStatus::complete)),
                    DelegationTurnItem::reasoning({QStringLiteral("r"), QStringLiteral("  thinking **hard**  ")}),
                    DelegationTurnItem::tool(tool("2", "read_file"))});
    // Only tool 2 is new. Tool 1 is matched by its id and changes in place, the unchanged
    // reasoning stays silent, and the dropped interaction never had a row to remove.
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(removed.size(), 0);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 0);
    EXPECT_EQ(model.data(model.index(0), ActivityItemsModel::ShowsDetailsRole), true);
    EXPECT_EQ(model.data(model.index(2), ActivityItemsModel::SymbolRole), "doc.text");

    model.setItems({DelegationTurnItem::tool(tool("2", "read_file"))});
    EXPECT_EQ(model.rowCount(), 1);
    // The id comes from the tool's own id and not from its name, so a tool named "x" with id 2
    // gives the same one.
    EXPECT_EQ(model.data(model.index(0), ActivityItemsModel::ItemIdRole), DelegationTurnItem::tool(tool("2", "x")).id());
}

// A streamed reasoning row changes in place, telling only what changed:
// past the length the closed line shows, its line stays as it is.
TEST(ActivityItemsModelTest, StreamsReasoningInPlaceWithOnlyTheChangedRoles)
{
    ActivityItemsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto reasoning = [](const QString &text) {
        return DelegationTurnItems{DelegationTurnItem::reasoning({QStringLiteral("r"), text})};
    };
    model.setItems(reasoning(QStringLiteral("Looking")));
    // The spies start after the first fill, so any insertion or removal they see comes from
    // streaming.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The third argument of `dataChanged` lists the changed roles. Views bind to these, so a role
    // listed without need causes needless work on each streamed piece.
    const auto lastRoles = [&changed] { return changed.last().at(2).value<QList<int>>(); };

    model.setItems(reasoning(QStringLiteral("Looking at **the build**\nfirst ")));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(lastRoles(), (QList<int>{ActivityItemsModel::ReasoningRole, ActivityItemsModel::ReasoningLineRole}));
    // The full text keeps its markup and its line break and loses only the space at the end. The
    // one-line form drops the markup and turns the break into a space.
    EXPECT_EQ(model.data(model.index(0), ActivityItemsModel::ReasoningRole), "Looking at **the build**\nfirst");
    EXPECT_EQ(model.data(model.index(0), ActivityItemsModel::ReasoningLineRole), "Looking at the build first");

    // 21 characters repeated 200 times give 4200, well past the cut, so the line has to end in an
    // ellipsis and stay under 2100.
    const QString longText = QStringLiteral("Looking at the build ").repeated(200);
    model.setItems(reasoning(longText));
    const QString line = model.data(model.index(0), ActivityItemsModel::ReasoningLineRole).toString();
    EXPECT_TRUE(line.startsWith(QStringLiteral("Looking at the build Looking")));
    EXPECT_TRUE(line.endsWith(QChar(0x2026)));
    EXPECT_LT(line.size(), longText.size() / 2);

    model.setItems(reasoning(longText + QStringLiteral("and then the tests")));
    ASSERT_EQ(changed.size(), 3);
    // The added words lie beyond the cut, so the closed line comes out the same and only the full
    // text is reported as changed.
    EXPECT_EQ(lastRoles(), QList<int>{ActivityItemsModel::ReasoningRole});
    EXPECT_EQ(model.data(model.index(0), ActivityItemsModel::ReasoningLineRole), line);
    EXPECT_TRUE(
        model.data(model.index(0), ActivityItemsModel::ReasoningRole).toString().endsWith(QStringLiteral("the tests")));
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(removed.size(), 0);
}

TEST(InteractionSummaryListModelTest, UpdatesSettledRowsInPlace)
{
    InteractionSummaryListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Attached before the first fill, so even going from empty to one row must not reset the
    // model, as a reset would make views rebuild every row.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    BackendInteraction approval = approvalRequest(QStringLiteral("a7"), allScopes());
    model.setInteractions({approval});
    approval.status = BackendInteractionStatus::resolved;
    approval.resolution = BackendInteractionResolution::approval(QStringLiteral("o"));
    // `a7` keeps its row and changes its text, while `q1` is added after it.
    model.setInteractions({approval, questionRequest(QStringLiteral("q1"), {})});
    EXPECT_EQ(reset.size(), 0);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), InteractionSummaryListModel::SummaryRole), "Allowed once");
    // The identifier is the one of the card with "-summary" added, so the settled row and the open
    // card can be told apart.
    EXPECT_EQ(model.data(model.index(0), InteractionSummaryListModel::IdentifierRole), "agent-approval-a7-summary");
    EXPECT_EQ(model.data(model.index(1), InteractionSummaryListModel::SummaryRole), "Waiting for your answer");
}

} // namespace
} // namespace nemba
