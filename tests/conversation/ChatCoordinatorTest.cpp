/*
 * Covers the coordinator's life in a window: starting, opening and leaving chats, going to the
 * background and back, and reporting storage trouble. Its agents are the thread through the tests:
 * the active chat and the most recent ones keep theirs, the active one is attached, and the others
 * are detached first and destroyed later. The storage tests put damaged, oversized or unwritable
 * files in place, start or save, and then compare files and notices. Chat and thread writes finish
 * outside the call that causes them, so the tests wait for the stores and then pump events before
 * reading notices. Sweeps are checked both by what they were told to keep and by what is left on
 * disk.
 */
#include "ChatCoordinatorTestSupport.h"
#include "DelegationSeedSupport.h"

#include "Bot.h"
#include "RoutineChatDelivery.h"
#include "SmallDisk.h"
#include "services/SaveFailures.h"

#include <QRegularExpression>

using namespace nemba;
using namespace nemba::test;

namespace {

class ChatCoordinatorTest : public ChatCoordinatorFixture
{
protected:
    // The id has to be in the registry, because the result of make() is dereferenced without a
    // check.
    [[nodiscard]] Bot bot(const BackendID &id) const { return *Bot::make(id, *registry); }

    // Five chats, "c1" the newest.
    void seedFive()
    {
        // Times run from 99 for c1 down to 95 for c5, so the numbering is also the newest-first
        // order.
        for (int i = 1; i <= 5; ++i)
            seedChat(QStringLiteral("c%1").arg(i), 100 - i);
    }

    // A file that cannot be opened gives the same empty result as an empty file, so comparing two
    // reads cannot tell those apart.
    [[nodiscard]] static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(ChatCoordinatorTest, StartsOnAFreshNewChatWithoutStoredChats)
{
    start();
    // The id is a UUID in upper case and without braces.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(coordinator->activeID())
                    .hasMatch());
    EXPECT_TRUE(coordinator->isOnDraft());
    // On a fresh start the active agent is the prepared new chat itself, which is why no chat
    // agents are listed.
    EXPECT_EQ(coordinator->preparedDraft(), &coordinator->agent());
    EXPECT_TRUE(activeAgent()->isAttached);
    EXPECT_TRUE(coordinator->recentIDs().isEmpty());
    EXPECT_TRUE(coordinator->chatAgents().isEmpty());
    EXPECT_EQ(coordinator->draftText(), QString());
    EXPECT_FALSE(coordinator->recipient());
    EXPECT_EQ(coordinator->surface(), ContentSurface::chat);
    EXPECT_TRUE(coordinator->isSceneActive());

    // The routine service delivers through the coordinator's window state.
    ASSERT_EQ(routines.attached.size(), 1);
    EXPECT_EQ(routines.attached.constFirst().lock(), coordinator->routineDelivery());
    // Nothing failed to load, so unused media goes at once.
    EXPECT_EQ(sweeps.size(), 1);
}

TEST_F(ChatCoordinatorTest, KeepsAgentsForTheActiveAndTheTwoMostRecentChatsOnly)
{
    seedFive();
    start();
    // The two newest chats get agents before anyone opens them. They are unattached, as the window
    // shows the new chat, and each was prewarmed once without text.
    EXPECT_EQ(coordinator->recentIDs(), (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));
    for (const QString &id : {QStringLiteral("c1"), QStringLiteral("c2")}) {
        ASSERT_TRUE(agentOf(id)) << id.toStdString();
        EXPECT_FALSE(agentOf(id)->isAttached);
        EXPECT_EQ(agentOf(id)->prewarms, QStringList{QString()});
    }
    // Watches the agents without owning them, so the test can tell a detached agent from a
    // destroyed one.
    QPointer<FakeAgent> first = agentOf(QStringLiteral("c1"));
    QPointer<FakeAgent> second = agentOf(QStringLiteral("c2"));

    coordinator->openBotChat(QStringLiteral("c3"));
    coordinator->openBotChat(QStringLiteral("c4"));

    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c4"));
    EXPECT_EQ(coordinator->recentIDs(), (QStringList{QStringLiteral("c4"), QStringLiteral("c3")}));
    // agentIDs() does not follow recency: c3 comes first here although c4 is the newer one in
    // recentIDs().
    EXPECT_EQ(agentIDs(), (QStringList{QStringLiteral("c3"), QStringLiteral("c4")}));
    EXPECT_TRUE(activeAgent()->isAttached);
    EXPECT_FALSE(agentOf(QStringLiteral("c3"))->isAttached);
    // Pushed out of the recent list: detached at once, taken apart once the
    // new chat has had time to show.
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isDetached);
    EXPECT_TRUE(second->isDetached);
    // Running the events already queued must not destroy the agents; they go once
    // agentReleaseDelay has passed.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(first && second);
    advance(ChatCoordinator::agentReleaseDelay);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    // Each opened chat is noted once, in the order of opening. The chats prepared at start-up are
    // not noted.
    EXPECT_EQ(routines.noted, (QStringList{QStringLiteral("c3"), QStringLiteral("c4")}));
    // The new chat the window opened on stays prepared.
    ASSERT_TRUE(coordinator->preparedDraft());
    EXPECT_FALSE(coordinator->chatAgents().contains(coordinator->preparedDraft()->chatID()));
}

TEST_F(ChatCoordinatorTest, OpeningTakesTheChatsDraftAndRecipientAndMarksItRead)
{
    // The arguments after the message make it a DM with bot B that is not archived and has an
    // unsent draft.
    seed(QStringLiteral("c1"), {chatMessage(QStringLiteral("m"), MessageOrigin::user(), QStringLiteral("Hi"), 50)}, botB,
         true, std::nullopt, QStringLiteral("half typed"));
    start();
    chats->setUnread(QStringLiteral("c1"), true);

    coordinator->openBotChat(QStringLiteral("c1"));
    EXPECT_EQ(coordinator->draftText(), QStringLiteral("half typed"));
    EXPECT_EQ(coordinator->recipient(), (ChatRecipient{botB, true}));
    EXPECT_FALSE(stored(QStringLiteral("c1"))->isUnread);
    // A DM shows the name of its bot.
    EXPECT_EQ(coordinator->activeTitle(), QStringLiteral("Bot B"));

    // Opening the active chat again only marks it read.
    chats->setUnread(QStringLiteral("c1"), true);
    // Counts the agents made so far; opening the active chat again must not make another.
    const int madeBefore = int(made.size());
    // Leaves the chat surface, so the test shows that reopening brings the window back to it even
    // though the chat does not change.
    coordinator->setSurface(ContentSurface::routines);
    coordinator->openBotChat(QStringLiteral("c1"));
    EXPECT_FALSE(stored(QStringLiteral("c1"))->isUnread);
    EXPECT_EQ(coordinator->surface(), ContentSurface::chat);
    EXPECT_EQ(made.size(), madeBefore);
    EXPECT_EQ(routines.noted, QStringList{QStringLiteral("c1")});
}

TEST_F(ChatCoordinatorTest, ArchivedChatsOpenOnlyWhenAllowed)
{
    seedChat(QStringLiteral("live"), 60);
    // A DM archived a day ago, so it is stored but not in the open list.
    seedChat(QStringLiteral("dm"), 50, botA, true, wallClock.addDays(-1));
    start();
    const QString draftID = coordinator->activeID();

    // Archived chats are refused by default. The next call allows them, but an unknown id is still
    // refused.
    coordinator->openBotChat(QStringLiteral("dm"));
    EXPECT_EQ(coordinator->activeID(), draftID);
    coordinator->openBotChat(QStringLiteral("unknown"), true);
    EXPECT_EQ(coordinator->activeID(), draftID);

    // Showing the bot opens its archived DM, which stays archived and out of the recent list.
    coordinator->showBot(bot(botA));
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("dm"));
    EXPECT_TRUE(stored(QStringLiteral("dm"))->isArchived());
    EXPECT_FALSE(coordinator->recentIDs().contains(QStringLiteral("dm")));
    EXPECT_EQ(coordinator->composerFocusRequest(), 1);

    // Leaving an archived chat retires its agent.
    QPointer<FakeAgent> dmAgent = activeAgent();
    // An archived chat is not in the recent list, so nothing keeps its agent once another chat is
    // active.
    coordinator->openBotChat(QStringLiteral("live"));
    EXPECT_FALSE(coordinator->chatAgents().contains(QStringLiteral("dm")));
    EXPECT_TRUE(!dmAgent || dmAgent->isDetached);
}

TEST_F(ChatCoordinatorTest, ShowingABotWithoutADMStartsAnAddressedNewChat)
{
    start();
    coordinator->showBot(bot(botB));
    EXPECT_TRUE(coordinator->isOnDraft());
    // True marks the address as a DM. startChatWith() further down addresses the same empty new
    // chat with false, so it becomes an ordinary chat with the bot.
    EXPECT_EQ(coordinator->recipient(), (ChatRecipient{botB, true}));
    EXPECT_TRUE(coordinator->recipientIsDM());
    EXPECT_TRUE(coordinator->isDMRecipient(botB));
    EXPECT_FALSE(coordinator->isDMRecipient(botA));

    // Showing it again stays put and only asks for the focus.
    const QString id = coordinator->activeID();
    coordinator->showBot(bot(botB));
    EXPECT_EQ(coordinator->activeID(), id);
    // The counter grows by one for each request, even when nothing else changes, so the window can
    // notice a repeated one.
    EXPECT_EQ(coordinator->composerFocusRequest(), 2);

    coordinator->startChatWith(bot(botA));
    EXPECT_EQ(coordinator->recipient(), (ChatRecipient{botA, false}));
    EXPECT_FALSE(coordinator->recipientIsDM());
    EXPECT_EQ(coordinator->activeID(), id);
    EXPECT_EQ(coordinator->composerFocusRequest(), 3);
}

TEST_F(ChatCoordinatorTest, NewChatOnAnEmptyNewChatOnlyClearsTheRecipient)
{
    start();
    const QString id = coordinator->activeID();
    coordinator->setRecipient(ChatRecipient{botA, false});
    // Moves to another surface first, so that returning to the chat is visible as an effect of
    // startNewChat().
    coordinator->setSurface(ContentSurface::routines);

    coordinator->startNewChat();
    EXPECT_EQ(coordinator->activeID(), id);
    EXPECT_FALSE(coordinator->recipient());
    EXPECT_EQ(coordinator->surface(), ContentSurface::chat);
}

TEST_F(ChatCoordinatorTest, NewChatKeepsATypedDraftAsAStoredChat)
{
    start();
    const QString typedID = coordinator->activeID();
    QPointer<FakeAgent> typedAgent = activeAgent();
    // The clock is not moved after this, so the delayed write is still pending when the new chat
    // is started.
    coordinator->setDraftText(QStringLiteral("Plan the trip"));
    EXPECT_EQ(coordinator->activeTitle(), QStringLiteral("Plan the trip"));

    // Before the debounced write: leaving writes the draft at once.
    coordinator->startNewChat();
    ASSERT_TRUE(stored(typedID));
    EXPECT_EQ(stored(typedID)->draft, QStringLiteral("Plan the trip"));
    EXPECT_NE(coordinator->activeID(), typedID);
    EXPECT_TRUE(coordinator->isOnDraft());
    EXPECT_EQ(coordinator->draftText(), QString());
    EXPECT_EQ(coordinator->activeTitle(), Chat::defaultTitle);

    // The typed chat became an ordinary chat with its agent; a fresh one waits.
    EXPECT_EQ(agentOf(typedID), typedAgent.data());
    EXPECT_EQ(coordinator->recentIDs(), QStringList{typedID});
    EXPECT_EQ(coordinator->preparedDraft(), &coordinator->agent());
    EXPECT_TRUE(activeAgent()->isAttached);

    // The late debounced edit changes nothing.
    advance(ChatCoordinator::draftWriteDelay);
    EXPECT_EQ(stored(typedID)->draft, QStringLiteral("Plan the trip"));
}

TEST_F(ChatCoordinatorTest, AFinishedReplyMarksTheChatUnreadUnlessItIsOnScreen)
{
    // A reply counts as seen when its chat is active, the chat surface shows and a scene is
    // active. The first three cases each break one of these, the last breaks none.
    struct Case
    {
        const char *name;
        QString finishedIn;
        ContentSurface surface;
        bool backgrounded;
        bool unread;
    };
    const QList<Case> cases{
        {"another chat", QStringLiteral("c2"), ContentSurface::chat, false, true},
        {"the active chat behind the routines", QStringLiteral("c1"), ContentSurface::routines, false, true},
        {"the active chat with no active scene", QStringLiteral("c1"), ContentSurface::chat, true, true},
        {"the active, visible chat", QStringLiteral("c1"), ContentSurface::chat, false, false},
    };
    seedChat(QStringLiteral("c1"), 60);
    seedChat(QStringLiteral("c2"), 50);
    start();
    coordinator->openBotChat(QStringLiteral("c1"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier rounds leave c1 unread, so without this reset the last case would fail on an old
        // mark.
        chats->setUnread(c.finishedIn, false);
        coordinator->setSurface(c.surface);
        if (c.backgrounded)
            coordinator->enterBackground();
        // Only the chat id decides here; the thread needs no turns or session for its completion
        // to be published.
        DelegationThread thread;
        thread.id = QStringLiteral("t");
        thread.chatID = c.finishedIn;
        center->publishCompletion(thread);
        EXPECT_EQ(stored(c.finishedIn)->isUnread, c.unread);
        // Undoes the background for the next round. The call returns true because no other scene
        // is active.
        if (c.backgrounded) {
            EXPECT_TRUE(coordinator->sceneBecameActive(QUuid::createUuid()));
        }
    }
}

// The recipient is set when a chat is opened; a session that gives the open
// chat its bot changes it only when the chat is opened again.
TEST_F(ChatCoordinatorTest, AChatTakesItsBotAsRecipientWhenOpened)
{
    seedChat(QStringLiteral("c1"), 60);
    seedChat(QStringLiteral("c2"), 50);
    start();
    coordinator->openBotChat(QStringLiteral("c1"));
    ASSERT_FALSE(coordinator->recipient());
    // A thread with both a bot and a session, which is how the chat gets its bot without being
    // opened again.
    DelegationThread thread = threadWith(QStringLiteral("c1-t"), QStringLiteral("c1"), {turnWith(QStringLiteral("turn"))});
    thread.backendID = botA;
    thread.sessionID = QStringLiteral("c1-s");
    center->reinsertThreads({thread});
    pumpEvents();
    EXPECT_EQ(stored(QStringLiteral("c1"))->backendID, botA);
    EXPECT_FALSE(coordinator->recipient());

    // Going through c2 is needed, because opening the chat that is already active does not take
    // the recipient again.
    coordinator->openBotChat(QStringLiteral("c2"));
    coordinator->openBotChat(QStringLiteral("c1"));
    EXPECT_EQ(coordinator->recipient(), (ChatRecipient{botA, false}));
}

TEST_F(ChatCoordinatorTest, TheBackgroundKeepsOnlyTheActiveAndRespondingAgents)
{
    seedFive();
    start();
    coordinator->openBotChat(QStringLiteral("c3"));
    coordinator->setDraftText(QStringLiteral("Go"));
    // Starts a reply in c3 that stays open until endTurn(), so c3 is responding when c4 becomes
    // active.
    coordinator->send({});
    QPointer<FakeAgent> responding = activeAgent();
    coordinator->openBotChat(QStringLiteral("c4"));
    EXPECT_EQ(agentIDs(), (QStringList{QStringLiteral("c3"), QStringLiteral("c4")}));

    // c4 stays because it is active and c3 because it is still replying. The chats seeded around
    // them have no agent to lose.
    coordinator->enterBackground();
    EXPECT_FALSE(coordinator->isSceneActive());
    EXPECT_TRUE(center->isInBackground());
    EXPECT_EQ(agentIDs(), (QStringList{QStringLiteral("c3"), QStringLiteral("c4")}));
    EXPECT_FALSE(responding->isDetached);

    responding->endTurn();
    pumpEvents();
    QPointer<FakeAgent> idle = responding;
    // Called again while already in the background: with the reply over, nothing keeps c3's agent
    // any longer.
    coordinator->enterBackground();
    EXPECT_EQ(agentIDs(), QStringList{QStringLiteral("c4")});
    EXPECT_EQ(coordinator->recentIDs(), QStringList{QStringLiteral("c4")});
    EXPECT_TRUE(!idle || idle->isDetached);

    // The first active scene brings the center back and prepares recent chats again.
    const QUuid scene = QUuid::createUuid();
    EXPECT_TRUE(coordinator->sceneBecameActive(scene));
    // Only the change from no active scene to one reports true; a second scene changes nothing.
    EXPECT_FALSE(coordinator->sceneBecameActive(QUuid::createUuid()));
    EXPECT_TRUE(coordinator->isSceneActive());
    EXPECT_FALSE(center->isInBackground());
    // The chat just sent in is now the newest.
    EXPECT_EQ(agentIDs(), (QStringList{QStringLiteral("c3"), QStringLiteral("c4")}));
    // Once at start and once more on the return from the background.
    EXPECT_EQ(routines.attached.size(), 2);
}

TEST_F(ChatCoordinatorTest, RefreshingAfterTheBackgroundRunsOnceWithAnActiveScene)
{
    start();
    coordinator->enterBackground();
    // Going to the background already sets the flag. It is cleared by a refresh that runs with an
    // active scene, not by the scene itself.
    EXPECT_TRUE(coordinator->returnedFromBackground());
    // Without an active scene the flag stays for the next refresh.
    runSync(coordinator->refreshFromBackground());
    EXPECT_TRUE(coordinator->returnedFromBackground());
    coordinator->sceneBecameActive(QUuid::createUuid());
    runSync(coordinator->refreshFromBackground());
    EXPECT_FALSE(coordinator->returnedFromBackground());
}

TEST_F(ChatCoordinatorTest, LeavingTheActivePhaseSavesTheDraftAtOnce)
{
    seedChat(QStringLiteral("c1"), 60);
    start();
    coordinator->openBotChat(QStringLiteral("c1"));
    const QUuid scene = QUuid::createUuid();
    coordinator->sceneBecameActive(scene);
    coordinator->setDraftText(QStringLiteral("unsent"));

    // Must be the same scene id that became active, or that scene would still count as active.
    coordinator->sceneResignedActive(scene);
    EXPECT_FALSE(coordinator->isSceneActive());
    EXPECT_FALSE(coordinator->hasActiveScenes());
    // The draft is handed over at once, but the file is written separately, so the store has to
    // finish before the folder is read again.
    chats->waitForWrites();
    // A second store on the same folder reads what is on disk, not what the first one holds in
    // memory.
    ChatStore reloaded(root.path(), QStringLiteral("Conversations"));
    ASSERT_EQ(reloaded.chats().size(), 1);
    EXPECT_EQ(reloaded.chats().constFirst().draft, QStringLiteral("unsent"));
}

TEST_F(ChatCoordinatorTest, ChangedBotIDsHoldChatsBackUntilTheCachedFilesAreRebound)
{
    const BackendID oldID{QStringLiteral("managed.old.a")};
    // Stored before start(), since the coordinator looks for changed ids while starting.
    storeIdentityRebinds({{oldID, botA}});
    seedChat(QStringLiteral("c1"), 60, oldID, true);
    seedChat(QStringLiteral("c2"), 50);
    // Keeps the rebinding of the cached files open, so the time in between can be checked.
    cacheRebindGate = AsyncResult<QSet<FileReference>>();
    start();

    EXPECT_TRUE(coordinator->backendMigrationPending());
    // The stored chats change their bot id at once; only the cached files are still waiting.
    EXPECT_EQ(stored(QStringLiteral("c1"))->backendID, botA);
    EXPECT_EQ(sidebarRebinds, (QList<QMap<BackendID, BackendID>>{{{oldID, botA}}}));
    EXPECT_TRUE(coordinator->chatAgents().isEmpty());
    // No sweep may run yet: it would judge cached files while they are still being moved to the
    // new id.
    EXPECT_TRUE(sweeps.isEmpty());

    const QString draftID = coordinator->activeID();
    // Three ways to get an agent working on a chat, and none may act while the change is pending.
    // The focus counter staying at 0 shows that showBot() stopped early as well.
    coordinator->openBotChat(QStringLiteral("c2"));
    coordinator->showBot(bot(botA));
    coordinator->prewarmAgents();
    EXPECT_EQ(coordinator->activeID(), draftID);
    EXPECT_EQ(coordinator->composerFocusRequest(), 0);

    // Opens the gate. The agents for the two recent chats and the first sweep follow from it, with
    // no further call by the test.
    cacheRebindGate->resolve(QSet<FileReference>{});
    pumpEvents();
    EXPECT_FALSE(coordinator->backendMigrationPending());
    EXPECT_EQ(agentIDs(), (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));
    EXPECT_EQ(sweeps.size(), 1);
    coordinator->showBot(bot(botA));
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c1"));
}

// A damaged chat file is set aside and may hold the only record of a
// picture: what it names stays at every start, the rest of Media is swept,
// and the person is told once, on the start that found the damage.
TEST_F(ChatCoordinatorTest, ADamagedChatFileKeepsWhatItNamesAndTheRestIsSwept)
{
    ChatMessage withPicture = chatMessage(QStringLiteral("m"), MessageOrigin::user(), QStringLiteral("Look"), 60);
    withPicture.attachments = {localFile(QStringLiteral("pic"))};
    Chat damaged;
    damaged.id = QStringLiteral("damaged");
    damaged.title = QStringLiteral("Damaged");
    damaged.messages = {withPicture};
    damaged.updatedAt = withPicture.createdAt;
    const QByteArray bytes = Chat::encodeFile(damaged);
    // A valid file without its last two bytes, so the text still names the picture but no longer
    // parses.
    writeChatFile(QStringLiteral("damaged"), bytes.left(bytes.size() - 2));
    seedChat(QStringLiteral("c1"), 60);
    writeFile(mediaPath(QStringLiteral("pic.png")));
    sweepsFiles = true;

    for (const char *run : {"the start that finds the damage", "the next start"}) {
        SCOPED_TRACE(run);
        // Written again in each round, because the sweep of the round before removed it.
        writeFile(mediaPath(QStringLiteral("orphan.png")));
        restart();
        finishSweeps();
        // A damaged file that was set aside does not make the load incomplete, which is why the
        // sweep may still run.
        EXPECT_FALSE(chats->loadWasIncomplete());
        EXPECT_TRUE(stored(QStringLiteral("c1")));
        EXPECT_TRUE(QFile::exists(mediaPath(QStringLiteral("pic.png"))));
        EXPECT_FALSE(QFile::exists(mediaPath(QStringLiteral("orphan.png"))));
        const QList<UserNotices::Notice> notices = coordinator->notices()->pending();
        // Compares the characters. Comparing the two pointers would depend on whether equal
        // literals share storage.
        if (std::string_view(run) == "the next start") {
            EXPECT_TRUE(notices.isEmpty());
            continue;
        }
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices.constFirst().title, QStringLiteral("A chat file was damaged"));
        EXPECT_TRUE(notices.constFirst().text.contains(QStringLiteral("\u201cdamaged.json\u201d")));
        EXPECT_TRUE(notices.constFirst().text.contains(QStringLiteral("\u201cdamaged.json.corrupt\u201d")));
    }

    // A chat file that cannot be read at all may name anything: nothing is swept.
    QDir().mkpath(root.filePath(QStringLiteral("Conversations/unreadable.json")));
    writeFile(mediaPath(QStringLiteral("orphan.png")));
    // The earlier rounds recorded sweeps, which would hide that this start runs none.
    sweeps.clear();
    restart();
    finishSweeps();
    EXPECT_TRUE(chats->loadWasIncomplete());
    EXPECT_TRUE(sweeps.isEmpty());
    EXPECT_TRUE(QFile::exists(mediaPath(QStringLiteral("orphan.png"))));
}

// A start reads the messages of the chats it keeps agents for, not of every
// stored chat; its sweep still keeps each file a stored chat names.
TEST_F(ChatCoordinatorTest, AStartSweepsWithoutReadingEveryChatAndKeepsTheirFiles)
{
    // Time 5 makes this the oldest chat, far behind c0 to c5 at 100 to 105, so its messages are
    // not among those a start needs.
    ChatMessage withPicture = chatMessage(QStringLiteral("p-m"), MessageOrigin::user(), QStringLiteral("Look"), 5);
    withPicture.attachments = {localFile(QStringLiteral("pic"))};
    seed(QStringLiteral("old-picture"),
         {withPicture, chatMessage(QStringLiteral("p-r"), MessageOrigin::manager(), QStringLiteral("Nice"), 6)});
    for (int i = 0; i < 6; ++i)
        seedChat(QStringLiteral("c%1").arg(i), 100 + i);
    writeFile(mediaPath(QStringLiteral("pic.png")));
    writeFile(mediaPath(QStringLiteral("orphan.png")));
    sweepsFiles = true;
    restart();
    finishSweeps();
    EXPECT_TRUE(QFile::exists(mediaPath(QStringLiteral("pic.png"))));
    EXPECT_FALSE(QFile::exists(mediaPath(QStringLiteral("orphan.png"))));
    // Means chats whose messages have not been decoded yet, not chats marked unread.
    QStringList unread;
    for (const Chat &chat : chats->chats()) {
        if (!chat.messages.isDecoded())
            unread.append(chat.id);
    }
    // c0 and c1 are the oldest of the six and get no agent, so a start must leave their messages
    // undecoded.
    EXPECT_TRUE(unread.contains(QStringLiteral("c0")));
    EXPECT_TRUE(unread.contains(QStringLiteral("c1")));
    coordinator->openBotChat(QStringLiteral("c0"));
    EXPECT_EQ(coordinator->agent().chatID(), QStringLiteral("c0"));
    // The messages are still there when the chat is opened after all.
    EXPECT_EQ(stored(QStringLiteral("c0"))->messages.size(), 1);
}

// A stray file holding another chat's id with nothing in it must not delete
// that chat, nor, through it, the chat's picture on the next start.
TEST_F(ChatCoordinatorTest, AFileNamingAnotherChatRemovesNeitherThatChatNorItsMedia)
{
    ChatMessage withPicture = chatMessage(QStringLiteral("m"), MessageOrigin::user(), QStringLiteral("Look"), 60);
    withPicture.attachments = {localFile(QStringLiteral("pic"))};
    seed(QStringLiteral("G1"), {withPicture});
    // The file name says X while the content says G1, and there are no messages. Taken at its
    // word, it would replace G1 with an empty chat.
    writeChatFile(QStringLiteral("X"), R"({"id":"G1"})");
    writeFile(mediaPath(QStringLiteral("pic.png")));
    sweepsFiles = true;
    // Two starts, because the damage would come in two steps: the first loses the chat, and the
    // next sweeps the picture that nothing names any more.
    for (int run = 0; run < 2; ++run) {
        restart();
        finishSweeps();
        ASSERT_TRUE(stored(QStringLiteral("G1")));
        EXPECT_EQ(stored(QStringLiteral("G1"))->messages.constFirst().attachments, withPicture.attachments);
        EXPECT_TRUE(chatFileExists(QStringLiteral("G1")));
        EXPECT_TRUE(QFile::exists(mediaPath(QStringLiteral("pic.png"))));
    }
}

// A disk that fills up fails every later save; the person hears of it once.
TEST_F(ChatCoordinatorTest, FailedSavesAreToldOncePerRun)
{
    seedChat(QStringLiteral("c1"), 60);
    seedThreads(QStringLiteral("c1"), {sessionThread(QStringLiteral("t1"), QStringLiteral("c1"), QStringLiteral("s1"),
                                                     {answeredTurn(QStringLiteral("u1"))})});
    start();
    // Folders where the files go: neither file can be replaced any more.
    for (const char *file : {"Conversations/c1.json", "Delegations/c1.json"}) {
        // The file has to go first, or no folder could be made under its name. The inner folder
        // keeps the outer one from being empty, so a save cannot simply put a file in its place.
        ASSERT_TRUE(QFile::remove(root.filePath(QString::fromLatin1(file))));
        ASSERT_TRUE(QDir().mkpath(root.filePath(QString::fromLatin1(file) + QStringLiteral("/inside"))));
    }

    // Two chat saves and one thread save fail here, in two different stores, and still give a
    // single notice.
    coordinator->renameChat(QStringLiteral("c1"), QStringLiteral("First"));
    coordinator->renameChat(QStringLiteral("c1"), QStringLiteral("Second"));
    center->saveNow(QStringLiteral("c1"));
    // Both stores have to finish before events are pumped, since the failures reach the
    // coordinator through the event loop.
    chats->waitForWrites();
    delegationStore->flush();
    pumpEvents();

    const QList<UserNotices::Notice> notices = coordinator->notices()->pending();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.constFirst().title, QStringLiteral("Your chats could not be saved"));
    coordinator->notices()->dismiss();
    // Fails again after the notice was dismissed. No new one may come, so the limit holds for the
    // run and not just for the notice on show.
    coordinator->renameChat(QStringLiteral("c1"), QStringLiteral("Third"));
    chats->waitForWrites();
    pumpEvents();
    EXPECT_FALSE(coordinator->notices()->hasNotice());
}

// On a nearly full disk every store's save fails; each file keeps what it
// held and the person is told what could not be saved.
TEST_F(ChatCoordinatorTest, OnAFullDiskEverySaveKeepsItsFileAndIsTold)
{
    // Set up before anything is seeded, so that the files of the test lie on the small disk.
    SmallDisk disk(root.path());
    // Where no such disk can be mounted, the test is skipped with the reason instead of failing.
    if (!disk.isMounted())
        GTEST_SKIP() << disk.whyNot();
    seedChat(QStringLiteral("G1"), 60);
    seedThreads(QStringLiteral("G1"), {sessionThread(QStringLiteral("t1"), QStringLiteral("G1"), QStringLiteral("s1"),
                                                     {answeredTurn(QStringLiteral("u1"))})});
    UserDefaults settings(root.path(), QStringLiteral("settings"));
    settings.set(QStringLiteral("bot"), QStringLiteral("kept"));
    // Makes sure "kept" is on disk; otherwise there would be no earlier settings file to compare
    // with.
    ASSERT_TRUE(settings.synchronize());
    start();
    // Lets the writes from start-up settle, so the bytes read below are final before the disk is
    // filled.
    chats->waitForWrites();
    delegationStore->flush();
    const QStringList files{QStringLiteral("Conversations/G1.json"),
                            QStringLiteral("Delegations/") + DelegationStore::fileName(QStringLiteral("G1")),
                            QStringLiteral("settings.json")};
    QList<QByteArray> before;
    for (const QString &file : files)
        before.append(readFile(root.filePath(file)));
    disk.fill();

    coordinator->openBotChat(QStringLiteral("G1"));
    // Two seconds are well beyond the write delay for drafts, so the draft's save is tried and
    // fails too.
    typeDraft(QStringLiteral("a draft typed before quitting"), std::chrono::seconds(2));
    coordinator->renameChat(QStringLiteral("G1"), QStringLiteral("Renamed"));
    center->saveNow(QStringLiteral("G1"));
    settings.set(QStringLiteral("bot"), QStringLiteral("changed"));
    chats->waitForWrites();
    delegationStore->flush();
    (void)settings.synchronize();
    pumpEvents();

    // Each file must be unchanged byte for byte. A save that emptied or shortened its file before
    // failing would show up here.
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(readFile(root.filePath(files.at(i))), before.at(i)) << files.at(i).toStdString();
    QStringList titles;
    for (const UserNotices::Notice &notice : coordinator->notices()->pending())
        titles.append(notice.title);
    // Sorted because the order in which the stores report is not fixed. Chats and threads share
    // one notice, so three failing files give two titles.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Your chats could not be saved"),
                                   QStringLiteral("Your settings could not be saved")}));
    // The record of the files given to this computer's agents is told the same way.
    SaveFailures::report(SaveFailures::Data::sharedFiles);
    pumpEvents();
    EXPECT_EQ(coordinator->notices()->pending().constLast().title,
              QStringLiteral("Files given to your agents could not be recorded"));
}

// A chat file set aside only because it is too large is not called damaged.
TEST_F(ChatCoordinatorTest, AChatFileSetAsideForItsSizeIsToldSo)
{
    seedChat(QStringLiteral("c1"), 60);
    // Valid but tiny content; the size alone, one byte over the limit after the resize, must be
    // the reason for setting the file aside.
    writeChatFile(QStringLiteral("huge"), "{}");
    // Sparse: as large as it needs to be without the disk it would take.
    ASSERT_TRUE(QFile::resize(root.filePath(QStringLiteral("Conversations/huge.json")), largestStoredFileSize + 1));
    start();
    const QList<UserNotices::Notice> notices = coordinator->notices()->pending();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.constFirst().title, QStringLiteral("A chat file was too large to open"));
    // The file is set aside under the same ".corrupt" name as a damaged one; only the notice tells
    // the two apart.
    EXPECT_TRUE(notices.constFirst().text.contains(QStringLiteral("\u201chuge.json.corrupt\u201d")));
    EXPECT_TRUE(stored(QStringLiteral("c1")));
}

TEST_F(ChatCoordinatorTest, ReturningFromTheBackgroundResyncsTheActiveChatFirstThenChatsStillRunning)
{
    for (int i = 1; i <= 4; ++i)
        seedChat(QStringLiteral("c%1").arg(i), 100 - i);
    // Both threads have finished turns. c1 is resynced because it is active, while c4 is the check
    // that an idle chat in the background is left out.
    for (const QString &chat : {QStringLiteral("c1"), QStringLiteral("c4")}) {
        seedThreads(chat, {sessionThread(QStringLiteral("t-") + chat, chat, QStringLiteral("s-") + chat,
                                         {answeredTurn(QStringLiteral("u-") + chat)})});
    }
    start();
    coordinator->openBotChat(QStringLiteral("c1"));
    // Replies in c2 and c3 are still coming when the window goes to the background.
    ScriptedBackend &backend = *backendOf(botA);
    // One gate for both turns, so the replies in c2 and c3 stay open together until the end of the
    // test.
    AsyncResult<void> replies;
    backend.turns = {{{ScriptedBackend::wait(replies)}, {}, {}}, {{ScriptedBackend::wait(replies)}, {}, {}}};
    center->send(botA, TurnRequest{QStringLiteral("one"), {}, {}}, std::nullopt, QStringLiteral("c2"));
    center->send(botA, TurnRequest{QStringLiteral("two"), {}, {}}, std::nullopt, QStringLiteral("c3"));
    pumpEvents();
    // These sessions were made by sending and have no seeded name, so their ids have to be read
    // from the threads.
    const QString runningC2 = *center->threadsInChat(QStringLiteral("c2")).constFirst().sessionID;
    const QString runningC3 = *center->threadsInChat(QStringLiteral("c3")).constFirst().sessionID;

    coordinator->enterBackground();
    coordinator->sceneBecameActive(QUuid::createUuid());
    // Forgets the sends, leaving only what the refresh asks of the bot.
    backend.log.clear();
    runSync(coordinator->refreshFromBackground());
    const QStringList resynced = backend.log.filter(QStringLiteral("refreshHistory "));
    ASSERT_EQ(resynced.size(), 3) << resynced.join(u',').toStdString();
    EXPECT_EQ(resynced.constFirst(), QStringLiteral("refreshHistory s-c1"));
    // Only the active chat's place is fixed. The other two are compared as a set, since either may
    // come first.
    EXPECT_EQ(QSet<QString>(resynced.cbegin() + 1, resynced.cend()),
              (QSet<QString>{QStringLiteral("refreshHistory ") + runningC2, QStringLiteral("refreshHistory ") + runningC3}));

    // Once: the next refresh resyncs the active chat only.
    backend.log.clear();
    runSync(coordinator->refreshFromBackground());
    EXPECT_EQ(backend.log.filter(QStringLiteral("refreshHistory ")), QStringList{QStringLiteral("refreshHistory s-c1")});
    // Lets the two waiting replies end while the gate, a local of this test, still exists.
    replies.resolve();
    pumpEvents();
}
