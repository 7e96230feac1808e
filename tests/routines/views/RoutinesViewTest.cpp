/*
 * Opens the routines pane in a real window and checks what a person would see after clicks and key
 * presses. Each test prepares the fake bot, calls open(), acts through click() and press(), and
 * looks items up by object name with shown(). Gates on the fake bot hold a request open, so that
 * the state in between can be checked before the result arrives. During a test a message handler
 * collects QML warnings, and TearDown() fails the test if there were any.
 */
#include "RoutineViewsFixture.h"

#include "QmlViewHost.h"
#include "QuickItems.h"

#include "BackendError.h"
#include "RoutineTexts.h"

#include <QQmlComponent>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gmock/gmock.h>

#include <functional>

// Statically linked QML modules have to be named like this, or the linker may leave their plugins
// out and the imports in the test's QML fail.
Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_RoutinesPlugin)

namespace nemba::test {
namespace {

// The QML engine's complaints while a test runs: a view that cannot make an
// item or set up its cells says so here, and shows nothing or less.
QStringList qmlWarnings;
// Kept so that messages are still passed on while the test listens, and so that TearDown() can put
// this handler back.
QtMessageHandler earlierHandler = nullptr;

// Qt takes a plain function pointer here, which can't capture the test object; that is why the
// list and the earlier handler live at namespace scope.
void keepQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && (message.contains(QLatin1String("qrc:/")) || message.startsWith(QLatin1String("QQml"))))
        qmlWarnings.append(message);
    if (earlierHandler)
        earlierHandler(type, context, message);
}

// The routines pane in a window over the fixture's surface, driven with
// mouse and keys.
class RoutinesViewTest : public RoutineViewsFixture
{
protected:
    QmlViewHost host;
    // Declared after host, so that even without the reset in TearDown() the window would go before
    // the engine that made it.
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override
    {
        RoutineViewsFixture::SetUp();
        botA->routineList = {viewRoutine(QStringLiteral("r"), QStringLiteral("Morning news"))};
        botA->runLists[QStringLiteral("r")] = {viewRun(QStringLiteral("1"))};
        // The list is shared by the tests of one process, so leftovers of an earlier test must go
        // before listening starts.
        qmlWarnings.clear();
        earlierHandler = qInstallMessageHandler(keepQmlWarnings);
    }

    void TearDown() override
    {
        // The handler is taken out before the window closes, so the check covers the time the
        // views were in use and not their destruction.
        qInstallMessageHandler(earlierHandler);
        EXPECT_EQ(qmlWarnings, QStringList()) << "the views made every item they show";
        // The window is bound to the fixture's surface, so it is destroyed and its pending events
        // are run before the fixture tears down.
        window.reset();
        pumpEvents();
        RoutineViewsFixture::TearDown();
    }

    // Call this after the bot's lists, errors and permissions are prepared, unless the test is
    // about a change to an open pane. The ASSERT leaves just this helper: the test itself would go
    // on after a failure.
    void open()
    {
        QQmlComponent component(&host.engine);
        // The surface goes in as an initial property, so the pane's binding to root.given finds it
        // from the start and no warning about a null surface is raised. The file URL names the
        // inline source in messages; no such file has to exist.
        component.setData("import QtQuick\nimport Nemba.Routines\n"
                          "Window { id: root; width: 900; height: 700; visible: true\n"
                          "property RoutinesSurfaceModel given\n"
                          "RoutinesSurface { objectName: \"pane\"; anchors.fill: parent; surface: root.given } }",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/Routines.qml")));
        window.reset(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{QStringLiteral("given"), QVariant::fromValue(surface.get())}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->requestActivate();
        settle();
    }

    // One round of events can post further work, such as a layout after a model change, so the
    // loop is run several times before a test looks at the result.
    void settle()
    {
        pumpEvents();
        QTest::qWait(0);
        pumpEvents();
    }

    // The visible item named `name` in the window or its popups.
    QQuickItem *shown(const QString &name)
    {
        QQuickItem *found = findItem(window->contentItem(), name);
        // Missing and hidden items both give null, so EXPECT_FALSE(shown(...)) holds in either
        // case. isVisible() is also false when a parent is hidden.
        return found && found->isVisible() ? found : nullptr;
    }

    // Sends a real mouse click to the middle of the item, so the event takes the usual way through
    // the window, and an item lying on top would get it instead. The enabled check comes first
    // because a click on a disabled button would do nothing and the test would fail later, at a
    // less clear place.
    void click(const QString &name)
    {
        QQuickItem *target = shown(name);
        ASSERT_TRUE(target) << name.toStdString();
        ASSERT_TRUE(target->isEnabled()) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QTest::keyClick(window.get(), key, modifiers);
        settle();
    }

    // Empty when the title item is not shown, so a comparison fails with a readable text in place
    // of a crash.
    QString title()
    {
        QQuickItem *text = shown(QStringLiteral("routinesTitle"));
        return text ? text->property("text").toString() : QString();
    }
};

TEST_F(RoutinesViewTest, AFailedRunNowShowsTheAlertAndEnablesTheButtonsAgain)
{
    open();
    click(QStringLiteral("routine-r"));
    EXPECT_EQ(title(), QStringLiteral("Morning news"));
    ASSERT_TRUE(shown(QStringLiteral("routine-run-1")));

    // The gate keeps the request pending, which gives the test time to see the button disabled.
    // With changeError set, the request fails once the gate opens.
    AsyncResult<void> gate;
    botA->changeGate = gate;
    botA->changeError = std::make_exception_ptr(BackendError::unsupported(QStringLiteral("This bot does not run a routine on request.")));
    click(QStringLiteral("routine-run-now"));
    EXPECT_FALSE(shown(QStringLiteral("routine-run-now"))->isEnabled());
    // Taken off the bot before it is resolved, so that a later change would not wait on it. The
    // local copy still releases the request that is already waiting.
    botA->changeGate.reset();
    gate.resolve();
    settle();
    QQuickItem *message = shown(QStringLiteral("alertMessage"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->property("text").toString(), QStringLiteral("This bot does not run a routine on request."));
    click(QStringLiteral("routineFailureConfirm"));
    EXPECT_FALSE(shown(QStringLiteral("alertMessage")));
    EXPECT_TRUE(shown(QStringLiteral("routine-run-now"))->isEnabled());
    EXPECT_TRUE(shown(QStringLiteral("routine-edit"))->isEnabled());
}

TEST_F(RoutinesViewTest, OverlappingRunsLoadsLetTheLaterStartedWin)
{
    // The first load fails, because the retry button used below belongs to the failure row.
    botA->runsError = std::make_exception_ptr(BackendError::server(QStringLiteral("Busy.")));
    open();
    click(QStringLiteral("routine-r"));
    EXPECT_THAT(shown(QStringLiteral("routine-runs-failure"))->property("text").toString().toStdString(),
                ::testing::HasSubstr("Couldn't load runs: Busy."));

    botA->runsError = nullptr;
    AsyncResult<void> gate;
    // Holds the retry open. It is the earlier of the two loads that overlap.
    botA->runsGate = gate;
    botA->runLists[QStringLiteral("r")] = {viewRun(QStringLiteral("old"))};
    click(QStringLiteral("routine-runs-retry"));
    EXPECT_TRUE(shown(QStringLiteral("routine-runs-loading")));
    // Without the gate the next load can finish at once, while the retry still waits.
    botA->runsGate.reset();
    botA->runLists[QStringLiteral("r")] = {viewRun(QStringLiteral("new"))};
    // Thirty seconds on the test clock start the periodic reload, which finishes first and shows
    // "new".
    advance(std::chrono::seconds(30));
    settle();
    EXPECT_TRUE(shown(QStringLiteral("routine-run-new")));
    // The retry now ends after a load that started later, so its result must be dropped and "new"
    // has to stay.
    gate.resolve();
    settle();
    EXPECT_TRUE(shown(QStringLiteral("routine-run-new")));
    EXPECT_FALSE(shown(QStringLiteral("routine-run-old")));
}

TEST_F(RoutinesViewTest, AConfirmedDeleteGoesBackToTheListOnceReloaded)
{
    open();
    int replaced = 0;
    QObject::connect(surface.get(), &RoutinesSurfaceModel::pathReplaced, [&] { ++replaced; });
    click(QStringLiteral("routine-r"));
    click(QStringLiteral("routine-delete"));
    // Cancel comes first, to show that asking alone neither deletes the routine nor leaves its
    // page.
    click(QStringLiteral("routineDeleteConfirmCancel"));
    EXPECT_EQ(surface->depth(), 1);
    click(QStringLiteral("routine-delete"));
    click(QStringLiteral("routineDeleteConfirmConfirm"));
    EXPECT_EQ(surface->depth(), 0);
    EXPECT_EQ(replaced, 2) << "the selection, then one close";
    EXPECT_EQ(title(), QStringLiteral("Routines"));
    EXPECT_TRUE(shown(QStringLiteral("routinesEmpty")));
}

TEST_F(RoutinesViewTest, AnOpenedRunShowsItsConversation)
{
    // The run made by viewRun() reads its conversation under the key "s", as the check on
    // historyReads() below shows.
    botA->histories[QStringLiteral("s")] = answer(QStringLiteral("## Headlines\n\nRain moves east"));
    open();
    click(QStringLiteral("routine-r"));
    click(QStringLiteral("routine-run-1"));
    EXPECT_EQ(botA->historyReads(), (QStringList{"history s"}));

    // The replies are rendered off the main thread before the transcript shows.
    QQuickItem *list = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Looked up again on each try, since the list may not exist yet when the wait begins.
        list = shown(QStringLiteral("transcriptList"));
        return list && list->property("count").toInt() > 0;
    }, 5000)) << "the transcript shows with its rows";
    ASSERT_TRUE(list);
    QStringList shownTexts;
    // Walks the item tree and gathers the texts a person could see. A hidden item ends its branch,
    // and an item with no text property gives an invalid variant and is passed over. It is a
    // std::function because a lambda held in auto can't call itself by name.
    const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
        if (!item->isVisible())
            return;
        if (item->property("text").isValid())
            shownTexts.append(item->property("text").toString());
        for (QQuickItem *child : item->childItems())
            collect(child);
    };
    collect(list);
    EXPECT_THAT(shownTexts, ::testing::Contains(QStringLiteral("Run the routine"))) << "the request shows";
    EXPECT_FALSE(shown(QStringLiteral("routineRunEmpty")));
}

TEST_F(RoutinesViewTest, TheEditSheetHasItsRoomAndTakesAWeeklyTime)
{
    open();
    click(QStringLiteral("routine-r"));
    click(QStringLiteral("routine-edit"));
    QQuickItem *form = shown(QStringLiteral("sheetFormScroll"));
    ASSERT_TRUE(form);
    EXPECT_GT(form->height(), 200) << "the form is not squeezed into the slot it was made in";
    QQuickItem *confirm = shown(QStringLiteral("sheetConfirm"));
    ASSERT_TRUE(confirm);
    // The lower edge of the button, in scene coordinates, has to lie inside the window, or the
    // sheet would be too tall to confirm.
    EXPECT_LE(confirm->mapToScene(QPointF(0, confirm->height())).y(), window->height());

    // Every…, Daily, Weekly, Once, Custom; the days from Sunday.
    const auto choose = [&](const QString &name, int index) {
        QQuickItem *box = shown(name);
        ASSERT_TRUE(box) << name.toStdString();
        // Read before the popup opens, since the number of key presses is counted from here. From
        // 0 to 2 that is two presses of Down; just one of the two loops runs, and neither when the
        // index is already right.
        const int current = box->property("currentIndex").toInt();
        click(name);
        for (int step = current; step < index; ++step)
            press(Qt::Key_Down, {});
        for (int step = current; step > index; --step)
            press(Qt::Key_Up, {});
        press(Qt::Key_Return, {});
        EXPECT_EQ(box->property("currentIndex").toInt(), index) << name.toStdString();
    };
    choose(QStringLiteral("routine-repeat"), 2);
    choose(QStringLiteral("routine-weekday"), 1);
    // Ctrl+A selects the old number, so the typed digits replace it and are not added to it. Tab
    // then moves the focus away, which ends the editing of the field before the next one is
    // clicked.
    const auto enter = [&](const QString &name, const QString &text) {
        click(name);
        press(Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : text)
            QTest::keyClick(window.get(), c.toLatin1());
        press(Qt::Key_Tab, {});
    };
    enter(QStringLiteral("routine-hour"), QStringLiteral("8"));
    enter(QStringLiteral("routine-minute"), QStringLiteral("30"));
    click(QStringLiteral("sheetConfirm"));
    ASSERT_EQ(botA->drafts.size(), 1);
    // Cron order is minute, hour, day of month, month, weekday: 30 and 8 come from the two fields,
    // the stars leave day and month open, and 1 is Monday, the second entry in a list that starts
    // with Sunday.
    EXPECT_EQ(botA->drafts.first().timing.asCron()->expression, QStringLiteral("30 8 * * 1"));
    EXPECT_FALSE(shown(QStringLiteral("routine-repeat"))) << "the sheet closed once saved";
}

TEST_F(RoutinesViewTest, BackAndAddKeysActOnlyWhileTheirButtonsShow)
{
    allowRoutines(botA->id(), false);
    open();
    press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(surface->creating()) << "no bot manages routines: no add button";
    // Ctrl+[ is the back key; on the list there is no back button, so the depth stays 0.
    press(Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(surface->depth(), 0);

    allowRoutines(botA->id(), true);
    settle();
    ASSERT_TRUE(shown(QStringLiteral("routines-add")));
    click(QStringLiteral("routine-r"));
    click(QStringLiteral("routine-run-1"));
    EXPECT_EQ(surface->depth(), 2);
    EXPECT_EQ(title(), dateAndTimeText(wall(9)));
    // The bot manages routines now, but two routes are open, so the list's add button is out of
    // sight and its key must do nothing.
    press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(surface->creating()) << "no add button above the list";
    press(Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(surface->depth(), 1);
    EXPECT_TRUE(shown(QStringLiteral("routine-run-1"))) << "the detail kept its runs under the transcript";
    // The second press closes the detail, and with the list in front the same add key works again
    // below.
    press(Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(surface->depth(), 0);
    press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(surface->creating());
    EXPECT_TRUE(shown(QStringLiteral("routine-name")));
}

// A long failure text wraps inside its row: the value stays on the pane and
// the label keeps its room.
// Short values keep the width of their text, each on one line within its row;
// a long one wraps within the pane.
TEST_F(RoutinesViewTest, ShortValuesKeepTheirWidthAndALongLastResultWrapsWithinThePane)
{
    // Six repeats make a text far longer than one line of the pane, so it has to wrap.
    const QString failure = QStringLiteral("The agent could not finish: ")
        + QStringLiteral("upstream request to https://api.example.com/v1/chat/completions failed ").repeated(6);
    botA->routineList.first().lastOutcome = BackendRunOutcome::failed(failure);
    open();
    click(QStringLiteral("routine-r"));
    QQuickItem *value = shown(QStringLiteral("routineLastResult"));
    ASSERT_TRUE(value);
    QQuickItem *detail = shown(QStringLiteral("routineDetail"));
    ASSERT_TRUE(detail);
    // Mapped into the detail's coordinates, so that the left and right edges can be compared with
    // its width.
    const QRectF onDetail = value->mapRectToItem(detail, QRectF(0, 0, value->width(), value->height()));
    EXPECT_GE(onDetail.left(), 0.0);
    EXPECT_LE(onDetail.right(), detail->width());
    // At most seven tenths of the width go to the value; the rest is left for the label.
    EXPECT_LE(value->width(), detail->width() * 0.7);
    EXPECT_GT(value->property("lineCount").toInt(), 1) << "the text wraps";

    // Opened narrow first, as a window shown before its size is restored.
    window->setWidth(420);
    settle();
    window->setWidth(900);
    settle();
    // A value that arrives after the row was laid out (the bot's name once its configuration is read).
    if (QQuickItem *bot = shown(QStringLiteral("routineBot"))) {
        // Emptied and filled again with layouts in between, so the row has to grow from an empty
        // value to the full name.
        bot->parentItem()->setProperty("value", QString());
        settle();
        bot->parentItem()->setProperty("value", QStringLiteral("Routine bot"));
        settle();
    }
    for (const QString &name : {QStringLiteral("routineBot"), QStringLiteral("routineWhen")}) {
        QQuickItem *short_ = shown(name);
        ASSERT_TRUE(short_) << name.toStdString();
        EXPECT_EQ(short_->property("lineCount").toInt(), 1) << short_->property("text").toString().toStdString();
        // A width below contentWidth would mean that the text is cut off or runs out of its item,
        // even with a line count of 1.
        EXPECT_GE(short_->width(), short_->property("contentWidth").toDouble());
        // A height left over from an earlier wrapped layout would show here; one pixel is allowed
        // for rounding.
        EXPECT_NEAR(short_->height(), short_->property("contentHeight").toDouble(), 1) << name.toStdString();
        QQuickItem *row = short_->parentItem();
        EXPECT_NEAR(row->height(), short_->height(), 1) << "no taller than its line";
        const QRectF onRow = short_->mapRectToItem(row, QRectF(0, 0, short_->width(), short_->height()));
        EXPECT_GE(onRow.top(), 0.0);
        EXPECT_LE(onRow.bottom(), row->height()) << "the value stays within its row";
    }
}

} // namespace
} // namespace nemba::test
