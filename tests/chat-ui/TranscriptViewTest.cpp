#include "ChatMarkdownCache.h"
#include "ChatMarkdownConfig.h"
#include "ChatTranscriptModel.h"
#include "ChatTranscriptSession.h"
#include "CopyReplyState.h"
#include "DocumentViewModel.h"
#include "ParagraphView.h"
#include "ChatMarkdownState.h"
#include "MarkdownViewModel.h"
#include "NembaFileMarkdown.h"
#include "WheelScroller.h"
#include "foundation/time/ManualClock.h"

#include "QmlViewHost.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include "QuickItems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace nemba {
namespace {

using namespace std::chrono_literals;

const QDateTime transcriptViewStart(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());

QString replyText(int n)
{
    return QStringLiteral("Reply %1 with a few words so that it takes some room.\n\n- one\n- two\n- three").arg(n);
}

ChatMessage transcriptViewMessage(int n, bool streaming = false, const QString &content = {})
{
    const bool fromUser = n % 2 == 0;
    return ChatMessage::make(QStringLiteral("m%1").arg(n), fromUser ? MessageOrigin::user() : MessageOrigin::manager(),
                             !content.isNull() ? content : fromUser ? QStringLiteral("Question %1").arg(n) : replyText(n),
                             streaming, false, false, transcriptViewStart.addSecs(60 * n));
}

// What QML complains about while it lives: component, binding and script warnings.
class QmlComplaints
{
public:
    QmlComplaints()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&QmlComplaints::handle);
    }
    ~QmlComplaints() { qInstallMessageHandler(s_previous); }
    QmlComplaints(const QmlComplaints &) = delete;
    QmlComplaints &operator=(const QmlComplaints &) = delete;

    [[nodiscard]] static QStringList lines() { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &transcriptViewMessage)
    {
        static const QRegularExpression qml(
            QStringLiteral(R"(\.qml:|QQml|TypeError|ReferenceError|Binding loop|Cannot read)"));
        if (transcriptViewMessage.contains(qml))
            s_lines.append(transcriptViewMessage);
        if (s_previous)
            s_previous(type, context, transcriptViewMessage);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_lines;
};

class TranscriptViewTest : public ::testing::Test
{
protected:
    const QmlComplaints complaints;
    test::QmlViewHost host;
    ManualClock clock;
    ChatMarkdownCache cache;
    ChatTranscriptModel model;
    ChatTranscriptSession session;
    MessageList messages;
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override
    {
        session.setClock(clock);
        session.setMarkdownCache(&cache);
        session.setNow([] { return transcriptViewStart.addSecs(3600); }, QTimeZone::utc());
    }

    // Every test, its window closed included, leaves QML nothing to complain about.
    void TearDown() override
    {
        window.reset();
        test::pumpEvents();
        EXPECT_TRUE(complaints.lines().isEmpty()) << complaints.lines().join(u'\n').toStdString();
    }

    // `made` runs once the window is made, before its first frames.
    void open(int count, int height = 500, ChatTranscriptSession *viewSession = nullptr,
              const std::function<void()> &made = {})
    {
        for (int i = 0; i < count; ++i)
            messages.append(transcriptViewMessage(i));
        model.setRows(transcriptRows::rows(messages, {}));
        QQmlComponent component(&host.engine);
        component.setData("import QtQuick\nimport Nemba.Ui\nimport Nemba.ChatUi\n"
                          "Window { id: root; width: 600; height: " + QByteArray::number(height) + "; visible: true\n"
                          "property ChatTranscriptModel transcriptModel\n"
                          "property ChatTranscriptSession transcriptSession\n"
                          "ChatTranscript { objectName: \"transcript\"; anchors.fill: parent\n"
                          "  transcript: root.transcriptModel; session: root.transcriptSession } }",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/Transcript.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{QStringLiteral("transcriptModel"), QVariant::fromValue(&model)},
             {QStringLiteral("transcriptSession"), QVariant::fromValue(viewSession ? viewSession : &session)}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        if (made)
            made();
        settle();
    }

    // Lets frames and queued work happen until the list stands still: rows'
    // views are made within each frame's budget, so on a loaded machine the
    // content may still grow for a while after the rows are in.
    void settle()
    {
        const auto nextFrame = [this] {
            QSignalSpy frame(window.get(), &QQuickWindow::afterAnimating);
            window->update();
            frame.wait(500);
            test::pumpEvents();
        };
        // A few real frames: model changes wait for one.
        for (int i = 0; i < 3; ++i)
            nextFrame();
        double height = -1;
        for (int unchanged = 0, frames = 0; unchanged < 3 && frames < 200; ++frames) {
            const double now = list()->property("contentHeight").toDouble();
            unchanged = now == height ? unchanged + 1 : 0;
            height = now;
            nextFrame();
        }
        EXPECT_TRUE(test::waitUntil([this] { return !list()->property("moving").toBool(); }));
        test::pumpEvents();
    }

    void push()
    {
        model.setRows(transcriptRows::rows(messages, {}));
        settle();
    }

    QQuickItem *list() { return window->findChild<QQuickItem *>(QStringLiteral("transcriptList")); }
    [[nodiscard]] double contentY() { return list()->property("contentY").toDouble(); }
    [[nodiscard]] double endY()
    {
        QQuickItem *view = list();
        return std::max(view->property("originY").toDouble() - view->property("topMargin").toDouble(),
                        view->property("originY").toDouble() + view->property("contentHeight").toDouble()
                            + view->property("bottomMargin").toDouble() - view->height());
    }

    QQuickItem *find(const QString &name) { return findIn(window->contentItem(), name); }
    static QQuickItem *findIn(QQuickItem *item, const QString &name) { return test::findItem(item, name); }
    int countIn(QQuickItem *item, const QString &name)
    {
        int count = item->objectName() == name ? 1 : 0;
        for (QQuickItem *child : item->childItems())
            count += countIn(child, name);
        return count;
    }

    // The wheel turned by `notches` (positive: towards the start), as a mouse does.
    void wheel(int notches)
    {
        const QPointF at(300, 250);
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window.get(), &event);
        settle();
    }

    // From now on, while `guard` lives, the height in each frame drawn of the
    // first Markdown part of `messageID` that waits for its text to be parsed,
    // from the first frame in which it stands: made before its text is parsed.
    void recordPartHeights(const QString &messageID, QList<double> &heights, QPointer<QQuickItem> &part,
                           const QObject &guard)
    {
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, &guard, [&, this, messageID] {
            if (!part) {
                if (QQuickItem *view = findIn(find(QStringLiteral("message-") + messageID), QStringLiteral("pendingMarkdown")))
                    part = view->parentItem()->parentItem();
            }
            if (part)
                heights.append(part->height());
        }, Qt::DirectConnection);
    }

    // The y of a row's bubble in the window.
    double windowY(const QString &messageID)
    {
        QQuickItem *bubble = find(QStringLiteral("message-") + messageID);
        return bubble ? bubble->mapToScene(QPointF()).y() : qQNaN();
    }
};

TEST_F(TranscriptViewTest, OpensAtTheNewestMessageFollowing)
{
    open(40);
    EXPECT_NEAR(contentY(), endY(), 1);
    EXPECT_TRUE(session.followsLatest());
    EXPECT_FALSE(find(QStringLiteral("jumpButton"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("message-m39")));
    EXPECT_EQ(find(QStringLiteral("dateHeader"))->property("text").toString().isEmpty(), false);
}

// Nothing moves once a finished chat has settled, so no frame is drawn.
TEST_F(TranscriptViewTest, ASettledChatDrawsNoFrames)
{
    open(40);
    clock.advance(10s);
    settle();
    QSignalSpy frames(window.get(), &QQuickWindow::afterAnimating);
    QTest::qWait(300);
    EXPECT_EQ(frames.count(), 0);
}

TEST_F(TranscriptViewTest, ShortContentSitsAtTheBottom)
{
    open(1);
    QQuickItem *bubble = find(QStringLiteral("message-m0"));
    ASSERT_TRUE(bubble);
    const double bottom = bubble->mapToScene(QPointF(0, bubble->height())).y();
    EXPECT_NEAR(bottom, window->height() - 24, 2);
}

// Rows of very different heights make the list's height an estimate that
// changes as rows above the view are made and dropped. Following the newest
// must keep to the last row, not chase that estimate: each chase made and
// dropped those rows again, frame after frame, and the new message never
// settled in view.
TEST_F(TranscriptViewTest, FollowingKeepsToTheLastRowNotToTheEstimatedHeight)
{
    QString tall;
    for (int line = 0; line < 60; ++line)
        tall += QStringLiteral("Paragraph %1 of a long answer.\n\n").arg(line);
    for (int n = 0; n < 30; ++n)
        messages.append(n % 2 == 1 && n % 5 != 0 ? transcriptViewMessage(n, false, tall) : transcriptViewMessage(n));
    open(0, 600);
    for (int n = 30; n < 36; ++n) {
        SCOPED_TRACE(n);
        messages.append(transcriptViewMessage(n, false, n % 2 == 1 ? tall : QString()));
        push();
        QQuickItem *last = find(QStringLiteral("message-m%1").arg(n));
        ASSERT_TRUE(last);
        const auto bottomGap = [&] {
            return last->mapToItem(list(), QPointF(0, last->height())).y()
                   - (list()->height() - list()->property("bottomMargin").toDouble());
        };
        const auto framesMoved = [&](int frames) {
            QSignalSpy moved(list(), SIGNAL(contentYChanged()));
            for (int frame = 0; frame < frames; ++frame) {
                QSignalSpy drawn(window.get(), &QQuickWindow::afterAnimating);
                window->update();
                drawn.wait(500);
                test::pumpEvents();
            }
            return moved.count();
        };
        // The tall rows' views come over a few frames, and a loaded machine
        // needs more of them; once they are in it stays.
        EXPECT_TRUE(test::waitUntil([&] { return std::abs(bottomGap()) <= 1 && framesMoved(2) == 0; }));
        EXPECT_EQ(framesMoved(4), 0);
        EXPECT_NEAR(bottomGap(), 0, 1);
    }
}

// Replies holding display math, streamed while the list follows the newest:
// rows above the view are made and dropped as the list moves, and a formula
// arrives after its row was made. Following must settle on the last row and
// stop moving. Rows made above the view at a fraction of their height grew
// once laid out and pushed the newest out of the list; following made them
// again and the frame never finished (the guard below counts the moves).
TEST_F(TranscriptViewTest, FollowingRepliesWithDisplayMathSettles)
{
    const auto reply = [](int n, int parts) {
        QString text = QStringLiteral("## Run %1\n\n").arg(n);
        for (int p = 0; p < parts; ++p) {
            for (int i = 0; i < 4; ++i)
                text += QStringLiteral("- item %1 of pass %2 keeps its **order**\n").arg(i).arg(p);
            text += QStringLiteral("\n| Stage | Rows |\n|---|---|\n| one | %1 |\n| two | %2 |\n\n").arg(p).arg(n);
            text += QStringLiteral("Pass %1 read **%2 rows**, and the sum \\(\\sum_{k=1}^{%2} k^2\\) checks them:\n\n"
                                   "$$\n\\frac{%2 (%2 + 1) (2 \\cdot %2 + 1)}{6} = \\sum_{k=1}^{%2} k^2\n$$\n\n")
                        .arg(p)
                        .arg(n * 10 + p);
        }
        return text + QStringLiteral("That closes run %1.").arg(n);
    };
    session.setReduceMotion(true);
    open(0, 600);
    // A long chat arriving at once: the list opens at its end and makes the rows above.
    QStringList texts;
    for (int n = 0; n < 60; ++n) {
        messages.append(transcriptViewMessage(n, false, n % 2 == 1 ? reply(n, 2 + n % 4) : QString()));
        texts.append(messages.last().content);
    }
    // Finished replies shown from their prepared documents, as a stored chat's are.
    test::runSync(cache.prepare(texts, ChatMarkdown::renderConfig(host.theme.accent(), false, host.theme.scale())));

    QQuickItem *content = list()->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(content);
    int moves = 0;
    int made = 0;
    bool cutOff = false;
    QObject guard;
    QObject::connect(content, &QQuickItem::yChanged, &guard, [&] {
        if (++moves > 2000 && !cutOff) {
            cutOff = true;
            QObject::disconnect(list(), nullptr, &session, nullptr);
        }
    });
    QObject::connect(content, &QQuickItem::childrenChanged, &guard, [&] { ++made; });

    moves = 0;
    push();
    ASSERT_FALSE(cutOff);
    for (int n = 60; n < 64; ++n) {
        SCOPED_TRACE(n);
        const bool fromBot = n % 2 == 1;
        messages.append(transcriptViewMessage(n, fromBot));
        if (fromBot) {
            const QString text = reply(n, 3);
            for (qsizetype end = 60; end < text.size() + 60; end += 60) {
                messages.last().content = text.left(end);
                moves = 0;
                push();
                ASSERT_FALSE(cutOff);
            }
            messages.last().isStreaming = false;
        }
        moves = 0;
        push();
        ASSERT_FALSE(cutOff);
        // Formulas arrive from the typesetter after their rows were made.
        const std::function<bool(QQuickItem *)> formulasReady = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("latexFormula") && !item->property("ready").toBool())
                return false;
            const QList<QQuickItem *> children = item->childItems();
            return std::ranges::all_of(children, formulasReady);
        };
        EXPECT_TRUE(test::waitUntil([&] { return formulasReady(list()); }));
        settle();
        ASSERT_FALSE(cutOff);

        // A growing code block shows the code of its last highlight, and the
        // rows a highlight brings a few at each step of the fades' time: the
        // reply grows until all show, and then settles. Longer than a
        // highlight's wait, with nothing moving.
        ASSERT_TRUE(test::waitUntil([&] {
            moves = 0;
            QTest::qWait(300);
            for (int frame = 0; frame < 3; ++frame) {
                QSignalSpy drawn(window.get(), &QQuickWindow::afterAnimating);
                window->update();
                drawn.wait(500);
                test::pumpEvents();
            }
            return moves == 0;
        }));
        ASSERT_FALSE(cutOff);
        // Settled: frames move nothing and make no rows, and the last row ends at the bottom.
        moves = 0;
        made = 0;
        for (int frame = 0; frame < 4; ++frame) {
            QSignalSpy drawn(window.get(), &QQuickWindow::afterAnimating);
            window->update();
            drawn.wait(500);
            test::pumpEvents();
        }
        EXPECT_EQ(moves, 0);
        EXPECT_EQ(made, 0);
        QQuickItem *last = find(QStringLiteral("message-m%1").arg(n));
        ASSERT_TRUE(last);
        const double bottom = last->mapToItem(list(), QPointF(0, last->height())).y();
        EXPECT_NEAR(bottom, list()->height() - list()->property("bottomMargin").toDouble(), 1);
    }
}

// The app can drop a chat's session before the window that shows it closes.
TEST_F(TranscriptViewTest, ClosingAfterTheSessionWentWarnsNothing)
{
    auto shortLived = std::make_unique<ChatTranscriptSession>();
    shortLived->setClock(clock);
    shortLived->setMarkdownCache(&cache);
    open(6, 500, shortLived.get());
    ASSERT_TRUE(find(QStringLiteral("message-m5")));
    shortLived.reset();
    window.reset();
}

// The list's height is an estimate until rows are made, and placing short
// content at the bottom must not chase it while it changes.
TEST_F(TranscriptViewTest, ALongChatArrivingInAnEmptyViewOpensAtTheNewest)
{
    open(0);
    for (int i = 0; i < 400; ++i)
        messages.append(transcriptViewMessage(i));
    push();
    EXPECT_NEAR(contentY(), endY(), 1);
    EXPECT_EQ(list()->property("topMargin").toDouble(), 24);
}

// As the app's pane makes a long chat's view: its rows wait for the view,
// which shows the newest first, a few more each frame while it has room, then
// the rest above them at once; the newest row's end stays at the view's end.
TEST_F(TranscriptViewTest, ALongChatMadeForANewViewShowsItsNewestRowsFirst)
{
    model.setWaitsForWindow(true);
    QList<int> elements;
    QList<double> newestEnd;
    const auto endOfNewest = [this] {
        const QQuickItem *bubble = find(QStringLiteral("message-m399"));
        return bubble ? bubble->mapToScene(QPointF(0, bubble->height())).y() : qQNaN();
    };
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [&] {
        elements.append(model.rowCount());
        if (window)
            newestEnd.append(endOfNewest());
    });
    open(400);
    ASSERT_GE(elements.size(), 3);
    EXPECT_LE(elements.first(), 5);
    EXPECT_LT(elements.at(elements.size() - 2), 40);
    EXPECT_EQ(model.messageCount(), 400);
    EXPECT_EQ(elements.last(), model.rowCount());
    EXPECT_FALSE(model.isRevealing());
    const double finalEnd = endOfNewest();
    for (const double end : std::as_const(newestEnd))
        EXPECT_NEAR(end, finalEnd, 1);
    EXPECT_NEAR(contentY(), endY(), 1);
    EXPECT_TRUE(session.followsLatest());
    EXPECT_TRUE(find(QStringLiteral("message-m0")) == nullptr);
}

// A long chat made for a new view, its newest rows short and the long
// replies above them not parsed yet: a row put in the list before its
// document is there must not let the list believe dozens more fit in its
// cache buffer. Rows of a sliver's height were all made in one pass.
TEST_F(TranscriptViewTest, RowsWaitingForTheirRepliesFillOnlyTheViewAndItsBuffer)
{
    model.setWaitsForWindow(true);
    QString tall;
    for (int line = 0; line < 40; ++line)
        tall += QStringLiteral("Paragraph %1 of a long answer, with a sentence or two of ordinary text in it.\n\n").arg(line);
    // Mostly long replies, as from a bot that reports on its own, then a short exchange.
    for (int n = 0; n < 300; ++n) {
        const bool fromUser = n % 10 == 0 || (n >= 296 && n % 2 == 0);
        const QString text = fromUser ? QStringLiteral("Question %1").arg(n)
            : n >= 296               ? QStringLiteral("Answer %1").arg(n)
                                     : tall + QString::number(n);
        messages.append(ChatMessage::make(QStringLiteral("m%1").arg(n),
                                          fromUser ? MessageOrigin::user() : MessageOrigin::manager(), text, false,
                                          false, false, transcriptViewStart.addSecs(60 * n)));
    }
    int made = 0;
    // Where the newest row ended in each frame drawn.
    QList<double> newestEnd;
    const auto endOfNewest = [this] {
        const QQuickItem *bubble = find(QStringLiteral("message-m299"));
        return bubble ? bubble->mapToScene(QPointF(0, bubble->height())).y() : qQNaN();
    };
    QObject guard;
    open(0, 600, nullptr, [&] {
        QQuickItem *content = list()->property("contentItem").value<QQuickItem *>();
        QObject::connect(content, &QQuickItem::childrenChanged, &guard,
                         [&, content, children = content->childItems().size()]() mutable {
                             made += int(std::max<qsizetype>(0, content->childItems().size() - children));
                             children = content->childItems().size();
                         });
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, &guard, [&] {
            if (const double end = endOfNewest(); !std::isnan(end))
                newestEnd.append(end);
        }, Qt::DirectConnection);
    });
    EXPECT_FALSE(model.isRevealing());
    // The short exchange and a long reply or two fill the view and its 600 px
    // buffer; rows made at the copy button's height alone numbered two dozen.
    EXPECT_LE(made, 12);
    // Guessed rows laying out to their height never moved the newest row.
    const double finalEnd = endOfNewest();
    ASSERT_FALSE(newestEnd.isEmpty());
    for (const double end : std::as_const(newestEnd))
        EXPECT_NEAR(end, finalEnd, 1);
    EXPECT_NEAR(contentY(), endY(), 1);
}

TEST_F(TranscriptViewTest, WheelUpShowsTheButtonAndAClickReturns)
{
    open(40);
    wheel(3);
    EXPECT_FALSE(session.followsLatest());
    EXPECT_LT(contentY(), endY() - 100);
    messages.append(transcriptViewMessage(41));
    push();
    QQuickItem *button = find(QStringLiteral("jumpButton"));
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("1 new message"));
    messages.append(transcriptViewMessage(43));
    push();
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("2 new messages"));

    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    EXPECT_TRUE(session.followsLatest());
    EXPECT_TRUE(session.isAnimatingToLatest());
    clock.advance(1s);
    settle();
    EXPECT_FALSE(session.isAnimatingToLatest());
    EXPECT_NEAR(contentY(), endY(), 1);
    EXPECT_FALSE(button->isVisible());
}

// What a desktop sends: mouse notches one by one while the list still moves
// from the last, or a touchpad's phased pixel scroll.
TEST_F(TranscriptViewTest, WheelNotchesAndTouchpadScrollsDetach)
{
    struct Event
    {
        Qt::ScrollPhase phase;
        QPoint pixels;
        QPoint angle;
    };
    const QList<Event> notches(6, Event{Qt::NoScrollPhase, {}, {0, 120}});
    QList<Event> touchpad{{Qt::ScrollBegin, {}, {}}};
    for (int i = 0; i < 8; ++i)
        touchpad.append({Qt::ScrollUpdate, {0, 30}, {0, 240}});
    touchpad.append({Qt::ScrollEnd, {}, {}});

    for (const QList<Event> &events : {notches, touchpad}) {
        SCOPED_TRACE(events.size());
        messages.clear();
        session.setThreadID(QStringLiteral("chat-%1").arg(events.size()));
        open(40);
        const QPointF at(300, 250);
        for (const Event &event : events) {
            QWheelEvent wheelEvent(at, window->mapToGlobal(at), event.pixels, event.angle, Qt::NoButton,
                                   Qt::NoModifier, event.phase, false);
            QGuiApplication::sendEvent(window.get(), &wheelEvent);
            QSignalSpy frame(window.get(), &QQuickWindow::afterAnimating);
            window->update();
            frame.wait(100);
        }
        settle();
        EXPECT_FALSE(session.followsLatest());
        EXPECT_LT(contentY(), endY() - ChatTranscriptSession::kEndTolerance);
        messages.append(transcriptViewMessage(41));
        push();
        EXPECT_TRUE(find(QStringLiteral("jumpButton"))->isVisible());
    }
}

// A notch moves three lines at once (Qt's own flick moved a few pixels); the
// move is the reader's: short of the end it detaches, back at the end it follows.
TEST_F(TranscriptViewTest, AWheelNotchMovesLinesAndTheEndFollowsAgain)
{
    open(40);
    const double step = WheelScroller::kLineHeight * QGuiApplication::styleHints()->wheelScrollLines();
    const double end = contentY();
    wheel(1);
    EXPECT_NEAR(contentY(), end - step, 0.5);
    EXPECT_FALSE(session.followsLatest());
    wheel(1);
    EXPECT_NEAR(contentY(), end - 2 * step, 0.5);
    messages.append(transcriptViewMessage(41));
    push();
    EXPECT_TRUE(find(QStringLiteral("jumpButton"))->isVisible());

    // Past the end: it stops there.
    wheel(-10);
    EXPECT_NEAR(contentY(), endY(), 0.5);
    EXPECT_TRUE(session.followsLatest());
    EXPECT_FALSE(find(QStringLiteral("jumpButton"))->isVisible());
    messages.append(transcriptViewMessage(43));
    push();
    EXPECT_NEAR(contentY(), endY(), 0.5);
}

TEST_F(TranscriptViewTest, DraggingShortOfTheEndDetachesAndAtTheEndFollows)
{
    open(40);
    const QPoint from(300, 200);
    QTest::mousePress(window.get(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 10; ++step) {
        QTest::mouseMove(window.get(), from + QPoint(0, step * 20), 20);
    }
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, from + QPoint(0, 200), 20);
    settle();
    EXPECT_FALSE(session.followsLatest());

    // Back to the end by hand: following again, count cleared. The drag starts
    // once the list has laid out the rows near its end: a drag keeps the end
    // the list estimated at the press, and an estimate from rows far up can
    // put it where the drag starts, which stops the whole drag.
    QMetaObject::invokeMethod(list(), "positionViewAtEnd");
    settle();
    list()->setProperty("contentY", endY() - 100);
    settle();
    ASSERT_GT(endY() - contentY(), ChatTranscriptSession::kEndTolerance);
    ASSERT_FALSE(session.followsLatest());
    QTest::mousePress(window.get(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(window.get(), from - QPoint(0, step * 20), 20);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, from - QPoint(0, 200), 20);
    settle();
    EXPECT_TRUE(session.followsLatest()) << contentY() << " of " << endY() << " phase " << int(session.phase());
}

TEST_F(TranscriptViewTest, StreamingReplyTouchesNoOtherRowAndStaysInView)
{
    open(19);
    messages.append(transcriptViewMessage(19, true, QStringLiteral("")));
    push();
    const auto typing = [this] {
        QQuickItem *dots = findIn(find(QStringLiteral("message-m19")), QStringLiteral("typingIndicator"));
        return dots && dots->isVisible();
    };
    EXPECT_TRUE(typing());
    QList<QQuickItem *> before;
    for (int n = 12; n < 19; ++n)
        before.append(find(QStringLiteral("message-m%1").arg(n)));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    QString text;
    for (int chunk = 0; chunk < 12; ++chunk) {
        text += QStringLiteral("Chunk %1 of a streamed answer that keeps growing. ").arg(chunk);
        messages.last().content = text;
        push();
        EXPECT_NEAR(contentY(), endY(), 1) << chunk;
        EXPECT_FALSE(typing()) << chunk;
    }
    for (const QList<QVariant> &signal : changed) {
        EXPECT_EQ(signal[0].value<QModelIndex>().data(ChatTranscriptModel::MessageIdRole).toString(),
                  QStringLiteral("m19"));
    }
    for (int n = 12; n < 19; ++n)
        EXPECT_EQ(find(QStringLiteral("message-m%1").arg(n)), before[n - 12]) << n;
    EXPECT_FALSE(typing());
    // Shown by the streamed view, styled as every other reply.
    EXPECT_TRUE(findIn(find(QStringLiteral("message-m19")), QStringLiteral("streamedMarkdown")));
    EXPECT_FALSE(findIn(find(QStringLiteral("message-m19")), QStringLiteral("pendingMarkdown")));
    const MarkdownRenderConfig streamed =
        session.markdownState(QStringLiteral("m19"), 0)->streamModel()->config().value<RenderConfigValue>().config;
    EXPECT_EQ(streamed, ChatMarkdown::renderConfig(host.theme.accent(), true, host.theme.scale()));
}

// A message sent under a long reply adds two rows past those the list made.
// Reaching them must keep the rows already made: laid out again from the
// last row, the list dropped them all and made them again, the long reply's
// whole document with them, in the frame that showed the message.
TEST_F(TranscriptViewTest, SendingUnderALongReplyKeepsTheRowsMade)
{
    QString tall;
    for (int line = 0; line < 80; ++line)
        tall += QStringLiteral("Paragraph %1 of a long answer.\n\n").arg(line);
    // Rows of every height, as in a chat of long answers to short questions.
    for (int n = 0; n < 20; ++n)
        messages.append(transcriptViewMessage(n, n == 19, n == 19 ? QStringLiteral("") : n % 2 == 1 ? tall : QString()));
    open(0, 600);
    for (int n = 20; n < 26; n += 2) {
        SCOPED_TRACE(n);
        // The reply ends, and the next message goes out as soon as it shows.
        messages.last() = transcriptViewMessage(n - 1, false, tall);
        push();
        const QPointer<QQuickItem> reply = find(QStringLiteral("message-m%1").arg(n - 1));
        ASSERT_TRUE(reply);
        messages.append(transcriptViewMessage(n));
        messages.append(transcriptViewMessage(n + 1, true, QStringLiteral("")));
        // Sent from the composer: the move to the newest comes before the list lays out the new rows.
        model.setRows(transcriptRows::rows(messages, {}));
        model.applyPending();
        session.scrollToLatest(false);
        settle();
        ASSERT_TRUE(test::waitUntil([&] { return std::abs(contentY() - endY()) <= 1; }));
        ASSERT_TRUE(find(QStringLiteral("message-m%1").arg(n + 1)));
        EXPECT_TRUE(reply) << "the reply above the message was made again";
    }
}

TEST_F(TranscriptViewTest, EachRowMakesOnlyThePiecesItShows)
{
    FileReference report;
    report.id = QStringLiteral("f1");
    report.name = QStringLiteral("report.pdf");
    messages.append(ChatMessage::make(QStringLiteral("s"), MessageOrigin::system(), QStringLiteral("Bot joined"), false,
                                      false, false, transcriptViewStart.addSecs(-30)));
    open(2);
    messages.append(ChatMessage::make(QStringLiteral("f"), MessageOrigin::user(), QStringLiteral("See the file"), false,
                                      false, false, transcriptViewStart.addSecs(120), {}, {}, std::nullopt, {report}));
    // A finished reply of blanks: nothing to copy.
    messages.append(ChatMessage::make(QStringLiteral("blank"), MessageOrigin::manager(), QStringLiteral(" \n\t\u00a0"),
                                      false, false, false, transcriptViewStart.addSecs(150)));
    messages.append(transcriptViewMessage(3, true, QStringLiteral("")));
    push();

    const QStringList pieces{"userBubble", "plainText", "typingIndicator", "copy-reply", "attachmentGallery"};
    struct Case
    {
        const char *row;
        QList<int> counts; // of each piece, in the order above
    };
    const QList<Case> cases{
        {"s", {0, 1, 0, 0, 0}},
        {"m0", {1, 0, 0, 0, 0}},
        {"m1", {0, 0, 0, 1, 0}},
        {"f", {1, 0, 0, 0, 1}},
        {"blank", {0, 0, 0, 0, 0}},
        {"m3", {0, 0, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        QQuickItem *row = find(QStringLiteral("message-") + QString::fromLatin1(c.row));
        ASSERT_TRUE(row);
        for (qsizetype i = 0; i < pieces.size(); ++i)
            EXPECT_EQ(countIn(row, pieces[i]), c.counts[i]) << pieces[i].toStdString();
    }

    // The user's bubble hugs its short line on the trailing side.
    QQuickItem *row = find(QStringLiteral("message-m0"));
    QQuickItem *bubble = findIn(row, QStringLiteral("userBubble"));
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_GT(bubble->width(), 28);
    EXPECT_LT(bubble->width(), row->width() / 2);
    EXPECT_NEAR(bubble->mapToItem(row, QPointF(bubble->width(), 0)).x(), row->width(), 0.5);
    EXPECT_GT(bubble->height(), 22);
    EXPECT_GE(row->height(), bubble->height());

    // The reply's first text replaces the dots with its Markdown.
    messages.last().content = QStringLiteral("First words");
    push();
    QQuickItem *reply = find(QStringLiteral("message-m3"));
    EXPECT_EQ(countIn(reply, QStringLiteral("typingIndicator")), 0);
    EXPECT_EQ(countIn(reply, QStringLiteral("userBubble")), 0);

    // A file row's gallery, made inside the transcript's delegate, opens its preview window.
    QQuickItem *gallery = findIn(find(QStringLiteral("message-f")), QStringLiteral("attachmentGallery"));
    ASSERT_TRUE(gallery);
    QObject *state = nullptr;
    for (QObject *child : gallery->findChildren<QObject *>())
        if (QByteArray(child->metaObject()->className()).endsWith("AttachmentGalleryState"))
            state = child;
    ASSERT_TRUE(state);
    // The file on disk has the cache's name; the caption is the attachment's.
    const QUrl page = QUrl::fromLocalFile(QStringLiteral("/nemba-test/5D0C9A2E-original.pdf"));
    ASSERT_TRUE(QMetaObject::invokeMethod(state, "previewRequested", Q_ARG(QList<QUrl>, QList<QUrl>{page}),
                                          Q_ARG(QStringList, QStringList{QStringLiteral("report.pdf")}),
                                          Q_ARG(QUrl, page)));
    QQuickWindow *preview = nullptr;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->objectName() == QLatin1String("attachmentPreview"))
            preview = qobject_cast<QQuickWindow *>(window);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    QQuickItem *caption = findIn(preview->contentItem(), QStringLiteral("previewCaption"));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->property("text").toString(), QStringLiteral("report.pdf"));
    EXPECT_EQ(preview->title(), QStringLiteral("report.pdf"));
    preview->close();
}

// Files already there when a row is made are simply shown; a file that
// arrives in a shown message fades in, and the others stay as they were.
TEST_F(TranscriptViewTest, AFileThatArrivesInAShownMessageFadesIn)
{
    FileReference first;
    first.id = QStringLiteral("f1");
    first.name = QStringLiteral("first.pdf");
    FileReference second = first;
    second.id = QStringLiteral("f2");
    second.name = QStringLiteral("second.pdf");
    messages.append(ChatMessage::make(QStringLiteral("f"), MessageOrigin::user(), QStringLiteral("Files"), false, false,
                                      false, transcriptViewStart.addSecs(120), {}, {}, std::nullopt, {first}));
    open(1);
    QQuickItem *row = find(QStringLiteral("message-f"));
    ASSERT_TRUE(row);
    QQuickItem *firstCard = findIn(row, QStringLiteral("fileCard-first.pdf"));
    ASSERT_TRUE(firstCard);
    EXPECT_EQ(firstCard->parentItem()->opacity(), 1);

    messages.first().attachments.append(second);
    push();
    QQuickItem *secondCard = findIn(find(QStringLiteral("message-f")), QStringLiteral("fileCard-second.pdf"));
    ASSERT_TRUE(secondCard);
    EXPECT_LT(secondCard->parentItem()->opacity(), 1);
    EXPECT_EQ(findIn(find(QStringLiteral("message-f")), QStringLiteral("fileCard-first.pdf"))->parentItem()->opacity(), 1);
    EXPECT_TRUE(test::waitUntil([&] { return secondCard->parentItem()->opacity() == 1; }));
}

TEST_F(TranscriptViewTest, ScrolledAwayTheTopRowKeepsItsPlace)
{
    open(39);
    messages.append(transcriptViewMessage(39, true, QStringLiteral("Start")));
    push();
    wheel(4);
    ASSERT_FALSE(session.followsLatest());
    // The first row fully in view.
    QString anchor;
    for (int n = 0; n < 40 && anchor.isEmpty(); ++n) {
        const double y = windowY(QStringLiteral("m%1").arg(n));
        if (!qIsNaN(y) && y >= 0)
            anchor = QStringLiteral("m%1").arg(n);
    }
    ASSERT_FALSE(anchor.isEmpty());
    const double y = windowY(anchor);

    // The reply below grows.
    for (int chunk = 0; chunk < 6; ++chunk) {
        messages.last().content += QStringLiteral("\n\nAnother paragraph of the reply, number %1.").arg(chunk);
        push();
        EXPECT_NEAR(windowY(anchor), y, 0.5) << chunk << " phase " << int(session.phase());
    }
    // Rows above get their documents from the cache.
    QStringList texts;
    for (int n = 1; n < 20; n += 2)
        texts.append(replyText(n));
    test::runSync(cache.prepare(texts, ChatMarkdown::renderConfig(host.theme.accent(), false, host.theme.scale())));
    settle();
    EXPECT_NEAR(windowY(anchor), y, 0.5) << int(session.phase()) << " moving " << list()->property("moving").toBool();
    EXPECT_TRUE(session.hasPendingUpdate());
}

TEST_F(TranscriptViewTest, ARowCutByTheTopEdgeGrowingKeepsTheNextRowInPlace)
{
    open(39);
    messages.append(transcriptViewMessage(39, true, QStringLiteral("Start")));
    push();
    wheel(4);
    ASSERT_FALSE(session.followsLatest());
    // The top edge cuts through reply m11.
    QMetaObject::invokeMethod(list(), "positionViewAtIndex", Q_ARG(int, model.indexOfMessage(QStringLiteral("m11"))),
                              Q_ARG(int, 0 /* ListView.Beginning */));
    settle();
    QQuickItem *cut = find(QStringLiteral("message-m11"));
    ASSERT_TRUE(cut);
    list()->setProperty("contentY", contentY() + cut->height() / 2);
    settle();
    const double y = windowY(QStringLiteral("m12"));
    ASSERT_GT(y, 0);

    // It grows (as a row does when its document replaces what stood for it).
    const double cutHeight = cut->height();
    messages[11].content += QStringLiteral("\n\nOne more paragraph.\n\n- four\n- five");
    push();
    ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("message-m11"))->height() > cutHeight + 20; }));
    settle();
    EXPECT_NEAR(windowY(QStringLiteral("m12")), y, 0.5);
}

TEST_F(TranscriptViewTest, PreparedChatRendersWithoutAParse)
{
    QStringList texts;
    for (int n = 1; n < 8; n += 2)
        texts.append(replyText(n));
    test::runSync(cache.prepare(texts, ChatMarkdown::renderConfig(host.theme.accent(), false, host.theme.scale())));
    open(8);
    EXPECT_EQ(countIn(window->contentItem(), QStringLiteral("pendingMarkdown")), 0);
    EXPECT_GE(countIn(window->contentItem(), QStringLiteral("preparedMarkdown")), 1);
}

// A long reply finishing while the reader follows the end: its views are made
// from its end over several frames with the end in view throughout, and its
// prepared document arriving later keeps the views made from the parse.
TEST_F(TranscriptViewTest, ALongFinishedReplyIsMadeFromItsEndAndKeepsItsViews)
{
    open(10);
    QString text;
    for (int i = 0; i < 120; ++i)
        text += QStringLiteral("Paragraph %1 of a long reply.\n\n").arg(i);
    // The reply's text arrives as it completes (a delegated reply); the list
    // goes to the new rows at once.
    session.setReduceMotion(true);
    messages.append(transcriptViewMessage(10, false, QStringLiteral("Question")));
    messages.append(transcriptViewMessage(11, false, text));
    model.setRows(transcriptRows::rows(messages, {}));
    QQuickItem *pending = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (pending = findIn(find(QStringLiteral("message-m11")), QStringLiteral("pendingMarkdown"))); }));
    auto *documentModel = pending->property("viewModel").value<DocumentViewModel *>();
    ASSERT_TRUE(documentModel);
    documentModel->setFrameBudget(std::chrono::nanoseconds::zero());
    int frames = 0;
    bool sawPart = false;
    while (documentModel->blocks()->blocks().empty() || !documentModel->isFilled()) {
        ASSERT_LT(++frames, 500);
        QSignalSpy frame(window.get(), &QQuickWindow::frameSwapped);
        window->update();
        frame.wait(500);
        const BlockListModel &shown = *documentModel->blocks();
        if (shown.blocks().empty())
            continue;
        sawPart = sawPart || shown.firstShown() > 0;
        EXPECT_EQ(shown.firstShown() + shown.blocks().size(), documentModel->appliedDocument().renderables.size());
        EXPECT_NEAR(contentY(), endY(), 1) << "frame " << frames;
    }
    EXPECT_TRUE(sawPart);
    ParagraphView *last = qobject_cast<ParagraphView *>(
        findIn(pending, QStringLiteral("paragraph-") + documentModel->blocks()->blocks().back().id()));
    ASSERT_TRUE(last);

    test::runSync(cache.prepare({text}, ChatMarkdown::renderConfig(host.theme.accent(), false, host.theme.scale())));
    settle();
    EXPECT_EQ(findIn(find(QStringLiteral("message-m11")), QStringLiteral("preparedMarkdown")), pending);
    EXPECT_EQ(findIn(pending, QStringLiteral("paragraph-") + documentModel->blocks()->blocks().back().id()), last);
    EXPECT_NEAR(contentY(), endY(), 1);
}

// A long reply finishing in view: until every block has its view (added
// and measured a few a frame) its part stands no lower than the height its
// text would roughly take, rather than shrinking to its first blocks and
// growing back over the frames that make the rest, moving the rows below.
// Made from its end, as the reader follows it, its blocks stand at its foot.
TEST_F(TranscriptViewTest, AReplysPartKeepsItsGuessedHeightUntilItsBlocksAreMade)
{
    open(10);
    QString text;
    for (int i = 0; i < 120; ++i)
        text += QStringLiteral("Paragraph %1 of a long reply.\n\n").arg(i);
    messages.append(transcriptViewMessage(10, false, QStringLiteral("Question")));
    messages.append(transcriptViewMessage(11, false, text));
    QList<double> heights;
    QPointer<QQuickItem> part;
    const QObject guard;
    recordPartHeights(QStringLiteral("m11"), heights, part, guard);
    // How far above the part's foot its blocks end, in each frame drawn with some.
    QList<double> blocksEndAbove;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, &guard, [&] {
        const auto *blocks = part ? findIn(part, QStringLiteral("documentBlocks")) : nullptr;
        if (blocks && blocks->height() > 0)
            blocksEndAbove.append(part->height() - blocks->mapToItem(part, QPointF(0, blocks->height())).y());
    }, Qt::DirectConnection);
    model.setRows(transcriptRows::rows(messages, {}));
    ASSERT_TRUE(test::waitUntil([&] { return part != nullptr; }));
    ASSERT_TRUE(part->property("partId").isValid());
    auto *documentModel = findIn(part, QStringLiteral("pendingMarkdown"))->property("viewModel").value<DocumentViewModel *>();
    ASSERT_TRUE(documentModel);
    documentModel->setFrameBudget(std::chrono::nanoseconds::zero());
    settle();
    ASSERT_GE(heights.size(), 3);
    const double lowest = std::min(heights.front(), part->height());
    for (qsizetype frame = 0; frame < heights.size(); ++frame)
        EXPECT_GE(heights[frame], lowest - 1) << "frame " << frame << " of " << heights.size();
    ASSERT_FALSE(blocksEndAbove.isEmpty());
    for (qsizetype frame = 0; frame < blocksEndAbove.size(); ++frame)
        EXPECT_NEAR(blocksEndAbove[frame], 0, 1) << "frame " << frame << " of " << blocksEndAbove.size();
}

// A reply not parsed yet stands at roughly the height its text lays out
// to, read line by line: a short line takes a line of its own, and a line of
// code never wraps, so the rows below move little once it is laid out.
TEST_F(TranscriptViewTest, AReplysGuessedHeightIsNearTheHeightItLaysOutTo)
{
    const auto joined = [](int count, const QString &line) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += line.arg(i);
        return text;
    };
    const QString prose = QStringLiteral(
        "Paragraph %1 says a little more than one line's worth, as an answer's paragraphs do: it names the "
        "files it read, what it found in them, and what it would change next, with a reason or two.\n\n");
    const QString code = QStringLiteral("    let value%1 = compute(input, options).map(|item| item.weight * factor)"
                                        ".filter(|weight| *weight > threshold).sum::<f64>(); // %1\n");
    const struct
    {
        const char *what;
        QString text;
    } cases[] = {
        {"paragraphs", joined(12, prose)},
        {"a list of short lines", joined(40, QStringLiteral("- item %1 with a few words\n"))},
        {"a wide code block", QStringLiteral("```rust\n") + joined(60, code) + QStringLiteral("```\n")},
        {"a bit of everything",
         QStringLiteral("## Findings\n\n") + joined(3, prose) + joined(8, QStringLiteral("1. step %1 of the plan\n"))
             + QStringLiteral("\n```\n") + joined(12, code) + QStringLiteral("```\n\nThat is all.")},
    };
    open(0, 600);
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QStringLiteral("m%1").arg(n + 1);
        messages.append(transcriptViewMessage(n, false, QStringLiteral("Question")));
        messages.append(transcriptViewMessage(n + 1, false, c.text));
        n += 2;
        QList<double> heights;
        QPointer<QQuickItem> part;
        const QObject guard;
        recordPartHeights(id, heights, part, guard);
        push();
        ASSERT_TRUE(part);
        ASSERT_FALSE(heights.isEmpty());
        EXPECT_NEAR(heights.front() / part->height(), 1, 0.25) << heights.front() << " for " << part->height();
    }
}

// A reply's part that draws nothing (what follows its last image: a line
// break, a link's definition) takes no room once its document is there,
// prepared or parsed here: a guess at its text's height stood for good, a
// blank band under the image.
TEST_F(TranscriptViewTest, APartThatDrawsNothingTakesNoRoom)
{
    FileReference image;
    image.id = QStringLiteral("chart");
    image.kind = FileReference::Kind::image;
    image.name = QStringLiteral("chart.png");
    const QString tails[] = {QStringLiteral("\n"), QStringLiteral("\n\n[notes]: https://example.com/notes\n")};
    // Replies 1 and 3 prepared, 5 and 7 parsed as they show.
    for (int n = 0; n < 8; ++n) {
        ChatMessage message = transcriptViewMessage(
            n, false,
            n % 2 == 0 ? QString()
                       : QStringLiteral("Result %1:\n\n![chart](%2)").arg(n).arg(NembaFileMarkdown::fileLinkSource(image.id))
                             + tails[n / 2 % 2]);
        if (n % 2 == 1)
            message.attachments = {image};
        messages.append(message);
    }
    test::runSync(cache.prepare(transcriptRows::textsToPrepare(messages.mid(0, 4)),
                                ChatMarkdown::renderConfig(host.theme.accent(), false, host.theme.scale())));
    open(0, 2000);
    push();
    for (int n = 1; n < 8; n += 2) {
        SCOPED_TRACE(n);
        QQuickItem *bubble = find(QStringLiteral("message-m%1").arg(n));
        ASSERT_TRUE(bubble);
        QList<QQuickItem *> parts;
        const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (item->property("partId").isValid() && item->property("markdownState").isValid())
                parts.append(item);
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(bubble);
        ASSERT_EQ(parts.size(), 2);
        std::sort(parts.begin(), parts.end(), [](const QQuickItem *a, const QQuickItem *b) {
            return a->property("partId").toInt() < b->property("partId").toInt();
        });
        EXPECT_GT(parts.front()->height(), 0);
        // Its document is there once its view is filled with it.
        auto *documentModel = parts.back()->findChild<DocumentViewModel *>();
        ASSERT_TRUE(documentModel);
        ASSERT_TRUE(test::waitUntil([&] { return documentModel->isFilled(); }));
        EXPECT_EQ(parts.back()->height(), 0);
    }
}

TEST_F(TranscriptViewTest, EachPartOfAReplyShowsItsOwnText)
{
    // Replies split by an image into two Markdown parts, their documents ready.
    FileReference image;
    image.id = QStringLiteral("chart");
    image.kind = FileReference::Kind::image;
    image.name = QStringLiteral("chart.png");
    for (int n = 0; n < 6; ++n) {
        ChatMessage reply = transcriptViewMessage(n, false,
                                    n % 2 == 0 ? QString()
                                               : QStringLiteral("## Result %1\n\nAll good.\n\n![chart](%2)\n\nRun %1 done.")
                                                     .arg(n)
                                                     .arg(NembaFileMarkdown::fileLinkSource(image.id)));
        if (n % 2 == 1)
            reply.attachments = {image};
        messages.append(reply);
    }
    test::runSync(cache.prepare(transcriptRows::textsToPrepare(messages),
                                ChatMarkdown::renderConfig(host.theme.accent(), false, host.theme.scale())));
    open(0, 1000);
    push();
    // More rows: delegates are made again as the list moves.
    messages.append(transcriptViewMessage(6));
    messages.append(transcriptViewMessage(7, true, QStringLiteral("Streaming")));
    push();

    int parts = 0;
    const std::function<void(QQuickItem *)> check = [&](QQuickItem *item) {
        if (auto *state = item->property("markdownState").value<ChatMarkdownState *>();
            state && item->property("partId").isValid() && !state->hasStreamed()) {
            ++parts;
            const QString text = item->property("text").toString().trimmed();
            ASSERT_TRUE(state->document()) << text.toStdString();
            const QString shown = state->document()->plainText().section(QLatin1Char('\n'), 0, 0);
            EXPECT_TRUE(!shown.isEmpty() && text.contains(shown)) << text.toStdString() << " shows " << shown.toStdString();
        }
        for (QQuickItem *child : item->childItems())
            check(child);
    };
    check(window->contentItem());
    EXPECT_EQ(parts, 6);
}

TEST_F(TranscriptViewTest, CopyAndRetry)
{
    messages.append(transcriptViewMessage(0));
    ChatMessage interrupted = transcriptViewMessage(1, false, QStringLiteral("Half an ans"));
    interrupted.wasInterrupted = true;
    messages.append(interrupted);
    messages.append(transcriptViewMessage(2));
    messages.append(transcriptViewMessage(3, false, QStringLiteral("The **answer**.")));
    QStringList retried;
    model.setRetry([&](const QString &id) { retried.append(id); });
    open(0);
    push();

    EXPECT_FALSE(findIn(find(QStringLiteral("message-m1")), QStringLiteral("copy-reply")));
    QQuickItem *tryAgain = findIn(find(QStringLiteral("message-m1")), QStringLiteral("tryAgain"));
    ASSERT_TRUE(tryAgain);
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      tryAgain->mapToScene(QPointF(tryAgain->width() / 2, tryAgain->height() / 2)).toPoint());
    EXPECT_EQ(retried, QStringList{QStringLiteral("m1")});

    QQuickItem *copy = findIn(find(QStringLiteral("message-m3")), QStringLiteral("copy-reply"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->opacity(), 1); // the newest message shows it always
    auto *state = copy->property("copyState").value<CopyReplyState *>();
    ASSERT_TRUE(state);
    const QPoint centre = copy->mapToScene(QPointF(copy->width() / 2, copy->height() / 2)).toPoint();
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("The **answer**."));
    EXPECT_EQ(state->accessibleName(), QStringLiteral("Copied"));
    clock.advance(1s);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre);
    clock.advance(1s);
    EXPECT_TRUE(state->copied());
    clock.advance(400ms);
    EXPECT_FALSE(state->copied());
    EXPECT_EQ(state->accessibleName(), QStringLiteral("Copy reply"));
}

// A streamed reply's row leaving (its chat switched away from, or its
// message gone) takes the reply's views with it, whether the reply still
// streams or has ended, and no view outlives the stream it was bound to.
TEST_F(TranscriptViewTest, AStreamedReplysViewsGoWithItsRow)
{
    struct Case
    {
        const char *name;
        bool finished;
        bool switchesChat;
    };
    for (const Case &leaving : {Case{"streaming, messages replaced", false, false},
                                Case{"streaming, chat switched", false, true},
                                Case{"finished, messages replaced", true, false},
                                Case{"finished, chat switched", true, true}}) {
        SCOPED_TRACE(leaving.name);
        messages.clear();
        open(19);
        messages.append(transcriptViewMessage(19, true, QStringLiteral("A streamed reply.")));
        push();
        messages.last().content = QStringLiteral("A streamed reply, longer now.\n\nIts second paragraph.");
        push();
        QPointer<QQuickItem> streamed = findIn(find(QStringLiteral("message-m19")), QStringLiteral("streamedMarkdown"));
        ASSERT_TRUE(streamed);
        QPointer<QQuickItem> document = streamed->childItems().value(0);
        ASSERT_TRUE(document);
        if (leaving.finished) {
            messages.last().isStreaming = false;
            push();
        }

        if (leaving.switchesChat)
            session.setThreadID(QStringLiteral("another chat"));
        messages.clear();
        for (int n = 100; n < 110; ++n)
            messages.append(transcriptViewMessage(n));
        push();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(streamed);
        EXPECT_FALSE(document);
        EXPECT_TRUE(complaints.lines().isEmpty()) << complaints.lines().join(u'\n').toStdString();
        window.reset();
        test::pumpEvents();
        session.setThreadID({});
    }
}

} // namespace
} // namespace nemba
