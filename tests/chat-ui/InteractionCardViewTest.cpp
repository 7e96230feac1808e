/*
 * Drives the QML cards for interactions and for turn activity in real windows, with synthetic
 * mouse and key events, and checks the items they build. One fixture wraps a single interaction in
 * a card model whose resolver records the answer and then fails, so a test can check both what was
 * sent and how the refusal is shown. The other feeds a one-row transcript to a card that finds its
 * exchange by message id, and later row updates reach the same window. Both find items by object
 * name, which ties the tests to the names set in QML. A window must be shown before a lookup or
 * click.
 */
#include "ActivityCardModel.h"
#include "AppAppearance.h"
#include "BackendError.h"
#include "ChatTranscriptModel.h"
#include "ChatTranscriptSession.h"
#include "InteractionCardModel.h"
#include "foundation/time/ManualClock.h"

#include "InteractionCardsTestSupport.h"
#include "QmlViewHost.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "QuickItems.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

using namespace cardsTest;
using namespace std::chrono_literals;

// Stands in for the backend. The answer is taken by value, so it lives in the coroutine frame,
// while the list behind the pointer must outlive the task.
QCoro::Task<> refuse(QList<BackendInteractionResolution> *received, BackendInteractionResolution resolution)
{
    // Recorded before the throw, so a test can read what was sent even though sending failed.
    received->append(std::move(resolution));
    // The size is read after the append: calls 1 to 99 throw and the 100th completes. The tests
    // here send one answer each, so they get the error.
    if (received->size() < 100)
        throw BackendError::unsupported(QStringLiteral("This endpoint does not accept question answers."));
    // This keyword makes the function a coroutine, so the exception above is kept in the returned
    // task and reaches whoever awaits it, not the code that makes the call.
    co_return;
}

using test::findItem;

// Members are destroyed in reverse order: the window goes first, then the card it points to, and
// the host with its QML engine last. Keep that order when adding members.
class InteractionCardViewTest : public ::testing::Test
{
protected:
    test::QmlViewHost host;
    // Lives in the fixture rather than in the card, and the getter passed in show() hands out this
    // same object. A second show() in one test therefore goes on with the drafts, selection and
    // step of the first.
    std::shared_ptr<AgentQuestionState> state = std::make_shared<AgentQuestionState>();
    QList<BackendInteractionResolution> received;
    std::unique_ptr<InteractionCardModel> card;
    std::unique_ptr<QQuickWindow> window;

    // Builds a fresh card and window for the request, and may be called repeatedly in one test. A
    // failed ASSERT here returns from show() only, and the calling test runs on.
    void show(const BackendInteraction &request, double width = 520)
    {
        // The old window goes before the card is replaced, since its bindings hold a raw pointer
        // to that card.
        window.reset();
        card = std::make_unique<InteractionCardModel>(
            request, [this] { return state; }, [] {},
            [this](BackendInteractionResolution resolution) { return refuse(&received, std::move(resolution)); });
        QQmlComponent component(&host.engine);
        // The source is compiled from memory. The URL only names it in error messages and serves
        // as the base for relative paths. At the default width the card is 520 - 40 = 480 wide.
        component.setData("import QtQuick\nimport Nemba.Ui\nimport Nemba.ChatUi\n"
                          "Window { id: root; width: " + QByteArray::number(width) + "; height: 640; visible: true\n"
                          "color: Theme.windowColor\n"
                          "property InteractionCardModel card\n"
                          "AgentInteractionCard { objectName: \"card\"; x: 20; y: 20; width: parent.width - 40; card: root.card } }",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/Card.qml")));
        // The card is set as an initial property, so bindings on root.card find it when they are
        // first evaluated. The cast gives null when creation fails or the root is not a window,
        // and the assertion then prints the component's errors.
        window.reset(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{QStringLiteral("card"), QVariant::fromValue(card.get())}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        // Positions and input events depend on a window that is really on screen, so nothing is
        // looked up or clicked before this.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        test::pumpEvents();
    }

    // Gives null when no item has the name, which tests use to show that something was not built.
    // The result belongs to the window and is gone after the next show().
    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }

    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        ASSERT_TRUE(target) << name.toStdString();
        // Scene coordinates are the window's own, so the mapped centre can be given to the mouse
        // event as it is.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        // Lets the handlers and updates caused by the click run before the caller checks the
        // outcome.
        test::pumpEvents();
    }
};

TEST_F(InteractionCardViewTest, ApprovalCardOrdersItsButtonsAndShowsARefusalInRed)
{
    // The request offers the choices in the order o, s, a, d, while the card is expected to lay
    // them out as d, a, o.
    show(approvalRequest(QStringLiteral("a7"), allScopes(),
                         QStringLiteral("git push --force origin main\n  # and then some")));
    ASSERT_TRUE(item(QStringLiteral("agent-approval-a7")));
    // Session scope is offered by the request but gets no button, so the lookup itself must come
    // back empty.
    EXPECT_FALSE(item(QStringLiteral("choice-s")));
    QQuickItem *deny = item(QStringLiteral("choice-d"));
    QQuickItem *always = item(QStringLiteral("choice-a"));
    QQuickItem *once = item(QStringLiteral("choice-o"));
    ASSERT_TRUE(deny && always && once);
    // Buttons may sit in different parents, so their x values are compared in the scene and not in
    // local coordinates.
    const auto sceneX = [](QQuickItem *i) { return i->mapToScene({0, 0}).x(); };
    EXPECT_LT(sceneX(deny), sceneX(always));
    EXPECT_LT(sceneX(always), sceneX(once));
    EXPECT_TRUE(once->property("highlighted").toBool());
    EXPECT_FALSE(always->property("highlighted").toBool());
    // Unlike the session button, this item must exist and merely be hidden, because the lookup is
    // dereferenced.
    EXPECT_FALSE(item(QStringLiteral("close"))->isVisible());
    test::saveShot(*window, QStringLiteral("approval-card"));

    click(QStringLiteral("choice-o"));
    // The refusal comes back through the task, so the error is waited for and not expected right
    // after the click.
    ASSERT_TRUE(test::waitUntil([this] { return card->approval()->hasError(); }));
    ASSERT_EQ(received.size(), 1);
    // An approval is answered with the id of the choice, here "o", and not with its label or
    // scope.
    EXPECT_EQ(received.first(), BackendInteractionResolution::approval(QStringLiteral("o")));
    QQuickItem *error = item(QStringLiteral("error"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->property("text").toString(), "This endpoint does not accept question answers.");
    EXPECT_GT(error->property("color").value<QColor>().red(), 200);
    // After a refusal the button must work again, or the reader could not retry.
    EXPECT_TRUE(once->isEnabled());
    test::saveShot(*window, QStringLiteral("approval-card-refused"));
}

TEST_F(InteractionCardViewTest, ALongDetailScrollsAboveItsScaledLimit)
{
    // One hundred lines are far taller than either limit, so the height checked below is the cap
    // and not the height of the text.
    QStringList lines;
    for (int i = 0; i < 100; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    // The cap grows with the zoom: 140 at "actual" and 140 * 1.5 = 210 at "huge".
    for (const auto &[zoom, limit] : {std::pair{"actual", 140.0}, std::pair{"huge", 210.0}}) {
        // Set before show(), so that the new card is laid out at this zoom from the start.
        host.defaults->set(appearance::zoomKey, QString::fromLatin1(zoom));
        show(approvalRequest(QStringLiteral("a1"), allScopes(), lines.join(QLatin1Char('\n'))));
        QQuickItem *scroll = item(QStringLiteral("detailScroll"));
        ASSERT_TRUE(scroll);
        EXPECT_DOUBLE_EQ(scroll->height(), limit) << zoom;
        EXPECT_TRUE(scroll->property("interactive").toBool());
    }
    // The zoom is still "huge" from the last pass. One short line fits under the cap, so there is
    // nothing to scroll.
    show(approvalRequest(QStringLiteral("a2"), allScopes(), QStringLiteral("ls")));
    EXPECT_FALSE(item(QStringLiteral("detailScroll"))->property("interactive").toBool());
}

TEST_F(InteractionCardViewTest, QuestionCardAnswersByKeyboardAndKeepsItsStateWhenMadeAgain)
{
    host.defaults->set(appearance::zoomKey, QStringLiteral("huge"));
    // The first question takes one choice or free text (multiple false, other true). The second
    // takes several choices and no free text. Together they cover both kinds of answer and the
    // step between them.
    const BackendInteraction request = questionRequest(
        QStringLiteral("q1"),
        {question(QStringLiteral("lang"),
                  {choice(QStringLiteral("c"), QStringLiteral("C++"), QStringLiteral("Fast, and sharp at the edges")),
                   choice(QStringLiteral("r"), QStringLiteral("Rust"))},
                  false, true, QStringLiteral("Language"), QStringLiteral("Which language should the tool use?")),
         question(QStringLiteral("os"), {choice(QStringLiteral("l"), QStringLiteral("Linux")), choice(QStringLiteral("m"), QStringLiteral("Mac"))},
                  true)});
    show(request);
    ASSERT_TRUE(item(QStringLiteral("agent-question-q1")));
    EXPECT_EQ(item(QStringLiteral("stepPosition"))->property("text").toString(), "1 of 2");
    QQuickItem *c = item(QStringLiteral("choice-c"));
    ASSERT_TRUE(c);
    EXPECT_GE(c->height(), 66);
    // With nothing chosen or typed there is no answer yet, so the reader can't move on.
    EXPECT_FALSE(item(QStringLiteral("primary"))->isEnabled());
    test::saveShot(*window, QStringLiteral("question-card-1.5"));

    // Return does nothing while "Next" is disabled; typed text enables it.
    QQuickItem *field = item(QStringLiteral("freeText"));
    ASSERT_TRUE(field);
    // Key events go to the window, which passes them to the item with active focus, so the field
    // must have it first.
    field->forceActiveFocus();
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(state->questionIndex(), 0);
    // Typed as separate key events, so the text takes the same way in as a reader's typing. Within
    // the loop c is the character and hides the item of that name above.
    for (const char c : {'Z', 'i', 'g'})
        QTest::keyClick(window.get(), c);
    EXPECT_EQ(state->draft(QStringLiteral("lang")), "Zig");
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(state->questionIndex(), 1);
    // Moving on must not clear the draft, since it is still needed when both answers are
    // submitted.
    EXPECT_EQ(state->draft(QStringLiteral("lang")), "Zig");

    click(QStringLiteral("choice-m"));
    EXPECT_EQ(state->selection(QStringLiteral("os")), QSet<QString>{QStringLiteral("m")});

    // A card made again shows the same question and selection.
    show(request);
    // The index kept in the shared state is 1 and the label counts from one, hence "2 of 2" in a
    // brand new window.
    EXPECT_EQ(item(QStringLiteral("stepPosition"))->property("text").toString(), "2 of 2");
    EXPECT_TRUE(item(QStringLiteral("choice-m"))->property("isSelected").toBool());
    EXPECT_EQ(item(QStringLiteral("primary"))->property("text").toString(), "Submit");

    // The new window has new items, so focus is given again, this time to the card itself, which
    // must handle Return without a focused field or choice.
    item(QStringLiteral("agent-question-q1"))->forceActiveFocus();
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_EQ(received.size(), 1);
    // Question answers are keyed by question id but carry the labels of the choices: "Mac" and not
    // "m". Free text is sent as typed.
    const BackendQuestionAnswers expected{{QStringLiteral("lang"), {QStringLiteral("Zig")}},
                                          {QStringLiteral("os"), {QStringLiteral("Mac")}}};
    EXPECT_EQ(received.first(), BackendInteractionResolution::question(expected));
    // The error lands in the shared state, once the refused task has finished.
    ASSERT_TRUE(test::waitUntil([this] { return state->error().has_value(); }));
    EXPECT_TRUE(item(QStringLiteral("error"))->isVisible());
}

TEST_F(InteractionCardViewTest, ReturnOnAFocusedChoiceSubmitsInsteadOfPressingIt)
{
    // With a single question the first step is also the last, so Return submits at once.
    show(questionRequest(QStringLiteral("q1"), {question(QStringLiteral("os"),
                                                         {choice(QStringLiteral("l"), QStringLiteral("Linux")),
                                                          choice(QStringLiteral("m"), QStringLiteral("Mac"))},
                                                         true)}));
    click(QStringLiteral("choice-m"));
    // Focus moves without a click, so "l" is focused but not selected. Were Return to press it,
    // Linux would join the selection, as this question allows several choices.
    item(QStringLiteral("choice-l"))->forceActiveFocus();
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first(), BackendInteractionResolution::question({{QStringLiteral("os"), {QStringLiteral("Mac")}}}));
}

// Space on a focused choice picks it and rebuilds the rows; the keyboard stays
// on that choice, so Tab, Space and Return work on without a click.
TEST_F(InteractionCardViewTest, SpaceOnAChoiceKeepsTheKeyboardOnIt)
{
    show(questionRequest(QStringLiteral("q1"), {question(QStringLiteral("os"),
                                                         {choice(QStringLiteral("l"), QStringLiteral("Linux")),
                                                          choice(QStringLiteral("m"), QStringLiteral("Mac"))},
                                                         true)}));
    item(QStringLiteral("choice-m"))->forceActiveFocus();
    QTest::keyClick(window.get(), Qt::Key_Space);
    QCoreApplication::processEvents();
    // Read only after the events have run, because the pick rebuilds the rows. The focused item
    // may be a new object, so it is compared by name and not by pointer.
    QQuickItem *focused = window->activeFocusItem();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->objectName(), QStringLiteral("choice-m"));
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_EQ(received.size(), 1);
    // Had Return toggled the focused choice, Mac would have been deselected and this answer could
    // not have been sent.
    EXPECT_EQ(received.first(), BackendInteractionResolution::question({{QStringLiteral("os"), {QStringLiteral("Mac")}}}));
}

// A choice reached by the keyboard shows its focus ring, also once Space has
// picked it and the rows were made again; a clicked one keeps the keyboard
// without a ring, as buttons do.
TEST_F(InteractionCardViewTest, AChoiceShowsItsFocusRingWhenTheKeyboardBringsIt)
{
    show(questionRequest(QStringLiteral("q1"), {question(QStringLiteral("os"),
                                                         {choice(QStringLiteral("l"), QStringLiteral("Linux")),
                                                          choice(QStringLiteral("m"), QStringLiteral("Mac"))},
                                                         true)}));
    // Looks the row up anew on each call, because a pick replaces the rows. The search for the
    // ring starts at that row, as the name alone does not say whose ring it is.
    const auto ringShown = [this](const char *row) {
        QQuickItem *ring = findItem(item(QString::fromLatin1(row)), QStringLiteral("focusRing"));
        return ring && ring->isVisible();
    };
    click(QStringLiteral("choice-m"));
    ASSERT_TRUE(window->activeFocusItem());
    EXPECT_EQ(window->activeFocusItem()->objectName(), QStringLiteral("choice-m"));
    EXPECT_FALSE(ringShown("choice-m"));

    // Steps back from "m" to "l", the choice before it. This time the keyboard moves the focus, so
    // the ring must appear, and on that row only.
    QTest::keyClick(window.get(), Qt::Key_Backtab);
    ASSERT_TRUE(window->activeFocusItem());
    EXPECT_EQ(window->activeFocusItem()->objectName(), QStringLiteral("choice-l"));
    EXPECT_TRUE(ringShown("choice-l"));
    EXPECT_FALSE(ringShown("choice-m"));

    QTest::keyClick(window.get(), Qt::Key_Space);
    // Several choices are allowed, so Space adds "l" to the clicked "m" instead of replacing it.
    EXPECT_EQ(state->selection(QStringLiteral("os")), (QSet<QString>{QStringLiteral("l"), QStringLiteral("m")}));
    EXPECT_TRUE(ringShown("choice-l"));
}

TEST_F(InteractionCardViewTest, UnsupportedRequestsShowTheirSummaryLine)
{
    // The row's name is built from the request's id, and its text is a fixed sentence that leaves
    // out the kind the bot asked for.
    show(unsupportedRequest(QStringLiteral("u1")));
    QQuickItem *row = item(QStringLiteral("agent-request-u1-summary"));
    ASSERT_TRUE(row);
    EXPECT_EQ(item(QStringLiteral("summaryText"))->property("text").toString(),
              "This bot asked for something this version of Nemba can't show.");
}

// The transcript is declared before the window and so outlives it, as the QML holds a plain
// pointer to it. Tests push changed rows into it while the window is open.
class ActivityCardViewTest : public ::testing::Test
{
protected:
    test::QmlViewHost host;
    ChatTranscriptModel transcript;
    std::unique_ptr<QQuickWindow> window;

    // Puts the exchange in a one-row transcript and shows its card alone, without the chat around
    // it.
    void show(const Exchange &exchange)
    {
        MessageRow row;
        // This id must match the messageId in the QML below, which is how the card's model finds
        // its exchange.
        row.message = ChatMessage::make(QStringLiteral("m1"), MessageOrigin::manager(), QStringLiteral("Done."), false,
                                        false, false, exchange.startedAt);
        row.exchange = exchange;
        // The rows go in before the window is made, so the card is built with its exchange already
        // there.
        transcript.setRows({row});
        transcript.applyPending();
        QQmlComponent component(&host.engine);
        component.setData("import QtQuick\nimport Nemba.Ui\nimport Nemba.ChatUi\n"
                          "Window { id: root; width: 560; height: 520; visible: true; color: Theme.windowColor\n"
                          "property ChatTranscriptModel transcript\n"
                          "ActivityCardModel { id: activity; transcript: root.transcript; messageId: \"m1\"\n"
                          "  scale: Theme.scale }\n"
                          "TurnActivityCard { objectName: \"card\"; x: 20; y: 20; width: parent.width - 40\n"
                          "  model: activity } }",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/Activity.qml")));
        window.reset(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{QStringLiteral("transcript"), QVariant::fromValue(&transcript)}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        test::pumpEvents();
    }

    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }
    // The model is created inside the QML, so it is reached through the card's property. Call this
    // only after show(), since the lookup is dereferenced.
    ActivityCardModel *model() const { return item(QStringLiteral("card"))->property("model").value<ActivityCardModel *>(); }

    // Takes an item and not a name, so that a test can first search within one row for a name that
    // other rows use too.
    void click(QQuickItem *target)
    {
        ASSERT_TRUE(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        test::pumpEvents();
    }
};

TEST_F(ActivityCardViewTest, OpensToToolsReasoningAndTheFailureAndCopiesIt)
{
    Exchange exchange;
    exchange.id = QStringLiteral("turn");
    exchange.backendName = QStringLiteral("Scout");
    exchange.status = ExchangeStatus::failed;
    exchange.startedAt = QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
    // The fixed times are 65 seconds apart, which the summary below must read as "1m 5s".
    exchange.finishedAt = exchange.startedAt.addSecs(65);
    exchange.failureText = QStringLiteral("Traceback (most recent call last):\n  File \"run.py\", line 3\nValueError: no");
    exchange.items = {
        DelegationTurnItem::reasoning({QStringLiteral("r1"), QStringLiteral("Looking at **the build** first.")}),
        DelegationTurnItem::tool(tool(QStringLiteral("t1"), QStringLiteral("run_bash"), QStringLiteral("make test"),
                                      QStringLiteral("make test\\n# then `ctest`"), BackendToolStatus::failed)),
        DelegationTurnItem::tool(tool(QStringLiteral("t2"), QStringLiteral("read_file"), QStringLiteral("src/main.cpp"))),
        DelegationTurnItem::answer({QStringLiteral("a1"), QStringLiteral("Done.")}),
    };
    show(exchange);
    ActivityCardModel *activity = model();
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->summary(), "Scout failed after 1m 5s");
    EXPECT_FALSE(activity->isTicking());
    // Only the two tool calls count, not the reasoning or the answer among the four items.
    EXPECT_EQ(item(QStringLiteral("toolCount"))->property("text").toString(), "2");
    // The section is already built but hidden, so the card starts closed even for a failed turn.
    EXPECT_FALSE(item(QStringLiteral("activitySection"))->isVisible());

    click(item(QStringLiteral("activityHeader")));
    ASSERT_TRUE(activity->isExpanded());
    // Index 1 is the run_bash call. The row's name uses the id of the turn item, so it is asked
    // for here and not written out as "t1".
    QQuickItem *bash = item(QStringLiteral("tool-") + exchange.items.at(1).id());
    ASSERT_TRUE(bash);
    // Both tool rows can hold a header of this name, so the search is limited to this one.
    click(findItem(bash, QStringLiteral("toolHeader")));
    EXPECT_TRUE(bash->property("expanded").toBool());
    QQuickItem *details = item(QStringLiteral("details"));
    ASSERT_TRUE(details);
    // The details hold a backslash followed by an n, and backticks around ctest. The label must
    // have a real line break in place of the first and no backticks.
    EXPECT_TRUE(details->property("accessibleLabel").toString().contains(QStringLiteral("make test\n# then ctest")));
    EXPECT_TRUE(item(QStringLiteral("errorBlock"))->isVisible());
    // The section fades in; the picture is of the end of it.
    ASSERT_TRUE(test::waitUntil([this] { QQuickItem *entries = item(QStringLiteral("activityEntries")); return entries && entries->opacity() == 1; }));
    test::saveShot(*window, QStringLiteral("activity-card-open"));

    click(item(QStringLiteral("copyError")));
    // The whole failure text is copied, line breaks included, and not a shortened form.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), *exchange.failureText);
    EXPECT_EQ(item(QStringLiteral("copyError"))->property("text").toString(), "Copied");

    // A tool that streams keeps its row open; closing the card and opening it
    // again still reads "Copied".
    exchange.items[2] = DelegationTurnItem::tool(tool(QStringLiteral("t2"), QStringLiteral("read_file"),
                                                      QStringLiteral("src/main.cpp"), QStringLiteral("{\"path\": 1}")));
    // Starts from the row already in the transcript, so the message and its id stay the same and
    // the model sees an update, not a new row.
    MessageRow row = transcript.rows().first();
    row.exchange = exchange;
    transcript.setRows({row});
    transcript.applyPending();
    test::pumpEvents();
    // Uses the pointer taken before the update: the row's item must have been kept, along with its
    // open state.
    EXPECT_TRUE(bash->property("expanded").toBool());
    click(item(QStringLiteral("activityHeader")));
    click(item(QStringLiteral("activityHeader")));
    EXPECT_EQ(item(QStringLiteral("copyError"))->property("text").toString(), "Copied");
}

// An open reasoning row keeps its place while its text streams and shows
// what was appended.
TEST_F(ActivityCardViewTest, AnOpenReasoningRowShowsItsStreamedText)
{
    Exchange exchange;
    exchange.id = QStringLiteral("turn");
    exchange.backendName = QStringLiteral("Scout");
    exchange.status = ExchangeStatus::failed;
    exchange.startedAt = QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
    exchange.finishedAt = exchange.startedAt.addSecs(5);
    exchange.failureText = QStringLiteral("Stopped");
    // The text stops in the middle of a sentence, as it would while streaming. The update below
    // repeats the id "r1" with more text.
    exchange.items = {
        DelegationTurnItem::reasoning({QStringLiteral("r1"), QStringLiteral("Looking at **the build**")})};
    show(exchange);
    click(item(QStringLiteral("activityHeader")));
    QQuickItem *row = item(QStringLiteral("reasoning-") + exchange.items.first().id());
    ASSERT_TRUE(row);
    click(row);
    QQuickItem *text = item(QStringLiteral("reasoningText"));
    ASSERT_TRUE(text);
    // The label is plain text, so the asterisks of the bold part are gone.
    EXPECT_EQ(text->property("accessibleLabel").toString(), "Looking at the build");

    exchange.items = {DelegationTurnItem::reasoning(
        {QStringLiteral("r1"), QStringLiteral("Looking at **the build** and _then_ the tests")})};
    MessageRow streamed = transcript.rows().first();
    streamed.exchange = exchange;
    transcript.setRows({streamed});
    transcript.applyPending();
    test::pumpEvents();
    // Compares pointers: the same item must still be there, not a new one under the same name.
    EXPECT_EQ(item(QStringLiteral("reasoning-") + exchange.items.first().id()), row);
    EXPECT_TRUE(row->property("expanded").toBool());
    EXPECT_EQ(item(QStringLiteral("reasoningText"))->property("accessibleLabel").toString(),
              "Looking at the build and then the tests");
}

// In the transcript, a running turn's bubble shows its card (ticking) and
// the summary of an interaction already answered.
TEST_F(ActivityCardViewTest, ARunningTurnsBubbleShowsItsCardAndSummaries)
{
    Exchange exchange;
    exchange.id = QStringLiteral("turn");
    exchange.backendName = QStringLiteral("Scout");
    exchange.status = ExchangeStatus::running;
    // Starts now, so the elapsed time depends on how fast the test runs. The summary is therefore
    // checked only up to "working for".
    exchange.startedAt = QDateTime::currentDateTimeUtc();
    // An approval already settled with "o", which the bubble must show as a summary line.
    BackendInteraction answered = approvalRequest(QStringLiteral("a1"), allScopes());
    answered.status = BackendInteractionStatus::resolved;
    answered.resolution = BackendInteractionResolution::approval(QStringLiteral("o"));
    exchange.items = {DelegationTurnItem::tool(tool(QStringLiteral("t1"), QStringLiteral("run_bash"),
                                                    QStringLiteral("ls"), {}, BackendToolStatus::working)),
                      DelegationTurnItem::interaction(answered)};
    MessageRow row;
    row.message = ChatMessage::make(QStringLiteral("m1"), MessageOrigin::manager(), QString(), true, false, false,
                                    exchange.startedAt);
    row.exchange = exchange;
    transcript.setRows({row});
    transcript.applyPending();
    ChatTranscriptSession session;
    QQmlComponent component(&host.engine);
    // Uses the whole transcript view and so can't go through show(), which builds only the card.
    component.setData("import QtQuick\nimport Nemba.Ui\nimport Nemba.ChatUi\n"
                      "Window { id: root; width: 700; height: 500; visible: true; color: Theme.windowColor\n"
                      "property ChatTranscriptModel transcript\nproperty ChatTranscriptSession session\n"
                      "ChatTranscript { anchors.fill: parent; transcript: root.transcript; session: root.session } }",
                      QUrl::fromLocalFile(QStringLiteral("/nemba-test/Bubble.qml")));
    window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
        {{QStringLiteral("transcript"), QVariant::fromValue(&transcript)},
         {QStringLiteral("session"), QVariant::fromValue(&session)}})));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The view may build its rows some time after the window is exposed, so the card is waited
    // for.
    ASSERT_TRUE(test::waitUntil([this] { return item(QStringLiteral("turnActivity")) != nullptr; }));

    QQuickItem *card = item(QStringLiteral("turnActivity"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    EXPECT_GT(card->height(), 0);
    EXPECT_TRUE(card->property("model").value<ActivityCardModel *>()->summary().startsWith("Scout working for "));
    QQuickItem *summary = item(QStringLiteral("agent-approval-a1-summary"));
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->isVisible());

    // Opened, then a turn with nothing to show: the card and the summaries go
    // (most finished replies make neither). Running again, the card comes
    // back as the reader left it.
    card->property("model").value<ActivityCardModel *>()->toggle();
    // Changes the captured row and pushes it again under the same message. The items come by
    // value, so exchange.items stays whole and can be put back later.
    const auto update = [&](ExchangeStatus status, DelegationTurnItems items) {
        row.exchange->status = status;
        row.exchange->items = std::move(items);
        transcript.setRows({row});
        transcript.applyPending();
        test::pumpEvents();
    };
    update(ExchangeStatus::completed, {});
    // The card must be gone altogether, not just hidden, hence null and not a visibility check.
    EXPECT_EQ(item(QStringLiteral("turnActivity")), nullptr);
    EXPECT_EQ(item(QStringLiteral("agent-approval-a1-summary")), nullptr);
    update(ExchangeStatus::running, exchange.items);
    // The earlier pointer belonged to the removed card, so the item is looked up again, and so is
    // its model below.
    card = item(QStringLiteral("turnActivity"));
    ASSERT_TRUE(card);
    // The open state has outlived the item that showed it, so it can't be kept in that item alone.
    EXPECT_TRUE(card->property("model").value<ActivityCardModel *>()->isExpanded());
    EXPECT_NE(item(QStringLiteral("agent-approval-a1-summary")), nullptr);
}

} // namespace
} // namespace nemba
