#include "ChatPaneModel.h"
#include "ModelSelectorState.h"
#include "ChatPaneTestSupport.h"
#include "QmlViewHost.h"
#include "TestSupport.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "QuickItems.h"

#include <gtest/gtest.h>

// The empty state of a chat with one bot draws the settings' bot avatar.
Q_IMPORT_QML_PLUGIN(Nemba_SettingsPlugin)

namespace nemba {
namespace {

// Members are destroyed in reverse order, so the window and its items go before the agent they
// read, and the agent goes before the fixture it was built on and the QML engine.
class ChatPaneViewTest : public ::testing::Test
{
protected:
    test::QmlViewHost host;
    test::ConversationFixture fixture;
    std::unique_ptr<test::PaneAgent> agent;
    std::unique_ptr<QQuickWindow> window;

    // Three chats cover the starting points: "talk" holds one user message, "fresh" holds none,
    // and "cut" ends in a reply that was interrupted, which is what makes Try again appear.
    void SetUp() override
    {
        fixture.seed(QStringLiteral("talk"), {test::chatMessage(QStringLiteral("u1"), MessageOrigin::user(),
                                                                QStringLiteral("Hello"), 1)});
        fixture.seed(QStringLiteral("fresh"), {});
        ChatMessage cut = test::chatMessage(QStringLiteral("r1"), MessageOrigin::manager(), QStringLiteral("Half an ans"), 2);
        cut.wasInterrupted = true;
        fixture.seed(QStringLiteral("cut"), {test::chatMessage(QStringLiteral("u1"), MessageOrigin::user(),
                                                               QStringLiteral("Hello"), 1),
                                             cut});
        fixture.start();
    }

    // The keys of properties are names of the window's own properties, which the ChatView binds
    // to. An empty fixedBot string becomes null in that binding, so leaving the key out means a
    // chat without a fixed bot. The Connections element writes edited text back to the window's
    // prompt, closing the loop from field to pane to owner and back.
    void open(const QString &chatID, const QVariantMap &properties = {})
    {
        agent = std::make_unique<test::PaneAgent>(fixture, chatID);
        QQmlComponent component(&host.engine);
        component.setData("import QtQuick\nimport Nemba.ChatUi\n"
                          "Window { id: w; width: 1000; height: 700; visible: true\n"
                          "property QtObject paneAgent\n"
                          "property string fixedBot\n"
                          "property bool isDM\n"
                          "property bool canOpenSidebar\n"
                          "property bool sidebarCollapsed\n"
                          "property string prompt\n"
                          "property Component menu: null\n"
                          "ChatView { id: view; objectName: \"view\"; anchors.fill: parent; agent: w.paneAgent\n"
                          "  title: \"Import runs\"; fixedBot: w.fixedBot.length > 0 ? w.fixedBot : null\n"
                          "  isDM: w.isDM; prompt: w.prompt; hasOpenSidebar: w.canOpenSidebar\n"
                          "  sidebarCollapsed: w.sidebarCollapsed; menuItems: w.menu\n"
                          "  Connections { target: view.pane; function onPromptEdited(text) { w.prompt = text } } } }",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/Pane.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        QVariantMap initial = properties;
        // The agent goes in as an initial property, set before the bindings are first evaluated,
        // so the view does not start with a null agent. The cast to QObject makes the variant hold
        // the type that the QtObject property takes.
        initial.insert(QStringLiteral("paneAgent"), QVariant::fromValue(static_cast<QObject *>(agent.get())));
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(initial)));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        settle();
    }

    // The first pump delivers what is queued and lets bindings react, update() asks for a frame,
    // and the second pump gives that frame a chance to run.
    void settle()
    {
        test::pumpEvents();
        window->update();
        test::pumpEvents();
    }

    QQuickItem *find(const QString &name) { return findIn(window->contentItem(), name); }
    static QQuickItem *findIn(QQuickItem *item, const QString &name) { return test::findItem(item, name); }
    // Shown: visible all the way up.
    bool shows(const QString &name)
    {
        QQuickItem *item = find(name);
        // isVisible() already takes the ancestors into account, but opacity() is the item's own
        // value, so a faded ancestor has to be checked on that ancestor.
        return item && item->isVisible() && item->opacity() > 0;
    }
    QString textOf(const QString &name)
    {
        QQuickItem *item = find(name);
        // The marker keeps a missing item apart from one with an empty text, and lets the
        // comparison fail with a readable message where a null pointer would crash.
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    QObject *view() { return find(QStringLiteral("view")); }
    ChatPaneModel *pane() { return qobject_cast<ChatPaneModel *>(view()->property("pane").value<QObject *>()); }

    void click(const QString &name)
    {
        QQuickItem *item = find(name);
        ASSERT_TRUE(item) << name.toStdString();
        // The click goes to the window at the item's centre in scene coordinates, so it takes the
        // same path as a user's click, and an item lying on top would get it instead.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        settle();
    }
};

TEST_F(ChatPaneViewTest, AnEmptyChatShowsItsStateUntilTheFirstMessage)
{
    open(QStringLiteral("fresh"));
    // view() is seen as a plain QObject here, so the signal is named by its signature string and
    // not by a member pointer.
    QSignalSpy setup(view(), SIGNAL(startSetupRequested()));
    EXPECT_TRUE(shows(QStringLiteral("emptyChat")));
    EXPECT_EQ(textOf(QStringLiteral("emptyChatTitle")), QStringLiteral("Ask me anything"));
    EXPECT_EQ(textOf(QStringLiteral("emptyChatDetail")),
              QStringLiteral("I'll pick the bot that fits\nand bring the answer back here."));
    EXPECT_FALSE(shows(QStringLiteral("empty-chat-setup")));

    // Setting the field alone changes nothing on screen; announce() tells the pane to read the
    // agent again. The same pair of steps recurs in the tests below.
    agent->chatConnection = ChatConnection::needsSetup;
    agent->announce();
    settle();
    ASSERT_TRUE(shows(QStringLiteral("empty-chat-setup")));
    click(QStringLiteral("empty-chat-setup"));
    EXPECT_EQ(setup.size(), 1);
    EXPECT_TRUE(shows(QStringLiteral("emptyChat")));

    fixture.store->addMessage(QStringLiteral("fresh"), QStringLiteral("First"), {});
    settle();
    // The empty state must be gone from the item tree, not just hidden, hence find() and not
    // shows().
    EXPECT_FALSE(find(QStringLiteral("emptyChat")));
}

TEST_F(ChatPaneViewTest, AChatWithOneBotNamesItWordForWord)
{
    struct Case
    {
        bool isDM;
        QString title;
        QString detail;
    };
    for (const Case &c : {Case{true, QStringLiteral("Chat with Bot A"),
                               QStringLiteral("Messages here always go directly to Bot A.")},
                          Case{false, QStringLiteral("New chat with Bot A"),
                               QStringLiteral("Goes directly to Bot A, in a new separate chat.")}}) {
        SCOPED_TRACE(c.isDM);
        open(QStringLiteral("fresh"),
             {{QStringLiteral("fixedBot"), QStringLiteral("bot-a")}, {QStringLiteral("isDM"), c.isDM}});
        // A chat with a fixed bot has an empty state of its own under other object names, and the
        // general one must not exist beside it.
        EXPECT_FALSE(find(QStringLiteral("emptyChat")));
        EXPECT_EQ(textOf(QStringLiteral("emptyFixedChatTitle")), c.title);
        EXPECT_EQ(textOf(QStringLiteral("emptyFixedChatDetail")), c.detail);
        // No badge in the bot's own chat.
        EXPECT_EQ(shows(QStringLiteral("chatBotBadge")), !c.isDM);
    }
}

TEST_F(ChatPaneViewTest, TheTitleBarFollowsTheZoomOnlyUpwardsInHeight)
{
    struct Case
    {
        double scale;
        double height;
        double padding;
    };
    // The height grows with the zoom but has a floor of 52: at 1.5 it is 52 * 1.5 = 78, while at
    // 0.82 it stays 52 and not 42.64. The padding scales both ways from 6, giving 9 and 4.92.
    for (const Case &c : {Case{1.5, 78, 9}, Case{0.82, 52, 4.92}}) {
        SCOPED_TRACE(c.scale);
        // The zoom moves in steps, so the first loop climbs to the target or past it and the
        // second comes back down. The canZoom checks end the loops at the limits, and the
        // assertion after them confirms that the target is one of the steps.
        while (host.theme.scale() < c.scale && host.theme.canZoomIn())
            host.theme.zoomIn();
        while (host.theme.scale() > c.scale && host.theme.canZoomOut())
            host.theme.zoomOut();
        ASSERT_DOUBLE_EQ(host.theme.scale(), c.scale);
        open(QStringLiteral("talk"));
        QQuickItem *bar = find(QStringLiteral("chatTitleBar"));
        ASSERT_TRUE(bar);
        EXPECT_DOUBLE_EQ(bar->height(), c.height);
        EXPECT_DOUBLE_EQ(bar->property("verticalPadding").toDouble(), c.padding);
        EXPECT_EQ(textOf(QStringLiteral("chatTitle")), QStringLiteral("Import runs"));
        EXPECT_EQ(window->title(), QStringLiteral("Import runs"));
        // A title with room to spare shows whole, as made and after a change.
        for (const QString &title : {QString(), QStringLiteral("New chat"), QStringLiteral("Second chat please")}) {
            // The empty entry is the first round: it leaves the title as the window was created
            // with it, so that state is checked before a change.
            if (!title.isEmpty())
                view()->setProperty("title", title);
            // A frame: the layout places its items when the window polishes.
            (void)window->grabWindow();
            EXPECT_FALSE(find(QStringLiteral("chatTitle"))->property("truncated").toBool())
                << textOf(QStringLiteral("chatTitle")).toStdString();
        }
    }
}

TEST_F(ChatPaneViewTest, ALongTitleTakesTheRoomThereIs)
{
    open(QStringLiteral("talk"));
    // Eight repeats of 42 characters make 336, far more than fits a window 1000 wide at the normal
    // scale.
    view()->setProperty("title", QStringLiteral("A chat about the import runs of last week ").repeated(8));
    (void)window->grabWindow();
    QQuickItem *title = find(QStringLiteral("chatTitle"));
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->property("truncated").toBool());
    // Cut only where the bar ends: the space between the title and the status is gone.
    EXPECT_LT(find(QStringLiteral("chatTitleSpacer"))->width(), 1);
    // Being truncated is not enough: a title sharing the room evenly with the spacer would be cut
    // too early, so it must also take more than half of the window.
    EXPECT_GT(title->width(), window->width() / 2);
}

TEST_F(ChatPaneViewTest, StatusReconnectMenuAndSidebarToggleShowOnlyWhenTheyApply)
{
    open(QStringLiteral("talk"));
    // The starting state matters for the rest: with the agent ready and no sidebar to open, the
    // four items are hidden, so their later appearance comes from the changes made here.
    EXPECT_FALSE(shows(QStringLiteral("chatStatus")));
    EXPECT_FALSE(shows(QStringLiteral("chat-agent-reconnect")));
    EXPECT_FALSE(shows(QStringLiteral("chat-options")));
    EXPECT_FALSE(shows(QStringLiteral("show-chats")));

    QSignalSpy reconnect(view(), SIGNAL(reconnectRequested()));
    agent->chatConnection = ChatConnection::notConnected;
    agent->announce();
    settle();
    EXPECT_EQ(textOf(QStringLiteral("chatStatus")), QStringLiteral("Not connected"));
    click(QStringLiteral("chat-agent-reconnect"));
    EXPECT_EQ(reconnect.size(), 1);

    // Connecting has a status but nothing to reconnect.
    agent->chatConnection = ChatConnection::connecting;
    agent->announce();
    settle();
    EXPECT_EQ(textOf(QStringLiteral("chatStatus")), QStringLiteral("Connecting…"));
    EXPECT_FALSE(shows(QStringLiteral("chat-agent-reconnect")));

    // Collapsed with a way to open it: the toggle sits before the title.
    QSignalSpy openSidebar(view(), SIGNAL(openSidebarRequested()));
    window->setProperty("canOpenSidebar", true);
    window->setProperty("sidebarCollapsed", true);
    // The title row has to make room for the toggle, and its position is polled because it may
    // need more than one frame to get there. Clicking earlier could aim at coordinates that are
    // still changing.
    QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("chatTitleRow"))->x() >= 54, test::patienceMs());
    ASSERT_TRUE(shows(QStringLiteral("show-chats")));
    click(QStringLiteral("show-chats"));
    EXPECT_EQ(openSidebar.size(), 1);
}

TEST_F(ChatPaneViewTest, APendingInteractionTakesTheComposersPlace)
{
    open(QStringLiteral("talk"));
    // The pointer is kept for the whole test: the slot is faded out and disabled while a card is
    // up, not destroyed, so the same item must come back at the end.
    QQuickItem *composer = find(QStringLiteral("composerSlot"));
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->opacity(), 1);

    test::askQuestion(fixture, QStringLiteral("talk"), QStringLiteral("ask-1"));
    settle();
    EXPECT_EQ(composer->opacity(), 0);
    EXPECT_FALSE(composer->isEnabled());
    ASSERT_TRUE(shows(QStringLiteral("agent-question-ask-1")));
    EXPECT_EQ(textOf(QStringLiteral("title")), QStringLiteral("Which one?"));
    QQuickItem *slot = find(QStringLiteral("interactionCardSlot"));
    // The slot sits in a column 800 wide, narrower than the 1000 wide window, and keeps 32 of it
    // free, so the card is at most 768 wide.
    EXPECT_LE(slot->width(), 800 - 32);
    EXPECT_EQ(slot->parentItem()->width(), 800);
    // The card is taller than the composer: the transcript's newest message stays above it.
    ASSERT_TRUE(test::waitUntil([this] { return find(QStringLiteral("transcriptList")) != nullptr; }));
    QQuickItem *list = find(QStringLiteral("transcriptList"));
    // The list itself reaches behind the card and reserves that room as its bottom margin. Height
    // less margin is the lowest point where a message rests, and it must not lie below the card's
    // top edge, mapped into the list's coordinates.
    const double shownBottom = list->height() - list->property("bottomMargin").toDouble();
    EXPECT_LE(shownBottom, find(QStringLiteral("agent-question-ask-1"))->mapToItem(list, QPointF(0, 0)).y());
    // Kept for its address only. The object may be gone once the next card replaces it, so it must
    // not be dereferenced later.
    const QObject *firstCard = slot->property("item").value<QObject *>();

    // Another interaction gets a card of its own.
    test::askQuestion(fixture, QStringLiteral("talk"), QStringLiteral("ask-2"));
    settle();
    // The first question is still unanswered here. A new object, and not the old one with new
    // contents, means that nothing chosen in the first card carries over to the second.
    EXPECT_NE(slot->property("item").value<QObject *>(), firstCard);

    test::answerAll(fixture);
    settle();
    EXPECT_EQ(composer->opacity(), 1);
    EXPECT_TRUE(composer->isEnabled());
    EXPECT_FALSE(shows(QStringLiteral("agent-question-ask-2")));
}

TEST_F(ChatPaneViewTest, ReturnInTheComposerSendsThroughThePane)
{
    open(QStringLiteral("talk"));
    // The spy listens to the pane's request and not to a stored message, so the test covers the
    // way from the key press to the pane and no further.
    QSignalSpy sends(pane(), &ChatPaneModel::sendRequested);
    QQuickItem *field = find(QStringLiteral("message-composer"));
    ASSERT_TRUE(field);
    field->forceActiveFocus();
    for (const char key : {'h', 'i'})
        QTest::keyClick(window.get(), key);
    // The text has made the full round: the field reports the edit to the pane, the pane emits
    // promptEdited, and the window stores it in prompt.
    EXPECT_EQ(window->property("prompt").toString(), QStringLiteral("hi"));
    EXPECT_EQ(find(QStringLiteral("composerPrimaryIcon"))->property("name").toString(), QStringLiteral("arrow.up"));
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ShiftModifier);
    // Shift with Return must leave the count at 0, so that the 1 after the next key press can come
    // from plain Return alone.
    EXPECT_EQ(sends.size(), 0);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_EQ(sends.size(), 1);
    // Sending also raises the session's scroll trigger once, which is how the transcript learns to
    // go to its latest message.
    EXPECT_EQ(pane()->session()->scrollToLatestTrigger(), 1);

    // A tap on the transcript takes the keyboard away.
    ASSERT_TRUE(field->hasActiveFocus());
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 200));
    settle();
    EXPECT_FALSE(field->hasActiveFocus());

    // While a reply runs, Return does not send, and the emptied composer offers Stop.
    agent->responding = true;
    agent->announce();
    settle();
    QSignalSpy stops(view(), SIGNAL(stopRequested()));
    field->forceActiveFocus();
    QTest::keyClick(window.get(), Qt::Key_Return);
    // Still 1 from the send above: Return during a reply is dropped, not queued.
    EXPECT_EQ(sends.size(), 1);
    // The prompt is emptied through the window's property, since the ChatView binds to that. With
    // no text and a reply running, the primary button changes from sending to stopping.
    window->setProperty("prompt", QString());
    settle();
    // Symbols, not text glyphs.
    EXPECT_EQ(find(QStringLiteral("composerPrimaryIcon"))->property("name").toString(), QStringLiteral("stop.fill"));
    EXPECT_EQ(find(QStringLiteral("composerAddIcon"))->property("name").toString(), QStringLiteral("plus"));
    click(QStringLiteral("composerPrimaryButton"));
    EXPECT_EQ(stops.size(), 1);
}

TEST_F(ChatPaneViewTest, TheTranscriptTakesClicksThroughThePaneAndRetriesWithTheFixedBot)
{
    open(QStringLiteral("cut"), {{QStringLiteral("fixedBot"), QStringLiteral("bot-a")}});
    QQuickItem *tryAgain = nullptr;
    // The transcript's rows may appear some frames after the window, so each round settles and
    // searches again. The pointer captured by reference holds the item found in the last round.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        tryAgain = find(QStringLiteral("tryAgain"));
        return tryAgain && tryAgain->isVisible();
    }));
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      tryAgain->mapToScene(QPointF(tryAgain->width() / 2, tryAgain->height() / 2)).toPoint());
    ASSERT_EQ(agent->retries.size(), 1);
    EXPECT_EQ(agent->retries[0].first, QStringLiteral("r1"));
    // The fixed bot went in as a plain string property of the window and must come out of the
    // retry as a BackendID, next to the id of the interrupted reply.
    EXPECT_EQ(agent->retries[0].second, BackendID{QStringLiteral("bot-a")});
}

TEST_F(ChatPaneViewTest, TheModelSelectorSeesTheThreadsReportedAcceptedAndPendingConfiguration)
{
    open(QStringLiteral("talk"));
    const auto model = [](const char *id) {
        return BackendModel(QString::fromUtf8(id), QString::fromUtf8(id), QStringLiteral("openai"), std::nullopt, true,
                            std::nullopt, {}, false);
    };
    const auto set = [](const char *id) { return BackendOverrideChange::set(QString::fromUtf8(id)); };
    // Neither the models nor the route are announced here; the first announce() in the loop below
    // delivers them together with the first row.
    agent->botModels = {model("gpt-5"), model("gpt-5-mini")};
    agent->route = ConfigurationBackendRoute::resolved(BackendID{QStringLiteral("bot-a")});
    QQuickItem *composer = find(QStringLiteral("chatComposer"));
    ASSERT_TRUE(composer);
    auto *selector = qobject_cast<ModelSelectorState *>(composer->property("modelSelector").value<QObject *>());
    ASSERT_TRUE(selector);

    // Each row adds a stronger source: pending beats accepted, accepted beats reported or
    // inherited, and with none of them the first listed model shows without a suffix. In the last
    // row gpt-5 is reported, gpt-5-mini accepted and gpt-5 pending, so the text is "Model GPT-5,
    // pending", and the suffix tells it from the reported value.
    const struct
    {
        const char *name;
        BackendConfiguredValue reported;
        std::optional<BackendOverrideChange> accepted;
        std::optional<BackendOverrideChange> pending;
        const char *value;
    } cases[] = {
        {"nothing known: the default", BackendConfiguredValue::unknown(), std::nullopt, std::nullopt, "Model GPT-5"},
        {"reported", BackendConfiguredValue::known(QStringLiteral("gpt-5-mini")), std::nullopt, std::nullopt,
         "Model GPT-5 Mini, confirmed"},
        {"inherited", BackendConfiguredValue::inherited(QStringLiteral("gpt-5-mini")), std::nullopt, std::nullopt,
         "Model GPT-5 Mini, inherited"},
        {"accepted over reported", BackendConfiguredValue::known(QStringLiteral("gpt-5")), set("gpt-5-mini"),
         std::nullopt, "Model GPT-5 Mini, accepted"},
        {"pending over accepted", BackendConfiguredValue::known(QStringLiteral("gpt-5")), set("gpt-5-mini"),
         set("gpt-5"), "Model GPT-5, pending"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        agent->reported.model = c.reported;
        agent->accepted.model = c.accepted;
        agent->pending.model = c.pending;
        agent->announce();
        settle();
        // The three configurations must reach the menu separately and unmerged; which of them wins
        // is decided only in the accessibility text checked last.
        EXPECT_EQ(selector->menu().reportedConfiguration, agent->reported);
        EXPECT_EQ(selector->menu().acceptedConfiguration, agent->accepted);
        EXPECT_EQ(selector->menu().pendingConfiguration, agent->pending);
        EXPECT_EQ(selector->accessibilityValue(), QString::fromUtf8(c.value));
    }

    // Another bot addressed: its thread is not this one, so nothing of it shows.
    agent->route = ConfigurationBackendRoute::unavailable();
    agent->announce();
    settle();
    // The agent still holds the pending and reported values of the last row, so empty ones in the
    // menu prove that the route filters them out.
    EXPECT_EQ(selector->menu().pendingConfiguration, BackendSessionConfigurationChange{});
    EXPECT_EQ(selector->menu().reportedConfiguration, BackendSessionConfiguration::unknown());
}

// With more models than the list shows, the highlight moved by the keyboard
// stays in view; the selector's chevrons are a symbol, not text.
TEST_F(ChatPaneViewTest, TheModelListScrollsToItsHighlight)
{
    open(QStringLiteral("talk"));
    QList<BackendModel> models;
    for (int i = 1; i <= 24; ++i) {
        // Padding to two digits gives model-01 to model-24, so sorting by text keeps the numeric
        // order.
        const QString id = QStringLiteral("model-%1").arg(i, 2, 10, QLatin1Char('0'));
        models.append(BackendModel(id, id, QStringLiteral("openai"), std::nullopt, true, std::nullopt, {}, false));
    }
    agent->botModels = models;
    agent->route = ConfigurationBackendRoute::resolved(BackendID{QStringLiteral("bot-a")});
    agent->announce();
    settle();
    EXPECT_EQ(find(QStringLiteral("modelSelectorChevrons"))->property("name").toString(),
              QStringLiteral("chevron.up.chevron.down"));
    click(QStringLiteral("model-selector"));
    QQuickItem *list = find(QStringLiteral("modelList"));
    ASSERT_TRUE(list);
    auto *selector = qobject_cast<ModelSelectorState *>(
        find(QStringLiteral("chatComposer"))->property("modelSelector").value<QObject *>());
    ASSERT_TRUE(selector);
    const auto highlightShows = [&] {
        // The row is looked up by the highlighted id at every call, because the highlight moves
        // and the list may create and drop rows as it scrolls. A row that does not exist counts as
        // out of view. The half pixel on both sides allows for rounding.
        QQuickItem *row = find(QStringLiteral("modelRow-") + selector->highlightedID());
        if (!row)
            return false;
        const QRectF inList = row->mapRectToItem(list, QRectF(0, 0, row->width(), row->height()));
        return inList.top() >= -0.5 && inList.bottom() <= list->height() + 0.5;
    };
    // Checked after every step and not just at the end, so a highlight that leaves the view for a
    // moment and returns is caught as well.
    for (int step = 0; step < 20; ++step) {
        QTest::keyClick(window.get(), Qt::Key_Down);
        settle();
        EXPECT_TRUE(highlightShows()) << "after " << step + 1 << " steps down: " << selector->highlightedID().toStdString();
    }
    // Proves that the list did scroll. If all rows fitted, the checks above would pass without
    // testing anything.
    EXPECT_GT(list->property("contentY").toDouble(), 0);
    for (int step = 0; step < 20; ++step) {
        QTest::keyClick(window.get(), Qt::Key_Up);
        settle();
        EXPECT_TRUE(highlightShows()) << "after " << step + 1 << " steps up: " << selector->highlightedID().toStdString();
    }
}

TEST_F(ChatPaneViewTest, FilesDroppedOnTheFieldReachThePanesDropZoneAndTextGoesIntoTheField)
{
    // Redirects the QStandardPaths locations to test folders, so nothing stored through them while
    // attaching ends up in the user's own data. It has to come before the pane is opened.
    QStandardPaths::setTestModeEnabled(true);
    open(QStringLiteral("talk"));
    // The drop carries a URL to a real image, as the pane reads the file. The folder removes
    // itself and its contents at the end of the test.
    QTemporaryDir folder;
    QImage image(3, 3, QImage::Format_RGB32);
    image.fill(Qt::green);
    const QString path = folder.filePath(QStringLiteral("dropped.png"));
    ASSERT_TRUE(image.save(path));
    QQuickItem *field = find(QStringLiteral("message-composer"));
    ASSERT_TRUE(field);
    const QPoint onField = field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint();
    // Plays a whole drag, since Qt Quick settles on the receiving item during enter and move and
    // then hands it the drop. The events are sent synchronously and only point to the data, which
    // must therefore outlive the call. The result is whether the drop itself was accepted.
    const auto drop = [&](const QMimeData &data) {
        QDragEnterEvent enter(onField, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        QDragMoveEvent move(onField, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &move);
        QDropEvent dropped(onField, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &dropped);
        settle();
        return dropped.isAccepted();
    };

    // A drag holding URLs and text is no text for the field: its files are attached.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(path)});
    files.setText(path);
    QSignalSpy attached(pane(), &ChatPaneModel::attachmentsEdited);
    EXPECT_TRUE(drop(files));
    ASSERT_TRUE(attached.wait(test::patienceMs()));
    const auto references = attached.constLast().constFirst().value<QList<FileReference>>();
    ASSERT_EQ(references.size(), 1);
    EXPECT_EQ(references.first().name, QStringLiteral("dropped.png"));
    // The path also travelled as text, so an empty prompt shows that the field left this drag to
    // the pane's drop zone.
    EXPECT_EQ(window->property("prompt").toString(), QString());
    EXPECT_TRUE(shows(QStringLiteral("composerAttachmentStrip")));

    QMimeData text;
    text.setText(QStringLiteral("dragged words"));
    EXPECT_TRUE(drop(text));
    EXPECT_EQ(window->property("prompt").toString(), QStringLiteral("dragged words"));

    // While a reply is being produced the pane takes no files.
    agent->responding = true;
    agent->announce();
    settle();
    // The same data that was taken before is refused now, so the difference comes from the running
    // reply. The count staying at 1 shows that no attachment slipped in despite the refusal.
    EXPECT_FALSE(drop(files));
    EXPECT_EQ(attached.size(), 1);
}

} // namespace
} // namespace nemba
