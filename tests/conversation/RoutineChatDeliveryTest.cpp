/*
 * Drives RoutineChatDelivery against the fixture's conversation store and registry and a window
 * state that the tests set by hand. A test asks for a bot's DM id, hands a result message to
 * deliver with some chat id, then looks at the stored chat, the written file and the reservations
 * still pending. What the window shows decides both where a result lands and whether the chat ends
 * up unread. The delivery works on the started store, so chats are seeded first, then begin()
 * runs, then results are delivered.
 */
#include "ChatWindowState.h"
#include "ConversationTestSupport.h"
#include "DeletedOriginStore.h"
#include "RoutineChatDelivery.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace nemba;
using namespace nemba::test;

namespace {

const BackendID kBotA{QStringLiteral("bot-a")};
const BackendID kBotB{QStringLiteral("bot-b")};

// The tests change these plain fields between calls, and the delivery sees the change at its next
// call because it works on this same object. It also writes back through setRecipient, so a test
// can read `addressedTo` to see what the delivery did to the window.
class FakeWindow final : public ChatWindowState
{
public:
    QString active = QStringLiteral("draft");
    std::optional<ChatRecipient> addressedTo;
    ContentSurface shown = ContentSurface::chat;
    bool sceneActive = true;

    QString activeID() const override { return active; }
    std::optional<ChatRecipient> recipient() const override { return addressedTo; }
    void setRecipient(const std::optional<ChatRecipient> &recipient) override { addressedTo = recipient; }
    ContentSurface surface() const override { return shown; }
    bool isSceneActive() const override { return sceneActive; }
};

// Everything but the session is fixed, so two calls with the same session give equal messages:
// "s1" always yields the id "scheduled-run-s1". The tests use this both to compare stored messages
// and to deliver a duplicate.
ChatMessage result(const QString &session)
{
    return chatMessage(QStringLiteral("scheduled-run-") + session, MessageOrigin::backend(QStringLiteral("Bot A")),
                       QStringLiteral("Routine result"), 500);
}

class RoutineChatDeliveryTest : public ::testing::Test, public ConversationFixture
{
protected:
    // Must stay above `deletedOrigins`, which is initialised from it; members are built in the
    // order of their declaration.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    DeletedOriginStore deletedOrigins{*defaults};
    FakeWindow window;
    // Last member, so it is destroyed before the window and the deleted origins it was given. The
    // store and registry belong to the base class and outlive it too.
    std::unique_ptr<RoutineChatDelivery> delivery;

    // Called by each test rather than from SetUp, so that chats and threads can be put in place
    // first. start() has to come before the delivery is built, because the store and registry
    // pointers are dereferenced here.
    void begin()
    {
        start();
        delivery = std::make_unique<RoutineChatDelivery>(*store, deletedOrigins, *registry, window);
    }
    [[nodiscard]] std::optional<Chat> stored(const QString &id) const { return store->chat(id); }
};

} // namespace

TEST_F(RoutineChatDeliveryTest, AResultForABotWithoutADMCreatesTheDM)
{
    begin();
    const QString reserved = *delivery->dmChatID(kBotA);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(reserved)
                    .hasMatch());
    // Asking again gives the same id, so a reservation is stable, yet it creates no chat by
    // itself.
    EXPECT_EQ(*delivery->dmChatID(kBotA), reserved);
    EXPECT_FALSE(stored(reserved));

    EXPECT_TRUE(delivery->deliver(result(QStringLiteral("s1")), reserved));
    const std::optional<Chat> dm = onDisk(reserved);
    ASSERT_TRUE(dm);
    EXPECT_TRUE(dm->isDM);
    EXPECT_EQ(dm->backendID, kBotA);
    EXPECT_TRUE(dm->isUnread);
    EXPECT_EQ(dm->messages, MessageList{result(QStringLiteral("s1"))});
    // The reservation is dropped once the DM exists.
    EXPECT_TRUE(delivery->pendingDeliveryDMs().isEmpty());

    // The same message again adds nothing.
    EXPECT_FALSE(delivery->deliver(result(QStringLiteral("s1")), reserved));
    EXPECT_EQ(stored(reserved)->messages.size(), 1);
    // With no reservation left, the id now has to come from the stored DM.
    EXPECT_EQ(*delivery->dmChatID(kBotA), reserved);
    EXPECT_EQ(*delivery->chatTitle(reserved), QStringLiteral("Bot A"));
}

TEST_F(RoutineChatDeliveryTest, AnOpenDMDraftReceivesTheResultAndStaysRead)
{
    begin();
    // The window shows "draft" addressed to the bot as a DM, so that id is reserved instead of a
    // fresh UUID.
    window.addressedTo = ChatRecipient{kBotA, true};
    EXPECT_EQ(*delivery->dmChatID(kBotA), QStringLiteral("draft"));
    EXPECT_EQ(delivery->pendingDeliveryDMs().value(kBotA), QStringLiteral("draft"));

    EXPECT_TRUE(delivery->deliver(result(QStringLiteral("s1")), QStringLiteral("draft")));
    const std::optional<Chat> draft = onDisk(QStringLiteral("draft"));
    ASSERT_TRUE(draft);
    EXPECT_TRUE(draft->isDM);
    EXPECT_EQ(draft->backendID, kBotA);
    // The fake window's defaults are the chat surface in an active scene, and "draft" is its
    // active chat, so the result counts as seen.
    EXPECT_FALSE(draft->isUnread);
}

TEST_F(RoutineChatDeliveryTest, AReservedActiveDraftBecomesTheBotsDM)
{
    begin();
    // The window has no recipient yet, so this is a new id and not "draft".
    const QString reserved = *delivery->dmChatID(kBotA);
    // The user opens the reserved chat before any result arrives.
    window.active = reserved;
    EXPECT_TRUE(delivery->deliver(result(QStringLiteral("s1")), reserved));
    // The delivery has addressed the window itself, since the draft on screen is now the bot's DM.
    EXPECT_EQ(window.addressedTo, (ChatRecipient{kBotA, true}));
    EXPECT_TRUE(stored(reserved)->isDM);
    EXPECT_FALSE(stored(reserved)->isUnread);
}

TEST_F(RoutineChatDeliveryTest, DeliveriesToAReservedIDFollowTheDMWhereItIsNow)
{
    begin();
    const QString reserved = *delivery->dmChatID(kBotA);

    // The user has meanwhile opened a DM draft with the bot.
    window.addressedTo = ChatRecipient{kBotA, true};
    // The reserved id is only a way to name the bot's DM: the message goes to "draft", and no
    // second DM appears under the reserved id.
    EXPECT_TRUE(delivery->deliver(result(QStringLiteral("s1")), reserved));
    EXPECT_EQ(stored(QStringLiteral("draft"))->messages.size(), 1);
    EXPECT_FALSE(stored(reserved));
    // The reservation outlives this delivery, so the next result can still be sent to the same id.
    EXPECT_EQ(delivery->pendingDeliveryDMs().value(kBotA), reserved);

    // The DM was stored by other means: results go there.
    window.addressedTo.reset();
    // With no recipient and another chat active, only the stored DM can lead the delivery to
    // "draft".
    window.active = QStringLiteral("elsewhere");
    EXPECT_TRUE(delivery->deliver(result(QStringLiteral("s2")), reserved));
    EXPECT_EQ(stored(QStringLiteral("draft"))->messages.size(), 2);
    EXPECT_TRUE(stored(QStringLiteral("draft"))->isUnread);
    EXPECT_FALSE(stored(reserved));
    EXPECT_EQ(*delivery->dmChatID(kBotA), QStringLiteral("draft"));
    EXPECT_TRUE(delivery->pendingDeliveryDMs().isEmpty());
}

TEST_F(RoutineChatDeliveryTest, NothingIsCreatedForAnUnknownOrUnloadedChat)
{
    begin();
    // This id is neither stored, reserved nor active, so there is no bot to make a DM for.
    EXPECT_FALSE(delivery->deliver(result(QStringLiteral("s1")), QStringLiteral("unknown")));
    EXPECT_FALSE(stored(QStringLiteral("unknown")));

    // A chat known only through its threads: its file did not load.
    feed.publish({threadWith(QStringLiteral("th"), QStringLiteral("unloaded"), {})});
    // Being active with a recipient would otherwise look like a draft that may be created. The
    // thread shows that the chat already exists, so it must not be replaced by a new one.
    window.active = QStringLiteral("unloaded");
    window.addressedTo = ChatRecipient{kBotA, false};
    EXPECT_FALSE(delivery->deliver(result(QStringLiteral("s1")), QStringLiteral("unloaded")));
    EXPECT_FALSE(stored(QStringLiteral("unloaded")));
    EXPECT_FALSE(onDisk(QStringLiteral("unloaded")));
}

TEST_F(RoutineChatDeliveryTest, ResultsMarkEveryChatUnreadThatIsNotOnScreen)
{
    // The first row is the chat on screen; each later row changes one condition of it, and that
    // alone must make the chat unread.
    struct Case
    {
        const char *name;
        bool active;
        ContentSurface surface;
        bool sceneActive;
        bool unread;
    };
    const QList<Case> cases{
        {"on screen", true, ContentSurface::chat, true, false},
        {"routines shown", true, ContentSurface::routines, true, true},
        {"no active scene", true, ContentSurface::chat, false, true},
        {"another chat", false, ContentSurface::chat, true, true},
    };
    for (const Case &c : cases) {
        // A fresh fixture for each row: every row delivers the same message id, which a shared
        // store would refuse as a duplicate from the second row on.
        ConversationFixture fixture;
        fixture.seed(QStringLiteral("c"), {chatMessage(QStringLiteral("u"), MessageOrigin::user(), QStringLiteral("hi"))});
        fixture.start();
        FakeWindow shownWindow;
        shownWindow.active = c.active ? QStringLiteral("c") : QStringLiteral("other");
        shownWindow.shown = c.surface;
        shownWindow.sceneActive = c.sceneActive;
        RoutineChatDelivery target(*fixture.store, deletedOrigins, *fixture.registry, shownWindow);
        // Showing the chat and marking it unread are exact opposites.
        EXPECT_EQ(target.isShowingChat(QStringLiteral("c")), !c.unread) << c.name;
        EXPECT_TRUE(target.deliver(result(QStringLiteral("s")), QStringLiteral("c"))) << c.name;
        EXPECT_EQ(fixture.onDisk(QStringLiteral("c"))->isUnread, c.unread) << c.name;
        EXPECT_FALSE(fixture.onDisk(QStringLiteral("c"))->isDM) << c.name;
    }
}

TEST_F(RoutineChatDeliveryTest, MapsSessionsAndDeletedOriginsToChats)
{
    seed(QStringLiteral("c"), {chatMessage(QStringLiteral("u"), MessageOrigin::user(), QStringLiteral("hi"))});
    DelegationThread thread = threadWith(QStringLiteral("th"), QStringLiteral("c"),
                                         {turnWith(QStringLiteral("t1"), {DelegationTurnItem::answer(textItem("a", "Reply"))})});
    // Ties the session to chat "c" through the thread, which is how the session lookup below finds
    // it.
    thread.sessionID = QStringLiteral("s1");
    feed.publish({thread});
    seed(QStringLiteral("dm"), {chatMessage(QStringLiteral("v"), MessageOrigin::user(), QStringLiteral("hi"))}, kBotB, true);
    begin();

    EXPECT_EQ(delivery->chatIDForSession(QStringLiteral("s1"), kBotA), QStringLiteral("c"));
    // The session id alone is not enough; the bot has to match as well.
    EXPECT_FALSE(delivery->chatIDForSession(QStringLiteral("s1"), kBotB));
    EXPECT_FALSE(delivery->deletedOriginChatID(QStringLiteral("gone"), kBotB));
    deletedOrigins.record({QStringLiteral("gone")}, kBotB);
    // Once the origin is recorded as deleted for this bot, its results are sent to the bot's DM.
    EXPECT_EQ(delivery->deletedOriginChatID(QStringLiteral("gone"), kBotB), QStringLiteral("dm"));

    // A DM of a bot that is no longer set up falls back to its stored title.
    EXPECT_EQ(delivery->chatTitle(QStringLiteral("dm")), QStringLiteral("Title dm"));
    EXPECT_EQ(delivery->chatTitle(QStringLiteral("c")), QStringLiteral("Title c"));
    EXPECT_FALSE(delivery->chatTitle(QStringLiteral("missing")));
    // A title of white space only counts as no title, just like a missing chat.
    chats->renameChat(QStringLiteral("c"), QStringLiteral(" \n"));
    EXPECT_FALSE(delivery->chatTitle(QStringLiteral("c")));

    // Reply placeholders projected from the thread count as held messages.
    store->addMessage(QStringLiteral("c"), QStringLiteral("again"), {});
    const QString placeholder = store->messages(QStringLiteral("c")).constLast().id;
    store->awaitDelegatedReply(QStringLiteral("c"), placeholder, QStringLiteral("th"), QStringLiteral("t1"));
    EXPECT_TRUE(delivery->messageIDs(QStringLiteral("c")).contains(placeholder));
    // The seeded "u", the user message "again" and its placeholder make three.
    EXPECT_EQ(delivery->messageIDs(QStringLiteral("c")).size(), 3);
    EXPECT_TRUE(delivery->messageIDs(QStringLiteral("missing")).isEmpty());
}
