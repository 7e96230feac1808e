/*
 * Drives a chat transcript's scroll session with a fake surface and a hand-moved clock, so timers
 * and animation frames run only when a test advances time. The session takes readings, phases and
 * row changes, decides whether it follows the newest row, and answers by moving the surface. The
 * later tests cover the Markdown state it keeps per row and part: which parts may hold a document,
 * and when a finished stream is let go. Readings and the surface are separate inputs, so a test
 * that needs both to agree has to set both.
 */
#include "ChatMarkdownCache.h"
#include "ChatMarkdownConfig.h"
#include "ChatMarkdownState.h"
#include "ChatTranscriptSession.h"
#include "foundation/time/ManualClock.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace nemba {
namespace {

using namespace std::chrono_literals;

// A scroll view of `content` points whose end the session moves to.
struct FakeSurface : ScrollSurface
{
    double content = 1000;
    double height = 400;
    // Starts at the end: 1000 points of content less a height of 400 gives 600.
    double position = 600;
    bool endKnown = true;
    QList<double> moves;

    [[nodiscard]] double offset() const override { return position; }
    [[nodiscard]] bool knowsEnd() const override { return endKnown; }
    // Content shorter than the view has its end at 0, not at a negative offset.
    [[nodiscard]] double endOffset() const override { return std::max(0.0, content - height); }
    void setOffset(double offset) override
    {
        position = offset;
        // Records only the session's own moves. Tests that write position directly leave no entry
        // here.
        moves.append(offset);
    }
};

// Stands in for a message row and offers what the session asks of one: an id, two flags and
// equality. The same id with another text reads as a row that has grown, and a new id as a row
// that has arrived.
struct Row
{
    QString rowID;
    bool fromUser = false;
    QString text;

    [[nodiscard]] const QString &id() const { return rowID; }
    [[nodiscard]] bool marksPendingUpdate() const { return !fromUser; }
    [[nodiscard]] bool countsAsUnseen() const { return !fromUser; }
    friend bool operator==(const Row &, const Row &) = default;
};

class SessionTest : public ::testing::Test
{
public: // the state table's steps act on it
    // Clock and surface are declared before the session, so they are destroyed after it and its
    // pointers to them hold to the end.
    ManualClock clock;
    FakeSurface surface;
    ChatTranscriptSession session;

    void SetUp() override
    {
        session.setClock(clock);
        session.setSurface(&surface);
        // Reports the view as resting at the end, the state from which each test of this fixture
        // starts.
        read(600, true);
    }

    // Tells the session what a view would report. The fake surface itself does not move.
    void read(double minY, bool atEnd, QSizeF size = {500, 400})
    {
        session.takeReading({minY, atEnd, size, {}});
    }

    // The reader drags from where they are to `minY` and lets go.
    void drag(double minY, bool atEnd)
    {
        // The reading has to come between the two phases, as this is what marks the movement as
        // the reader's own.
        session.setPhase(ChatScrollPhase::interacting);
        read(minY, atEnd);
        session.setPhase(ChatScrollPhase::idle);
    }

    [[nodiscard]] QString situation() const
    {
        const ChatScrollState &s = session.scrollState();
        // Following is asked first, then suspension by a disclosure, and what remains is detached.
        // The booleans print as 0 or 1.
        QString name = s.followsLatest ? QStringLiteral("following")
            : s.disclosureSuspendedFollowing ? QStringLiteral("suspended")
                                             : QStringLiteral("detached");
        return name + QStringLiteral(" pending=") + QString::number(s.hasPendingUpdate) + QStringLiteral(" unseen=")
            + QString::number(s.unseenMessages);
    }
};

TEST_F(SessionTest, StateTable)
{
    // Each list is a later stage of the same chat: "a" grows, then "b" arrives, then "c". Going
    // from one to the next changes one thing at a time.
    const QList<Row> one{{"a"}};
    const QList<Row> grown{{"a", false, "more"}};
    const QList<Row> two{{"a", false, "more"}, {"b"}};
    const QList<Row> three{{"a", false, "more"}, {"b"}, {"c"}};
    struct Step
    {
        const char *event;
        std::function<void(SessionTest &)> act;
        const char *expected;
    };
    // The steps build on each other in one session, so their order matters. Growth sets pending
    // but leaves unseen at 0, while each new reply adds one. A disclosure suspends only a session
    // that was following, and a detached one stays detached even after the settle time. Resting at
    // the end clears both marks.
    const QList<Step> steps{
        {"opens following", [](SessionTest &) {}, "following pending=0 unseen=0"},
        {"scroll towards the start while dragging", [](SessionTest &t) { t.drag(300, false); },
         "detached pending=0 unseen=0"},
        {"the reply grows", [&](SessionTest &t) { t.session.rowsChanged(one, grown); }, "detached pending=1 unseen=0"},
        {"a reply arrives", [&](SessionTest &t) { t.session.rowsChanged(grown, two); }, "detached pending=1 unseen=1"},
        {"another", [&](SessionTest &t) { t.session.rowsChanged(two, three); }, "detached pending=1 unseen=2"},
        {"disclosure while detached", [](SessionTest &t) { t.session.disclosureChanged(); },
         "detached pending=1 unseen=2"},
        {"settles", [](SessionTest &t) { t.clock.advance(220ms); }, "detached pending=1 unseen=2"},
        {"rest short of the end", [](SessionTest &t) { t.drag(500, false); }, "detached pending=1 unseen=2"},
        {"rest at the end", [](SessionTest &t) { t.drag(600, true); }, "following pending=0 unseen=0"},
        {"rows while following", [&](SessionTest &t) { t.session.rowsChanged(three, one); },
         "following pending=0 unseen=0"},
        {"disclosure while following", [](SessionTest &t) { t.session.disclosureChanged(); },
         "suspended pending=0 unseen=0"},
        {"disclosure while suspended", [](SessionTest &t) { t.session.disclosureChanged(); },
         "suspended pending=0 unseen=0"},
        {"rows while suspended", [&](SessionTest &t) { t.session.rowsChanged(one, two); },
         "suspended pending=1 unseen=1"},
        {"settle away from the end", [](SessionTest &t) {
             // The settle time runs out with the last reading short of the end, so following does
             // not resume and the marks stay.
             t.read(200, false);
             t.clock.advance(220ms);
         },
         "suspended pending=1 unseen=1"},
        {"disclosure, settle at the end", [](SessionTest &t) {
             t.session.disclosureChanged();
             // The reading at the end has to come before the clock moves, because the settling
             // goes by the last reading.
             t.read(600, true);
             t.clock.advance(220ms);
         },
         "following pending=0 unseen=0"},
        {"jump button", [](SessionTest &t) {
             t.drag(100, false);
             // No time passes after this call: the state turns to following at once and does not
             // wait for a move to finish.
             t.session.scrollToLatest(true);
         },
         "following pending=0 unseen=0"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.event);
        step.act(*this);
        EXPECT_EQ(situation(), QString::fromLatin1(step.expected));
    }
}

TEST_F(SessionTest, JumpButtonShowsWhatWasMissed)
{
    EXPECT_FALSE(session.showsJumpButton());
    drag(200, false);
    // Scrolling up is not enough for the button; something must have been missed as well.
    EXPECT_FALSE(session.showsJumpButton());
    // The user's own rows never raise the button.
    session.rowsChanged(QList<Row>{{"a"}}, QList<Row>{{"a"}, {"u", true}});
    EXPECT_FALSE(session.showsJumpButton());
    // The row grows without a new one arriving, so there is an update but no unseen message, and
    // the text carries no number.
    session.rowsChanged(QList<Row>{{"a"}}, QList<Row>{{"a", false, "x"}});
    EXPECT_TRUE(session.showsJumpButton());
    EXPECT_EQ(session.jumpButtonText(), QStringLiteral("Jump to latest"));
    for (const auto &[n, text] : {std::pair{qint64(1), "1 new message"}, std::pair{qint64(2), "2 new messages"},
                                  std::pair{qint64(12), "12 new messages"}}) {
        EXPECT_EQ(ChatTranscriptSession::jumpButtonText(n), QString::fromLatin1(text));
    }
    EXPECT_EQ(session.jumpButtonAccessibleName(), QStringLiteral("Jump to latest message"));
}

TEST_F(SessionTest, NewRowWhileFollowingMovesWithACriticallyDampedSpring)
{
    // A chat's first rows: at the newest at once.
    surface.content = 1300; // end 900
    // From no rows to some there is nothing to glide past, so the position goes straight to 1300 -
    // 400 = 900.
    session.rowsChanged(QList<Row>{}, QList<Row>{{"a"}});
    EXPECT_FALSE(session.isAnimatingToLatest());
    EXPECT_EQ(surface.position, 900);

    // Put back by hand to leave 300 points for the move to cover.
    surface.position = 600;
    session.rowsChanged(QList<Row>{{"a"}}, QList<Row>{{"a"}, {"b"}});
    EXPECT_TRUE(session.isAnimatingToLatest());
    const double omega = 2 * M_PI / 0.22;
    clock.advance(ChatTranscriptSession::kFrame * 6); // 0.1 s
    const double t = 6 * 0.016667;
    // Closed form of the spring starting at rest: of 300 points, 300 * (1 + omega * t) *
    // exp(-omega * t) are left. With omega near 28.56 and t = 0.1 that is about 66.5, so the
    // position is near 833.5.
    EXPECT_NEAR(surface.position, 900 - 300 * (1 + omega * t) * std::exp(-omega * t), 0.01);
    // The end moves while the move runs: it is aimed at the new end.
    surface.content = 1400;
    clock.advance(1s);
    EXPECT_FALSE(session.isAnimatingToLatest());
    // The new end is 1400 - 400 = 1000. A move that kept its first target would stop at 900.
    EXPECT_EQ(surface.position, 1000);
    const qsizetype steps = surface.moves.size();
    EXPECT_GE(steps, 15);
    EXPECT_LT(steps, 40); // done within half a point, well before a second

    // A reply only growing needs no move; reduce motion moves at once.
    session.rowsChanged(QList<Row>{{"a"}, {"b"}}, QList<Row>{{"a"}, {"b", false, "x"}});
    EXPECT_FALSE(session.isAnimatingToLatest());
    session.setReduceMotion(true);
    surface.content = 1500;
    session.rowsChanged(QList<Row>{{"a"}}, QList<Row>{{"a"}, {"b"}});
    EXPECT_FALSE(session.isAnimatingToLatest());
    EXPECT_EQ(surface.position, 1100);
}

TEST_F(SessionTest, AMoveTowardsAGuessedEndGoesThereAtOnce)
{
    // The list has not made its last row: its end is an estimate, and gliding
    // through rows of guessed places would make and drop them frame after frame.
    surface.content = 2000;
    surface.endKnown = false;
    session.scrollToLatest(true);
    clock.advance(ChatTranscriptSession::kFrame);
    EXPECT_FALSE(session.isAnimatingToLatest());
    // One frame is enough to be at 2000 - 400 = 1600, with no steps left to run.
    EXPECT_EQ(surface.position, 1600);

    // Once the last row is made, a move glides again.
    surface.endKnown = true;
    surface.position = 1000;
    session.scrollToLatest(true);
    clock.advance(ChatTranscriptSession::kFrame);
    EXPECT_TRUE(session.isAnimatingToLatest());
    // After one frame the position has to lie strictly between start and end, which tells a glide
    // from a jump and from standing still.
    EXPECT_GT(surface.position, 1000);
    EXPECT_LT(surface.position, 1600);
}

TEST_F(SessionTest, PressingTheButtonDuringAMoveStartsNoSecondMove)
{
    surface.content = 2000;
    session.scrollToLatest(true);
    clock.advance(ChatTranscriptSession::kFrame);
    session.scrollToLatest(true);
    // A second timer would mean two moves stepping the same surface, so the second press must
    // leave just the one.
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(2s);
    EXPECT_EQ(surface.position, 1600);
}

TEST_F(SessionTest, ResizeJumpsToTheEndOnlyWhenFollowingIdleAndSettled)
{
    surface.content = 1100;
    // Only the reported size changes. The fake keeps its height of 400, so the end is 1100 - 400 =
    // 700.
    read(600, true, {500, 300});
    EXPECT_EQ(surface.position, 700);

    // Not while a disclosure settles.
    session.disclosureChanged();
    surface.content = 1200;
    // The end is now 800, but rows are opening or closing, and a jump would pull them away from
    // the reader.
    read(600, true, {500, 350});
    EXPECT_EQ(surface.position, 700);
    // Lets the settle time run out, so that the next check fails or passes only because of the
    // drag.
    clock.advance(220ms);

    // Not while not following.
    drag(100, false);
    read(100, false, {500, 400});
    EXPECT_EQ(surface.position, 700);
}

TEST_F(SessionTest, TriggerWhileScrolledUpReturnsWithoutAnimation)
{
    drag(100, false);
    session.rowsChanged(QList<Row>{{"a"}}, QList<Row>{{"a"}, {"b"}});
    // Set by hand because drag only reports readings. From 100, the jump to 600 becomes visible.
    surface.position = 100;
    // Unlike the button, this goes to the end without a glide, and it clears the missed marks in
    // the same call.
    session.setScrollToLatestTrigger(1);
    EXPECT_EQ(situation(), QStringLiteral("following pending=0 unseen=0"));
    EXPECT_FALSE(session.isAnimatingToLatest());
    EXPECT_EQ(surface.position, 600);
}

TEST_F(SessionTest, DisclosureBurstSettlesOnceAfterTheLastChange)
{
    session.disclosureChanged();
    clock.advance(100ms);
    session.disclosureChanged();
    // Now 300 ms after the first change but only 200 after the second. A timer that was not
    // started again would have fired already at 220.
    clock.advance(200ms);
    EXPECT_TRUE(session.preservesDisclosureLayout());
    EXPECT_EQ(situation(), QStringLiteral("suspended pending=0 unseen=0"));
    // 220 ms after the last change. The last reading was at the end, so following resumes.
    clock.advance(20ms);
    EXPECT_FALSE(session.preservesDisclosureLayout());
    EXPECT_EQ(situation(), QStringLiteral("following pending=0 unseen=0"));
}

TEST_F(SessionTest, AnotherThreadStartsAFreshSession)
{
    session.setThreadID(QStringLiteral("chat-1"));
    drag(100, false);
    session.rowsChanged(QList<Row>{{"a"}}, QList<Row>{{"a"}, {"b"}});
    // Creates a Markdown state under the first thread, so the count below shows that it goes
    // together with the scroll state.
    session.markdownState(QStringLiteral("a"), 0);
    session.setThreadID(QStringLiteral("chat-2"));
    EXPECT_EQ(situation(), QStringLiteral("following pending=0 unseen=0"));
    EXPECT_EQ(session.markdownStateCount(), 0);
}

TEST_F(SessionTest, MarkdownStateLivesWithItsRow)
{
    ChatMarkdownState *state = session.markdownState(QStringLiteral("a"), 0);
    // The same row and part must give the same object, or a view asking again would lose what was
    // already rendered.
    EXPECT_EQ(session.markdownState(QStringLiteral("a"), 0), state);
    session.markdownState(QStringLiteral("b"), 1);
    EXPECT_EQ(session.markdownStateCount(), 2);
    // Drops the state of "a" along with its row, so the pointer taken above is not used past this
    // point.
    session.rowsChanged(QList<Row>{{"a"}, {"b"}}, QList<Row>{{"b"}});
    EXPECT_EQ(session.markdownStateCount(), 1);
}

// A reader scrolls past more parts than may keep documents; the first stays on screen.
TEST(SessionMarkdownTest, PartsOutOfViewLongestDropTheirDocumentsBeyondTheLimit)
{
    // Declared before the session that is handed its address, so it is destroyed after it.
    ChatMarkdownCache cache;
    ChatTranscriptSession session;
    session.setMarkdownCache(&cache);
    const QString text = QStringLiteral("Some **kept** text");
    // Prepared up front with the accent and scale that the updates below name, so each update
    // finds its document in the cache without waiting.
    test::runSync(cache.prepare({text}, ChatMarkdown::renderConfig(AppAccent::blue, false, 1)));
    constexpr int kBeyond = 30;
    QList<ChatMarkdownState *> states;
    for (int i = 0; i < ChatTranscriptSession::kMaxKeptDocuments + kBeyond; ++i) {
        const QString id = QStringLiteral("m%1").arg(i);
        ChatMarkdownState *state = session.markdownState(id, 0);
        state->update(text, false, QStringLiteral("blue"), 1, false);
        ASSERT_TRUE(state->hasRetainedDocument());
        session.markdownViewShown(id, 0, true);
        // Every part is shown once and then hidden again, except the first, which stays on screen.
        // The order of hiding decides who is out of view longest.
        if (i > 0)
            session.markdownViewShown(id, 0, false);
        states.append(state);
    }
    const auto kept = [&states] {
        return std::ranges::count_if(states, [](const ChatMarkdownState *state) { return state->hasRetainedDocument(); });
    };
    EXPECT_EQ(kept(), ChatTranscriptSession::kMaxKeptDocuments);
    // Parts 1 to 30 went out of view first and lose their documents. What is left is the shown
    // part 0 and the newest hidden ones, which together make up the limit.
    for (int i = 0; i < states.size(); ++i)
        EXPECT_EQ(states.at(i)->hasRetainedDocument(), i == 0 || i > kBeyond) << "part " << i;

    // The dropped ones find their document in the cache again when it changes: they count too.
    test::runSync(cache.prepare({QStringLiteral("another")}, ChatMarkdown::renderConfig(AppAccent::blue, false, 1)));
    // A cache change gives every state a chance to pick up its document again, so the limit has to
    // be applied then too, not only when a part is hidden.
    EXPECT_EQ(kept(), ChatTranscriptSession::kMaxKeptDocuments);
    EXPECT_TRUE(states.first()->hasRetainedDocument()) << "a shown part keeps its document";
    EXPECT_TRUE(states.last()->hasRetainedDocument());

    // A gone row's part no longer counts as shown: one more hidden part may keep its document.
    session.rowsChanged(QList<Row>{{"m0"}, {"m1"}}, QList<Row>{{"m1"}});
    // The view of a removed row may report being hidden after the row has gone, and this late call
    // must not upset the count.
    session.markdownViewShown(QStringLiteral("m0"), 0, false);
    // The state went with row m0, and kept() would otherwise read through a dead pointer. Only m0
    // is lost, because the other parts were not in the old row list.
    states.removeFirst();
    ChatMarkdownState *next = session.markdownState(QStringLiteral("next"), 0);
    next->update(text, false, QStringLiteral("blue"), 1, false);
    session.markdownViewShown(QStringLiteral("next"), 0, true);
    session.markdownViewShown(QStringLiteral("next"), 0, false);
    states.append(next);
    EXPECT_EQ(kept(), ChatTranscriptSession::kMaxKeptDocuments);
    // The part hidden last is the newest out of view, so it takes the place that m0 left free.
    EXPECT_TRUE(next->hasRetainedDocument());
}

// A streamed reply scrolled out of view lets its stream go once it has ended,
// and comes back as a finished text; one still streaming keeps its stream.
TEST(SessionMarkdownTest, StreamOfAnEndedReplyOutOfViewGoes)
{
    ChatMarkdownCache cache;
    ChatTranscriptSession session;
    session.setMarkdownCache(&cache);
    const QString text = QStringLiteral("A **streamed** reply");
    struct Case
    {
        const char *name;
        bool endsBeforeHidden;
    };
    for (const Case &c : {Case{"ended", true}, Case{"streaming", false}}) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the row id, so the second case does not pick up the state of
        // the first.
        const QString id = QString::fromLatin1(c.name);
        ChatMarkdownState *state = session.markdownState(id, 0);
        // The first ten characters end inside the bold word, "A **stream", as happens while a
        // reply is still coming in.
        state->update(text.left(10), true, QStringLiteral("blue"), 1, false);
        session.markdownViewShown(id, 0, true);
        // A QPointer becomes null when its object is deleted, so the test can ask afterwards
        // whether the stream is gone.
        const QPointer<StreamedMarkdownViewModel> stream = state->streamModel();
        ASSERT_TRUE(stream);
        state->update(text, !c.endsBeforeHidden, QStringLiteral("blue"), 1, false);
        // Hiding is what releases an ended stream. Its deletion is a posted event, and no event
        // loop runs here, so the test delivers it by hand.
        session.markdownViewShown(id, 0, false);
        // Deleted later: its view may still hold it during this turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(stream.isNull(), c.endsBeforeHidden);
        // Forgetting that it ever streamed is what lets the state treat the reply as finished text
        // from here on.
        EXPECT_EQ(state->hasStreamed(), !c.endsBeforeHidden);
        if (!c.endsBeforeHidden)
            continue;
        EXPECT_EQ(state->streamModel(), nullptr);
        // Shown again, its document comes from the cache like any finished text's.
        test::runSync(cache.prepare({text}, ChatMarkdown::renderConfig(AppAccent::blue, false, 1)));
        session.markdownViewShown(id, 0, true);
        // The text is unchanged and marked as finished, so the document comes from the cache and
        // no new stream has to start.
        state->update(text, false, QStringLiteral("blue"), 1, false);
        ASSERT_TRUE(state->document());
        EXPECT_EQ(state->document()->plainText().trimmed(), QStringLiteral("A streamed reply"));
    }
}

} // namespace
} // namespace nemba
