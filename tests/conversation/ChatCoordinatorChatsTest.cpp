/*
 * Drives the coordinator through deleting, archiving and renaming chats, then reads the outcome
 * back from the chat store, the delegation center and the files on disk. The tests seed their
 * chats and threads before start(), because that is when the coordinator loads them. A deletion
 * takes the chat out of the list at once and stays staged until the bot answers: agreement commits
 * it, a refusal puts chat and threads back. So pumpEvents() comes first to deliver the answer, and
 * finishSweeps() follows before any media file is checked. Scripted replies on bot A's backend
 * decide which way an answer goes.
 */
#include "ChatCoordinatorTestSupport.h"
#include "DelegationSeedSupport.h"

#include "BackendError.h"

#include <QUndoStack>

using namespace nemba;
using namespace nemba::test;

namespace {

class ChatCoordinatorChatsTest : public ChatCoordinatorFixture
{
protected:
    // The source path is the id plus ".png", so localFile("pic") names the same file that the
    // tests write at mediaPath("pic.png"). Without that match a sweep would treat the picture as
    // unnamed.
    [[nodiscard]] static FileReference localFile(const QString &id)
    {
        FileReference reference;
        reference.id = id;
        reference.mimeType = QStringLiteral("image/png");
        reference.source = FileSource::local(id + QStringLiteral(".png"));
        return reference;
    }

    // Compares ids only, so a reference with another name or source still counts. An empty list
    // gives false.
    [[nodiscard]] static bool mentions(const QList<FileReference> &references, const QString &id)
    {
        return std::any_of(references.cbegin(), references.cend(),
                           [&](const FileReference &reference) { return reference.id == id; });
    }
};

} // namespace

TEST_F(ChatCoordinatorChatsTest, DeletingAChatTheBotsAgreeOnRemovesItsFilesAndMedia)
{
    ChatMessage withPicture = chatMessage(QStringLiteral("m"), MessageOrigin::user(), QStringLiteral("Look"), 60);
    withPicture.attachments = {localFile(QStringLiteral("pic"))};
    seed(QStringLiteral("c1"), {withPicture});
    // The thread gives the chat a session at bot A. That session is why the deletion has to ask
    // the bot, and why "delete s1" shows up in its log.
    seedThreads(QStringLiteral("c1"), {sessionThread(QStringLiteral("t1"), QStringLiteral("c1"), QStringLiteral("s1"),
                                                     {answeredTurn(QStringLiteral("u1"))})});
    // The larger number is the newer chat, so c1 at 60 is listed before c2 at 50.
    seedChat(QStringLiteral("c2"), 50);
    writeFile(mediaPath(QStringLiteral("pic.png")));
    // Set before start(), because start-up already runs a sweep.
    sweepsFiles = true;
    start();
    // Makes c2 the active chat, so that deleting c1 must leave the selection alone.
    coordinator->openBotChat(QStringLiteral("c2"));
    // Shows that the picture was on the keep list while c1 existed. Otherwise its absence from the
    // last sweep further down would prove nothing.
    ASSERT_TRUE(mentions(sweeps.constLast(), QStringLiteral("pic")));
    // QPointer turns null when the agent is destroyed, so the check below can accept either a
    // destroyed agent or one that is only detached so far.
    QPointer<FakeAgent> deletedAgent = agentOf(QStringLiteral("c1"));

    coordinator->deleteChat(QStringLiteral("c1"));
    // The order matters: the bot's answer has to arrive and commit the deletion before the sweep
    // that drops the picture can be waited for.
    pumpEvents();
    finishSweeps();

    EXPECT_EQ(backendOf(botA)->log, QStringList{QStringLiteral("delete s1")});
    EXPECT_FALSE(stored(QStringLiteral("c1")));
    EXPECT_FALSE(chatFileExists(QStringLiteral("c1")));
    EXPECT_FALSE(threadFileExists(QStringLiteral("c1")));
    EXPECT_TRUE(center->threadsInChat(QStringLiteral("c1")).isEmpty());
    // The bot may still report the session; it stays deleted here.
    EXPECT_TRUE(deletedOrigins->contains(QStringLiteral("s1"), botA));
    EXPECT_TRUE(!deletedAgent || deletedAgent->isDetached);
    EXPECT_FALSE(coordinator->chatAgents().contains(QStringLiteral("c1")));
    EXPECT_FALSE(coordinator->recentIDs().contains(QStringLiteral("c1")));
    EXPECT_EQ(coordinator->stagedDeletionCount(), 0);
    // The other chat stays active; the committed deletion lets the media go.
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c2"));
    EXPECT_FALSE(mentions(sweeps.constLast(), QStringLiteral("pic")));
    EXPECT_FALSE(QFile::exists(mediaPath(QStringLiteral("pic.png"))));

    // An id that is not stored must leave the selection as it is.
    coordinator->deleteChat(QStringLiteral("unknown"));
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c2"));
}

// Holds the bot's answer open, so the state between the deletion and the refusal can be checked as
// well as the state after it.
TEST_F(ChatCoordinatorChatsTest, ARefusedDeletionBringsBackTheChatItsThreadsAndItsMedia)
{
    ChatMessage withPicture = chatMessage(QStringLiteral("m"), MessageOrigin::user(), QStringLiteral("Look"), 60);
    withPicture.attachments = {localFile(QStringLiteral("pic"))};
    seed(QStringLiteral("c1"), {withPicture});
    DelegationTurn withReplyFile = answeredTurn(QStringLiteral("u1"));
    // This file is named by a turn of the thread, not by a chat message. Together with the picture
    // it covers both places a sweep has to look before it removes something.
    const FileReference replyFile = backendFile(QStringLiteral("reply"));
    withReplyFile.media = {replyFile};
    seedThreads(QStringLiteral("c1"),
                {sessionThread(QStringLiteral("t1"), QStringLiteral("c1"), QStringLiteral("s1"), {withReplyFile})});
    seedChat(QStringLiteral("c2"), 50);
    // One file named by the message, one named by nothing, and one named by the thread's turn.
    for (const QString &path : {mediaPath(QStringLiteral("pic.png")), mediaPath(QStringLiteral("stray.png")),
                                cachedPath(replyFile)})
        writeFile(path);
    sweepsFiles = true;
    start();
    finishSweeps();
    // The sweep is real: what nothing names goes.
    ASSERT_FALSE(QFile::exists(mediaPath(QStringLiteral("stray.png"))));
    ASSERT_TRUE(QFile::exists(cachedPath(replyFile)));
    coordinator->openBotChat(QStringLiteral("c1"));

    // The reply pairs a gate with an error: the bot stays silent until botAnswers resolves, and
    // then answers with the failure.
    AsyncResult<void> botAnswers;
    backendOf(botA)->sessionReplies = {
        {botAnswers, std::make_exception_ptr(BackendError::unreachable(QStringLiteral("No.")))}};
    coordinator->deleteChat(QStringLiteral("c1"));
    pumpEvents();
    EXPECT_FALSE(stored(QStringLiteral("c1")));
    EXPECT_TRUE(center->threadsInChat(QStringLiteral("c1")).isEmpty());
    EXPECT_EQ(coordinator->stagedDeletionCount(), 1);
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c2"));

    // Looks at the disk on each call, so the same check serves while the deletion is staged, after
    // the refusal and after a restart.
    const auto mediaKept = [&] {
        return QFile::exists(mediaPath(QStringLiteral("pic.png"))) && QFile::exists(cachedPath(replyFile));
    };
    // While the bot decides, a sweep keeps the files of the staged chat and its threads.
    coordinator->sweepMediaNow();
    finishSweeps();
    EXPECT_TRUE(mediaKept());

    // Opens the gate only. The answer that then comes through is the scripted error, so the
    // deletion is refused.
    botAnswers.resolve();
    pumpEvents();
    EXPECT_EQ(backendOf(botA)->log, QStringList{QStringLiteral("delete s1")});
    EXPECT_EQ(coordinator->stagedDeletionCount(), 0);
    ASSERT_TRUE(stored(QStringLiteral("c1")));
    EXPECT_EQ(stored(QStringLiteral("c1"))->messages.constFirst().attachments, withPicture.attachments);
    ASSERT_EQ(center->threadsInChat(QStringLiteral("c1")).size(), 1);
    EXPECT_EQ(center->threadsInChat(QStringLiteral("c1")).constFirst().sessionID, QStringLiteral("s1"));
    // Back in the list, not opened again.
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c2"));
    // The mark on the session must be gone too, or the restored thread would belong to a session
    // that counts as deleted.
    EXPECT_FALSE(deletedOrigins->contains(QStringLiteral("s1"), botA));

    // The staged deletion no longer protects the files here; they must stay because the restored
    // chat and thread name them.
    coordinator->sweepMediaNow();
    finishSweeps();
    EXPECT_TRUE(mediaKept());

    // A later run still finds the chat and its thread on disk.
    restart();
    EXPECT_TRUE(stored(QStringLiteral("c1")));
    EXPECT_EQ(center->threadsInChat(QStringLiteral("c1")).size(), 1);
    finishSweeps();
    EXPECT_TRUE(mediaKept());
}

TEST_F(ChatCoordinatorChatsTest, DeletingTheActiveChatOpensTheNewestRemaining)
{
    seedChat(QStringLiteral("c1"), 60);
    seedChat(QStringLiteral("c2"), 50);
    start();
    coordinator->openBotChat(QStringLiteral("c1"));
    QPointer<FakeAgent> deletedAgent = activeAgent();

    coordinator->deleteChat(QStringLiteral("c1"));
    // There is no pumpEvents() before these checks: the next chat has to be open by the time
    // deleteChat() returns.
    EXPECT_TRUE(!deletedAgent || deletedAgent->isDetached);
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c2"));
    EXPECT_TRUE(activeAgent()->isAttached);
    EXPECT_TRUE(coordinator->preparedDraft());

    coordinator->deleteChat(QStringLiteral("c2"));
    EXPECT_TRUE(coordinator->isOnDraft());
    // With no chat left the window falls back to the prepared new chat, so the prepared draft and
    // the active agent are one object.
    EXPECT_EQ(coordinator->preparedDraft(), &coordinator->agent());
    EXPECT_TRUE(activeAgent()->isAttached);
}

TEST_F(ChatCoordinatorChatsTest, ArchivingTheActiveChatOpensItsNeighbour)
{
    const struct
    {
        const char *name;
        QStringList chats; // newest first
        QString archived;
        std::optional<QString> next; // none: the new chat
    } cases[] = {
        {"the next one below", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, QStringLiteral("b"),
         QStringLiteral("c")},
        {"the one above the last", {QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b"), QStringLiteral("a")},
        {"the only chat", {QStringLiteral("a")}, QStringLiteral("a"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the previous round's coordinator before its folder is removed, so the next round
        // starts from its own chats alone.
        stop();
        QDir(root.filePath(QStringLiteral("Conversations"))).removeRecursively();
        // Times fall with the index: "a" gets 100, "b" 99 and "c" 98, which gives the newest-first
        // order the table assumes.
        for (qsizetype i = 0; i < c.chats.size(); ++i)
            seedChat(c.chats.at(i), 100 - i);
        start();
        coordinator->openBotChat(c.archived);

        coordinator->archiveChat(c.archived);
        EXPECT_TRUE(stored(c.archived)->isArchived());
        EXPECT_EQ(*stored(c.archived)->archivedAt, wallClock);
        EXPECT_FALSE(coordinator->chatAgents().contains(c.archived));
        EXPECT_FALSE(coordinator->recentIDs().contains(c.archived));
        if (c.next) {
            EXPECT_EQ(coordinator->activeID(), *c.next);
        } else {
            EXPECT_TRUE(coordinator->isOnDraft());
        }
    }
}

TEST_F(ChatCoordinatorChatsTest, ArchivingIsOneUndoStep)
{
    seedChat(QStringLiteral("c1"), 60);
    seedChat(QStringLiteral("c2"), 50);
    start();
    QUndoStack undo;
    coordinator->setUndoStack(&undo);
    coordinator->openBotChat(QStringLiteral("c1"));

    coordinator->archiveChat(QStringLiteral("c2"));
    // The chat is already archived, so this call must not push a second command.
    coordinator->archiveChat(QStringLiteral("c2"));
    ASSERT_EQ(undo.count(), 1);
    EXPECT_EQ(undo.undoText(), QStringLiteral("Archive Chat"));
    EXPECT_TRUE(stored(QStringLiteral("c2"))->isArchived());
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c1"));

    undo.undo();
    EXPECT_FALSE(stored(QStringLiteral("c2"))->isArchived());
    // Undo also opens the chat it brings back, although c1 was active when c2 was archived.
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c2"));
    undo.redo();
    EXPECT_TRUE(stored(QStringLiteral("c2"))->isArchived());
    // Redo runs the existing command again; archiving through it must not add another one to the
    // stack.
    EXPECT_EQ(undo.count(), 1);

    // Without a window there is nothing to undo, and archiving still works.
    coordinator->setUndoStack(nullptr);
    coordinator->archiveChat(QStringLiteral("c1"));
    EXPECT_TRUE(stored(QStringLiteral("c1"))->isArchived());
    EXPECT_EQ(undo.count(), 1);
}

TEST_F(ChatCoordinatorChatsTest, StartUpDeletesChatsArchivedMoreThanThirtyDaysAgo)
{
    // Pins the boundary: a chat archived exactly this long ago stays, and one second more deletes
    // it.
    const qint64 lifetime = ChatCoordinator::archiveLifetimeSeconds;
    seedChat(QStringLiteral("exactly"), 60, std::nullopt, false, wallClock.addSecs(-lifetime));
    seedChat(QStringLiteral("older"), 50, std::nullopt, false, wallClock.addSecs(-lifetime - 1));
    seedChat(QStringLiteral("live"), 40);
    start();
    pumpEvents();
    EXPECT_TRUE(stored(QStringLiteral("exactly")));
    EXPECT_FALSE(stored(QStringLiteral("older")));
    EXPECT_FALSE(chatFileExists(QStringLiteral("older")));
    EXPECT_TRUE(stored(QStringLiteral("live")));
}

TEST_F(ChatCoordinatorChatsTest, RenamingTrimsAndIgnoresBlankTitlesAndUnknownChats)
{
    seedChat(QStringLiteral("c1"), 60);
    start();
    // The title is trimmed to "Trip". The next call's " \n" trims to nothing and is ignored, so
    // "Trip" stays.
    coordinator->renameChat(QStringLiteral("c1"), QStringLiteral("  Trip \n"));
    EXPECT_EQ(stored(QStringLiteral("c1"))->title, QStringLiteral("Trip"));
    coordinator->renameChat(QStringLiteral("c1"), QStringLiteral(" \n"));
    coordinator->renameChat(QStringLiteral("nope"), QStringLiteral("Other"));
    pumpEvents();
    EXPECT_EQ(stored(QStringLiteral("c1"))->title, QStringLiteral("Trip"));
    EXPECT_FALSE(stored(QStringLiteral("nope")));
}

// A rename or a deletion the bot refuses is undone, and the person is told
// why in the bot's own words.
TEST_F(ChatCoordinatorChatsTest, ARefusedRenameOrDeletionIsToldWithTheBotsSentence)
{
    struct Case
    {
        const char *name;
        std::function<void(ChatCoordinator &)> act;
        QString title;
    };
    const Case cases[] = {
        {"rename", [](ChatCoordinator &c) { c.renameChat(QStringLiteral("c1"), QStringLiteral("Trip")); },
         QStringLiteral("Couldn\u2019t rename the chat")},
        {"delete", [](ChatCoordinator &c) { c.deleteChat(QStringLiteral("c1")); },
         QStringLiteral("Couldn\u2019t delete the chat")},
    };
    // Seeds c1 and restarts for each case, so the second starts with the original title and with
    // no notice left from the first.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seedChat(QStringLiteral("c1"), 60);
        seedThreads(QStringLiteral("c1"), {sessionThread(QStringLiteral("t1"), QStringLiteral("c1"),
                                                         QStringLiteral("s1"), {answeredTurn(QStringLiteral("u1"))})});
        restart();
        // Takes the expected text from an equal error, so the test follows the error's own
        // description and not a copy of its wording.
        const QString refusal = BackendError::unreachable(QStringLiteral("The session is locked.")).description();
        // No gate in this reply: the refusal arrives as soon as events are pumped.
        backendOf(botA)->sessionReplies = {{std::nullopt, std::make_exception_ptr(
                                                              BackendError::unreachable(QStringLiteral("The session is locked.")))}};
        c.act(*coordinator);
        pumpEvents();

        ASSERT_TRUE(stored(QStringLiteral("c1")));
        // The seeded title. For the rename it shows that "Trip" was taken back, for the deletion
        // that the chat returned unchanged.
        EXPECT_EQ(stored(QStringLiteral("c1"))->title, QStringLiteral("Title c1"));
        const QList<UserNotices::Notice> notices = coordinator->notices()->pending();
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices.constFirst().title, c.title);
        EXPECT_EQ(notices.constFirst().text, refusal);
    }
}

TEST_F(ChatCoordinatorChatsTest, ARemovedBotTakesItsChatsAndTheDraftsAddressToIt)
{
    // A DM and an archived chat with bot A both have to go; the chat with bot B has to stay.
    seedChat(QStringLiteral("dm"), 60, botA, true);
    seedChat(QStringLiteral("archived"), 50, botA, false, wallClock.addDays(-1));
    seedChat(QStringLiteral("other"), 40, botB);
    start();
    coordinator->setRecipient(ChatRecipient{botA, false});
    coordinator->setDraftText(QStringLiteral("for A"));

    coordinator->backendRemoved(botA);
    pumpEvents();
    EXPECT_FALSE(stored(QStringLiteral("dm")));
    EXPECT_FALSE(stored(QStringLiteral("archived")));
    EXPECT_TRUE(stored(QStringLiteral("other")));
    EXPECT_FALSE(coordinator->recipient());
    // The text written for the removed bot is cleared along with its address.
    EXPECT_EQ(coordinator->draftText(), QString());
}

TEST_F(ChatCoordinatorChatsTest, DeletingADMDeletesTheStoredDM)
{
    seedChat(QStringLiteral("dm"), 60, botA, true);
    // Same bot, but not a DM. It shows that deleteDM() does not take every chat with that bot.
    seedChat(QStringLiteral("plain"), 50, botA);
    start();
    coordinator->deleteDM(botA);
    pumpEvents();
    EXPECT_FALSE(stored(QStringLiteral("dm")));
    EXPECT_TRUE(stored(QStringLiteral("plain")));
}
