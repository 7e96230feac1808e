#include "ChatPaneModel.h"
#include "ChatShellModel.h"
#include "ChatSidebarModel.h"
#include "SidebarSectionPreferences.h"

#include "ChatCoordinatorTestSupport.h"
#include "DelegationTestSupport.h"
#include "FakeHttpServer.h"
#include "HttpsBotRoutes.h"
#include "QmlViewHost.h"
#include "ShellWindowTestSupport.h"

#include "backend/ResponsesBackendFactory.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

extern quintptr Q_CORE_EXPORT qtHookData[];

namespace nemba {
namespace {

// Counts the QObjects made less those destroyed while it lives, on every
// thread, through Qt's object hooks (those debuggers and profilers use).
class LiveObjects
{
public:
    LiveObjects()
        : m_added(qtHookData[kAdded])
        , m_removed(qtHookData[kRemoved])
    {
        s_count = 0;
        qtHookData[kAdded] = reinterpret_cast<quintptr>(+[](QObject *) { ++s_count; });
        qtHookData[kRemoved] = reinterpret_cast<quintptr>(+[](QObject *) { --s_count; });
    }
    ~LiveObjects()
    {
        qtHookData[kAdded] = m_added;
        qtHookData[kRemoved] = m_removed;
    }
    LiveObjects(const LiveObjects &) = delete;
    LiveObjects &operator=(const LiveObjects &) = delete;

    [[nodiscard]] static qint64 count() { return s_count; }

private:
    // The hooks' slots for an object made and one destroyed.
    static constexpr int kAdded = 3;
    static constexpr int kRemoved = 4;
    static inline std::atomic<qint64> s_count{0};
    quintptr m_added;
    quintptr m_removed;
};

// Collects what QML components complain about while it lives.
class ComponentWarnings
{
public:
    ComponentWarnings() { s_previous = qInstallMessageHandler(&ComponentWarnings::handle); }
    ~ComponentWarnings() { qInstallMessageHandler(s_previous); }
    ComponentWarnings(const ComponentWarnings &) = delete;
    ComponentWarnings &operator=(const ComponentWarnings &) = delete;

    [[nodiscard]] static QStringList lines() { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.startsWith(QLatin1String("QQmlComponent")))
            s_lines.append(message);
        if (s_previous)
            s_previous(type, context, message);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_lines;
};

// The shell over a real coordinator, loaded offscreen and driven with input events.
class ShellViewTest : public test::ChatCoordinatorFixture
{
protected:
    test::QmlViewHost host;
    ManualClock graceClock{Clock::system().now()};
    std::unique_ptr<ChatSidebarModel> sidebar;
    std::unique_ptr<QQuickWindow> window;

    void open()
    {
        start();
        sidebar = std::make_unique<ChatSidebarModel>();
        sidebar->setDefaults(*defaults);
        sidebar->setClock(graceClock);
        QString error;
        window = test::openShellWindow(host.engine, coordinator.get(), sidebar.get(), QSize(1100, 700), error);
        ASSERT_TRUE(window) << error.toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();


    }

    void TearDown() override
    {
        window.reset();
        sidebar.reset();
        ChatCoordinatorFixture::TearDown();
    }

    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            test::pumpEvents();
            sidebar->rebuildNow();
            window->grabWindow();
        }
        test::pumpEvents();
    }

    // Delegates and popups are found through the item tree, not the object tree.
    static void collect(QQuickItem *from, const QString &name, QList<QQuickItem *> &found)
    {
        if (from->objectName() == name)
            found.append(from);
        const QList<QQuickItem *> children = from->childItems();
        for (QQuickItem *child : children)
            collect(child, name, found);
    }

    [[nodiscard]] QList<QQuickItem *> items(const QString &name) const
    {
        QList<QQuickItem *> found;
        collect(window->contentItem(), name, found);
        return found;
    }

    [[nodiscard]] QQuickItem *item(const QString &name) const
    {
        const QList<QQuickItem *> found = items(name);
        return found.isEmpty() ? nullptr : found.first();
    }

    [[nodiscard]] QQuickItem *shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }

    [[nodiscard]] static QPoint centre(QQuickItem *item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    [[nodiscard]] static QPoint nameOf(QQuickItem *row) { return row->mapToScene(QPointF(40, row->height() / 2)).toPoint(); }

    // Moves the emulated event time on, so the next click does not pair with the last one.
    static void separateClicks() { QTest::lastMouseTimestamp += 2 * QTest::mouseDoubleClickInterval; }

    void click(const QString &name, Qt::MouseButton button = Qt::LeftButton)
    {
        QQuickItem *target = shown(name);
        ASSERT_TRUE(target);
        separateClicks();
        QTest::mouseClick(window.get(), button, {}, centre(target));
        settle();
    }

    // The shown entries of the open chat menu, by text.
    [[nodiscard]] QHash<QString, QQuickItem *> menuEntries() const
    {
        QHash<QString, QQuickItem *> entries;
        for (int index = 0; index < 8; ++index) {
            for (QQuickItem *entry : items(QStringLiteral("chatMenuEntry-%1").arg(index))) {
                if (entry->isVisible())
                    entries.insert(entry->property("text").toString(), entry);
            }
        }
        return entries;
    }

    void chooseFromMenu(const QString &text)
    {
        QQuickItem *entry = menuEntries().value(text);
        ASSERT_TRUE(entry) << text.toStdString();
        separateClicks();
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre(entry));
        settle();
    }

    [[nodiscard]] QObject *chatView() const { return item(QStringLiteral("chatView")); }
};

TEST_F(ShellViewTest, RowsAnswerClicksHoverAndDoubleClicks)
{
    seedChat(QStringLiteral("one"), 10, botA);
    seedChat(QStringLiteral("two"), 20, botA);
    open();

    click(QStringLiteral("chat-one"));
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("one"));

    // Hovering any row of a bot's group shows its compose button; Routines hides it.
    QQuickItem *compose = shown(QStringLiteral("bot-bot-a-compose"));
    QTest::mouseMove(window.get(), centre(shown(QStringLiteral("sidebar-routines"))));
    settle();
    EXPECT_EQ(compose->opacity(), 0);
    QTest::mouseMove(window.get(), centre(shown(QStringLiteral("chat-two"))));
    settle();
    EXPECT_EQ(sidebar->hoveredSection(), botA.rawValue);
    EXPECT_EQ(compose->opacity(), 1);
    QTest::mouseMove(window.get(), centre(shown(QStringLiteral("sidebar-routines"))));
    settle();
    EXPECT_TRUE(sidebar->hoveredSection().isEmpty());
    EXPECT_EQ(compose->opacity(), 0);

    separateClicks();
    // On the bot's name: the row's middle may hold its chevron.
    QTest::mouseDClick(window.get(), Qt::LeftButton, {}, nameOf(shown(QStringLiteral("bot-bot-a"))));
    settle();
    EXPECT_TRUE(coordinator->isDMRecipient(botA));
    EXPECT_TRUE(sidebar->preferences()->isCollapsed(botA));
    EXPECT_FALSE(item(QStringLiteral("chat-one")));

    click(QStringLiteral("bot-bot-a-toggle"));
    EXPECT_TRUE(item(QStringLiteral("chat-one")));

    click(QStringLiteral("bot-bot-b"));
    EXPECT_TRUE(coordinator->isDMRecipient(botB));
    click(QStringLiteral("sidebar-routines"));
    EXPECT_TRUE(coordinator->showsRoutines());
}

TEST_F(ShellViewTest, ContextMenusStartTheRenameAndTheDirectChatDeletion)
{
    seedChat(QStringLiteral("one"), 10, botA);
    open();

    const ComponentWarnings warnings;
    click(QStringLiteral("chat-one"), Qt::RightButton);
    EXPECT_EQ(QSet<QString>(menuEntries().keyBegin(), menuEntries().keyEnd()),
              (QSet<QString>{QStringLiteral("Rename"), QStringLiteral("Archive chat"), QStringLiteral("Delete chat")}));
    EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join(u'\n').toStdString();
    EXPECT_NE(coordinator->activeID(), QStringLiteral("one")) << "a right click only opens the menu";
    chooseFromMenu(QStringLiteral("Rename"));
    QQuickItem *field = shown(QStringLiteral("renameTitleField"));
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Title one"));
    field->setProperty("text", QStringLiteral("  Plans  "));
    click(QStringLiteral("renameSave"));
    EXPECT_EQ(stored(QStringLiteral("one"))->title, QStringLiteral("Plans"));
    EXPECT_FALSE(field->isVisible());

    // The bot's menu while writing its first direct message: deletion waits for
    // the confirmation; Escape dismisses it and keeps the draft.
    coordinator->showBot(*Bot::make(botB, *registry));
    coordinator->setDraftText(QStringLiteral("hello"));
    settle();
    click(QStringLiteral("bot-bot-b"), Qt::RightButton);
    chooseFromMenu(QStringLiteral("Delete chat"));
    QQuickItem *message = shown(QStringLiteral("deleteDMMessage"));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->property("text").toString(),
              QStringLiteral("This deletes your chat with Bot B. The bot stays in the sidebar so you can start a new chat later."));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(message->isVisible());
    EXPECT_TRUE(coordinator->isDMRecipient(botB));

    click(QStringLiteral("bot-bot-b"), Qt::RightButton);
    chooseFromMenu(QStringLiteral("Delete chat"));
    click(QStringLiteral("deleteDMConfirm"));
    EXPECT_FALSE(coordinator->isDMRecipient(botB));
    EXPECT_TRUE(coordinator->draftText().isEmpty());
    EXPECT_TRUE(Bot::make(botB, *registry).has_value());
}

TEST_F(ShellViewTest, DraftsHeaderOnlyWithDrafts)
{
    open();
    EXPECT_TRUE(item(QStringLiteral("sidebar-routines")));
    EXPECT_TRUE(item(QStringLiteral("bot-bot-a")));
    EXPECT_FALSE(item(QStringLiteral("sectionHeader")));
    EXPECT_FALSE(item(QStringLiteral("bot-bot-a-toggle"))->isVisible());

    coordinator->startNewChat();
    coordinator->setDraftText(QStringLiteral("An unaddressed thought"));
    advance(std::chrono::seconds(1));
    coordinator->send({});
    settle();
    EXPECT_TRUE(item(QStringLiteral("sectionHeader")));
}

TEST_F(ShellViewTest, PaneFollowsTheCoordinatorAndHandsItsActionsBack)
{
    seedChat(QStringLiteral("one"), 10, botA);
    open();
    QObject *pane = chatView();
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->property("menuItems").value<QObject *>(), nullptr);
    EXPECT_TRUE(pane->property("fixedBot").isNull() || !pane->property("fixedBot").isValid()
                || pane->property("fixedBot").toMap().isEmpty());

    coordinator->showBot(*Bot::make(botA, *registry));
    settle();
    EXPECT_EQ(chatView(), pane) << "the draft chat keeps its pane";
    EXPECT_TRUE(pane->property("isDM").toBool());
    EXPECT_EQ(pane->property("title").toString(), QStringLiteral("Bot A"));
    EXPECT_EQ(pane->property("fixedBot").toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Bot A"));
    EXPECT_NE(pane->property("menuItems").value<QObject *>(), nullptr);

    // The pane's edits and send reach the coordinator without a hop through QML.
    auto *paneModel = qobject_cast<ChatPaneModel *>(pane->property("pane").value<QObject *>());
    ASSERT_TRUE(paneModel);
    EXPECT_NE(paneModel->composer(), nullptr);
    Q_EMIT paneModel->promptEdited(QStringLiteral("Hi there"));
    EXPECT_EQ(coordinator->draftText(), QStringLiteral("Hi there"));
    paneModel->send();
    settle();
    EXPECT_EQ(activeAgent()->sent, QStringList{QStringLiteral("Hi there")});

    // The replaced pane goes once the window has shown the new one, not in the
    // same turn that builds it.
    const QPointer<QObject> replaced(pane);
    QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
    coordinator->openBotChat(QStringLiteral("one"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(qobject_cast<QQuickItem *>(replaced.data())->isVisible());
    EXPECT_NE(chatView(), replaced.data()) << "only the new pane goes by the pane's name";
    ASSERT_TRUE(swapped.wait(5000));
    test::pumpEvents();
    EXPECT_TRUE(test::waitUntil([&] { return replaced.isNull(); })) << "the replaced pane is deleted after the frame";
    settle();
    QObject *next = chatView();
    EXPECT_NE(next, nullptr);
    EXPECT_NE(next, pane) << "a new active chat builds a new pane";
    EXPECT_EQ(next->property("title").toString(), QStringLiteral("Title one"));
    EXPECT_FALSE(next->property("isDM").toBool());
}

// A switch leaves nothing of the pane it replaced: its rows, their models and
// the bindings between them go with it, however often the user switches.
TEST_F(ShellViewTest, SwitchingBackAndForthLeavesNoObjectsBehind)
{
    seedChat(QStringLiteral("one"), 30, botA);
    seedChat(QStringLiteral("two"), 30, botA);
    open();
    const LiveObjects live;
    const auto showChat = [&](const QString &chatID) {
        coordinator->openBotChat(chatID);
        // The replaced pane waits for a frame without it, then goes.
        return test::waitUntil([&] {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const QList<QQuickItem *> lists = items(QStringLiteral("transcriptList"));
            return items(QStringLiteral("chatView")).size() == 1 && lists.size() == 1
                && lists.first()->property("count").toInt() > 0;
        });
    };
    const auto liveAfterRoundTrips = [&](int trips) {
        for (int trip = 0; trip < trips; ++trip) {
            EXPECT_TRUE(showChat(QStringLiteral("two")));
            EXPECT_TRUE(showChat(QStringLiteral("one")));
        }
        host.engine.collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return LiveObjects::count();
    };
    // The first trips load the transcript's types and fill the shared caches.
    // Later ones may still let go of an object made before (a timer, a
    // deferred deletion), but make none that stays: a pane's worth left
    // behind would add up trip after trip.
    const qint64 settled = liveAfterRoundTrips(2);
    std::vector<qint64> added;
    for (int round = 0; round < 3; ++round)
        added.push_back(liveAfterRoundTrips(2) - settled);
    EXPECT_LE(*std::max_element(added.begin(), added.end()), 0) << ::testing::PrintToString(added);
}

// The pane made for a chat switched to reads only that chat: the coordinator
// names the new chat before it hands over its agent, and a pane that took the
// agent it had then would read the previous chat's messages whole first.
TEST_F(ShellViewTest, APaneMadeForAChatReadsOnlyThatChatsAgent)
{
    seedChat(QStringLiteral("one"), 10, botA);
    seedChat(QStringLiteral("two"), 40, botA);
    open();
    coordinator->openBotChat(QStringLiteral("one"));
    settle();
    test::FakeAgent *one = activeAgent();
    ASSERT_TRUE(one);
    ASSERT_EQ(one->chatID(), QStringLiteral("one"));
    const int readsBefore = one->messageReads;

    coordinator->openBotChat(QStringLiteral("two"));
    settle();
    ASSERT_EQ(agentOf(QStringLiteral("one")), one) << "the previous chat keeps its agent";
    EXPECT_EQ(one->messageReads, readsBefore);
    EXPECT_GT(activeAgent()->messageReads, 0);
    EXPECT_EQ(chatView()->property("agent").value<QObject *>(), activeAgent());
}

// With an engine that incubates (the app's window engine does), a chat
// switched to makes its transcript in slices: until it is whole the pane
// shows its placeholder, then the transcript at its newest row; the chat's
// draft is there from the start. The test hands out the slices itself.
TEST_F(ShellViewTest, ASwitchedChatMakesItsTranscriptInSlices)
{
    seedChat(QStringLiteral("one"), 10, botA);
    seedChat(QStringLiteral("two"), 40, botA);
    open();
    QQmlIncubationController slices;
    host.engine.setIncubationController(&slices);
    shown(QStringLiteral("shell"))->setProperty("firstTranscriptInBackground", true);
    const auto inPane = [this](const QString &name) -> QQuickItem * {
        QList<QQuickItem *> found;
        if (auto *pane = qobject_cast<QQuickItem *>(chatView()))
            collect(pane, name, found);
        return found.isEmpty() ? nullptr : found.first();
    };
    const auto showsNewest = [&] {
        QQuickItem *list = inPane(QStringLiteral("transcriptList"));
        return list && list->isVisible() && list->property("count").toInt() > 0 && list->property("atYEnd").toBool();
    };
    const auto sliceUntilShown = [&] {
        return test::waitUntil([&] {
            slices.incubateFor(2);
            settle();
            return showsNewest();
        });
    };
    coordinator->openBotChat(QStringLiteral("two"));
    coordinator->setDraftText(QStringLiteral("Half a thought"));
    ASSERT_TRUE(sliceUntilShown());

    coordinator->openBotChat(QStringLiteral("one"));
    ASSERT_TRUE(sliceUntilShown());
    coordinator->openBotChat(QStringLiteral("two"));
    EXPECT_EQ(chatView()->property("prompt").toString(), QStringLiteral("Half a thought"));
    // Its rows wait for the transcript: the switch builds only the pane.
    auto *paneModel = chatView()->property("pane").value<ChatPaneModel *>();
    ASSERT_TRUE(paneModel);
    EXPECT_EQ(paneModel->transcript()->messageCount(), 0);
    // Its texts rendered, the transcript waits for slices, the placeholder in
    // its place. The pane it replaced waits to go until the window has shown
    // the new one: only the new one is looked at.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        QQuickItem *slot = inPane(QStringLiteral("chatTranscriptSlot"));
        return items(QStringLiteral("chatView")).size() == 1 && slot
            && slot->property("status").toInt() == 2; // Loader.Loading
    }));
    settle();
    EXPECT_FALSE(inPane(QStringLiteral("transcriptList")));
    QQuickItem *placeholder = inPane(QStringLiteral("preparationPlaceholder"));
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isVisible());
    ASSERT_TRUE(sliceUntilShown());
    // It goes once the transcript is whole: what is still made in slices
    // after the newest rows show comes in the next frames' slices.
    EXPECT_TRUE(test::waitUntil([&] {
        slices.incubateFor(2);
        settle();
        return !placeholder->isVisible();
    }));
    host.engine.setIncubationController(nullptr);
}

TEST_F(ShellViewTest, SidebarToggleAndRoutinesKeepThePaneAlive)
{
    open();
    QObject *pane = chatView();
    ASSERT_TRUE(pane);
    EXPECT_FALSE(pane->property("sidebarCollapsed").toBool());

    click(QStringLiteral("sidebarToggle"));
    EXPECT_TRUE(pane->property("sidebarCollapsed").toBool());
    EXPECT_TRUE(pane->property("hasOpenSidebar").toBool());
    EXPECT_FALSE(shown(QStringLiteral("chatSidebar"))->isVisible());
    QMetaObject::invokeMethod(pane, "openSidebarRequested");
    settle();
    EXPECT_FALSE(pane->property("sidebarCollapsed").toBool());
    EXPECT_TRUE(shown(QStringLiteral("chatSidebar"))->isVisible());

    coordinator->setDraftText(QStringLiteral("kept"));
    coordinator->setSurface(ContentSurface::routines);
    settle();
    auto *holder = qobject_cast<QQuickItem *>(pane->parent());
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->opacity(), 0);
    EXPECT_FALSE(holder->isEnabled());
    QQuickItem *routinesSlot = shown(QStringLiteral("routinesSurface"));
    EXPECT_TRUE(routinesSlot->property("active").toBool());
    auto *routines = routinesSlot->property("item").value<QObject *>();
    ASSERT_TRUE(routines) << "the routines pane is made at its address";
    EXPECT_EQ(routines->objectName(), QStringLiteral("routinesSurfaceRoot"));
    EXPECT_EQ(routines->property("coordinator").value<QObject *>(), coordinator.get());
    // The shell's sidebar state follows the pane.
    QQuickItem *shell = routinesSlot->parentItem();
    while (shell && !shell->property("showsRoutines").isValid())
        shell = shell->parentItem();
    ASSERT_TRUE(shell);
    EXPECT_FALSE(routines->property("sidebarCollapsed").toBool());
    shell->setProperty("sidebarCollapsed", true);
    EXPECT_TRUE(routines->property("sidebarCollapsed").toBool());
    shell->setProperty("sidebarCollapsed", false);

    coordinator->setSurface(ContentSurface::chat);
    settle();
    EXPECT_EQ(chatView(), pane);
    EXPECT_EQ(holder->opacity(), 1);
    EXPECT_EQ(pane->property("prompt").toString(), QStringLiteral("kept"));
}

// A bot's name takes the room its row has: a short one whole, a long one cut
// only where its badge meets the row's indicator (the spacer's 6 between).
TEST_F(ShellViewTest, ABotsNameIsCutOnlyWhenItsRowIsFull)
{
    open();
    const QString longName = QStringLiteral("Gateway research agent for the whole lab and every project we run");
    registry->addDirectConfiguration(BackendConfiguration::direct(BackendID(QStringLiteral("bot-l")), BackendKind::responses(),
                                                                  longName, QStringLiteral("ns"), QStringLiteral("s"),
                                                                  QStringLiteral("https://bot.example")),
                                     QStringLiteral("key"));
    settle();
    const auto part = [&](const QString &rowName, const QString &name) -> QQuickItem * {
        QList<QQuickItem *> found;
        if (QQuickItem *row = item(rowName))
            collect(row, name, found);
        return found.isEmpty() ? nullptr : found.first();
    };
    QQuickItem *shortName = part(QStringLiteral("bot-bot-a"), QStringLiteral("botName"));
    ASSERT_TRUE(shortName);
    EXPECT_FALSE(shortName->property("truncated").toBool());

    QQuickItem *name = part(QStringLiteral("bot-bot-l"), QStringLiteral("botName"));
    QQuickItem *badge = part(QStringLiteral("bot-bot-l"), QStringLiteral("botBadge"));
    QQuickItem *indicator = part(QStringLiteral("bot-bot-l"), QStringLiteral("botIndicator"));
    ASSERT_TRUE(name && badge && indicator);
    EXPECT_TRUE(name->property("truncated").toBool());
    const double badgeEnd = badge->mapToScene(QPointF(badge->width(), 0)).x();
    const double indicatorStart = indicator->mapToScene(QPointF(0, 0)).x();
    EXPECT_NEAR(indicatorStart - badgeEnd, 6, 0.5) << "the name leaves no room unused";
}

// A running chat's spinner is a ring of the row's 16 points, not the style's dot.
TEST_F(ShellViewTest, TheRunningSpinnerIsDrawnAtItsFullSize)
{
    seedChat(QStringLiteral("one"), 10, botA);
    open();
    DelegationThread thread = test::threadWith(QStringLiteral("t-one"), QStringLiteral("one"),
                                               {test::turnWith(QStringLiteral("turn"), {}, DelegationTurnStatus::running())});
    thread.backendID = botA;
    center->reinsertThreads({thread});
    settle();
    QQuickItem *spinner = shown(QStringLiteral("chatSpinner"));
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isVisible());
    auto *ring = spinner->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(ring);
    EXPECT_GE(ring->width(), 15.9);
    EXPECT_GE(ring->height(), 15.9);
}

TEST_F(ShellViewTest, StopInANewChatCancelsTheStreamingReplyAtTheBot)
{
    // The bot starts its reply and keeps the stream open until it is cancelled.
    test::FakeHttpServer server(test::FakeHttpServer::Scheme::https);
    test::routeDirectBotWithSession(server, QJsonObject{{"id", "s-1"}, {"agent_id", "agent-remote"}, {"title", "Chat"}});
    server.route("POST", "/v1/responses",
                 test::FakeHttpResponse::eventStream(
                     {{test::sse(R"({"type":"response.created","sequence_number":0,"response":{"id":"resp-1","status":"in_progress","model":"m-1","output":[],"metadata":{}}})")},
                      {test::sse(R"({"type":"response.output_text.delta","sequence_number":1,"item_id":"msg","output_index":0,"content_index":0,"delta":"Once upon"})"),
                       std::chrono::milliseconds(0), [](const std::function<void()> &) {}}}));
    server.route("POST", "/v1/responses/resp-1/cancel", test::FakeHttpResponse::json(200, QJsonObject{{"id", "resp-1"}, {"status", "cancelled"}}));
    factory->make = [&server](const BackendConfiguration &configuration) -> std::shared_ptr<AgentBackend> {
        return ResponsesBackendFactory().makeBackend(configuration, BackendTarget::direct(server.url()), QStringLiteral("key"));
    };
    // The live agents, over the center that `open` makes.
    agentFactory = [this](BackendRegistry &bots, ConversationStore &store, const QString &chatID, bool attach) {
        return liveManagerAgentFactory(*center)(bots, store, chatID, attach);
    };
    seedChat(QStringLiteral("earlier"), 10, botA);
    open();
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m-1")), botA, StatusChangeReason::checkSucceeded);

    // From a stored chat to a new one: the pane is rebuilt for the new chat
    // before the coordinator hands over that chat's agent.
    coordinator->openBotChat(QStringLiteral("earlier"));
    settle();
    coordinator->startNewChat();
    settle();
    coordinator->setDraftText(QStringLiteral("Tell me a story"));
    coordinator->send({});
    // The manager has handed the message over; the bot's turn runs and the composer offers Stop.
    QQuickItem *primary = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        primary = item(QStringLiteral("composerPrimaryButton"));
        return server.requestLines().contains("POST /v1/responses") && primary
            && primary->property("kind").toString() == QStringLiteral("stop");
    }));
    int closed = 0;
    QObject::connect(&server, &test::FakeHttpServer::connectionClosed, &server, [&closed] { ++closed; });

    click(QStringLiteral("composerPrimaryButton"));
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return item(QStringLiteral("composerPrimaryButton"))->property("kind").toString() != QStringLiteral("stop");
    })) << "the turn ended";
    // The bot hears of it: the response is cancelled there and its stream cut.
    ASSERT_TRUE(test::waitUntil([&] { return server.requestLines().contains("POST /v1/responses/resp-1/cancel") || closed > 0; }))
        << server.requestLines().join(' ').toStdString();
}

TEST(ShellRecentRepliesTest, TakesTheLatestFinishedReplyOfTheFirstThreeChats)
{
    const auto message = [](const QString &id, MessageOrigin origin, const QString &text, bool streaming = false) {
        return ChatMessage::make(id, std::move(origin), text, streaming, false, false, QDateTime());
    };
    QList<Chat> chats(5);
    chats[0].messages = {message("a1", MessageOrigin::manager(), "Old"),
                         message("a2", MessageOrigin::manager(), " \n "),
                         message("a3", MessageOrigin::manager(), "Streaming", true),
                         message("a4", MessageOrigin::user(), "Question")};
    chats[1].messages = {message("b1", MessageOrigin::backend("Bot"), "From a bot"),
                         message("b2", MessageOrigin::system(), "System")};
    chats[2].messages = {message("c1", MessageOrigin::manager(), "  Padded\n")};
    chats[3].messages = {message("d1", MessageOrigin::manager(), "Fourth")};
    EXPECT_EQ(chatShell::recentReplies(chats), (QStringList{QStringLiteral("Old"), QStringLiteral("  Padded\n")}));
    EXPECT_TRUE(chatShell::recentReplies({}).isEmpty());
}

// The search kept from one call to the next answers as a search of the whole chat.
TEST(ShellRecentRepliesTest, AKeptSearchAnswersAsAWholeSearch)
{
    const auto message = [](const QString &id, MessageOrigin origin, const QString &text, bool streaming = false) {
        return ChatMessage::make(id, std::move(origin), text, streaming, false, false, QDateTime());
    };
    MessageList messages;
    for (int i = 0; i < 300; ++i)
        messages.append(message(QString::number(i), i % 2 ? MessageOrigin::manager() : MessageOrigin::user(),
                                i == 7 ? QStringLiteral("Early") : (i % 2 ? QString() : QStringLiteral("Ask"))));
    const std::function<void(MessageList &)> changes[] = {
        [](MessageList &) {},
        [&](MessageList &m) { m.append(message("s", MessageOrigin::manager(), "Half", true)); },
        [](MessageList &m) { m.last().isStreaming = false; },
        [&](MessageList &m) { m.append(message("u", MessageOrigin::user(), "Next")); },
        [](MessageList &m) { m.last().content = QStringLiteral("Edited"); },
        [](MessageList &m) { m.removeLast(); m.last().content = QStringLiteral(" "); },
        [](MessageList &m) { m[7].content = QString(); },
        [](MessageList &m) { m[21].content = QStringLiteral("Middle"); },
        [](MessageList &m) { m.removeLast(); },
        [](MessageList &m) { m = MessageList(); },
    };
    Chat chat;
    chat.id = QStringLiteral("chat");
    chatShell::ReplySearches kept;
    int step = 0;
    for (const auto &change : changes) {
        change(messages);
        chat.messages = messages;
        EXPECT_EQ(chatShell::recentReplies({chat}, &kept), chatShell::recentReplies({chat})) << "step " << step;
        ++step;
    }
}

} // namespace
} // namespace nemba
