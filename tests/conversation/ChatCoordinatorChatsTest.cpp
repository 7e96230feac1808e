#include "ChatCoordinatorTestSupport.h"

#include <QUndoStack>

using namespace nemba;
using namespace nemba::test;

namespace {

class ChatCoordinatorChatsTest : public ChatCoordinatorFixture
{
protected:
    [[nodiscard]] static FileReference localFile(const QString &id)
    {
        FileReference reference;
        reference.id = id;
        reference.mimeType = QStringLiteral("image/png");
        reference.source = FileSource::local(id + QStringLiteral(".png"));
        return reference;
    }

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
    seedChat(QStringLiteral("c2"), 50);
    start();
    coordinator->openBotChat(QStringLiteral("c2"));
    ASSERT_TRUE(mentions(sweeps.constLast(), QStringLiteral("pic")));
    QPointer<FakeAgent> deletedAgent = agentOf(QStringLiteral("c1"));

    coordinator->deleteChat(QStringLiteral("c1"));
    pumpEvents();

    EXPECT_FALSE(stored(QStringLiteral("c1")));
    EXPECT_FALSE(chatFileExists(QStringLiteral("c1")));
    EXPECT_TRUE(!deletedAgent || deletedAgent->isDetached);
    EXPECT_FALSE(coordinator->chatAgents().contains(QStringLiteral("c1")));
    EXPECT_FALSE(coordinator->recentIDs().contains(QStringLiteral("c1")));
    EXPECT_EQ(coordinator->stagedDeletionCount(), 0);
    // The other chat stays active; the committed deletion lets the media go.
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c2"));
    EXPECT_FALSE(mentions(sweeps.constLast(), QStringLiteral("pic")));

    coordinator->deleteChat(QStringLiteral("unknown"));
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c2"));
}

TEST_F(ChatCoordinatorChatsTest, DeletingTheActiveChatOpensTheNewestRemaining)
{
    seedChat(QStringLiteral("c1"), 60);
    seedChat(QStringLiteral("c2"), 50);
    start();
    coordinator->openBotChat(QStringLiteral("c1"));
    QPointer<FakeAgent> deletedAgent = activeAgent();

    coordinator->deleteChat(QStringLiteral("c1"));
    EXPECT_TRUE(!deletedAgent || deletedAgent->isDetached);
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c2"));
    EXPECT_TRUE(activeAgent()->isAttached);
    EXPECT_TRUE(coordinator->preparedDraft());

    coordinator->deleteChat(QStringLiteral("c2"));
    EXPECT_TRUE(coordinator->isOnDraft());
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
        stop();
        QDir(root.filePath(QStringLiteral("Conversations"))).removeRecursively();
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
    coordinator->archiveChat(QStringLiteral("c2"));
    ASSERT_EQ(undo.count(), 1);
    EXPECT_EQ(undo.undoText(), QStringLiteral("Archive Chat"));
    EXPECT_TRUE(stored(QStringLiteral("c2"))->isArchived());
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c1"));

    undo.undo();
    EXPECT_FALSE(stored(QStringLiteral("c2"))->isArchived());
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("c2"));
    undo.redo();
    EXPECT_TRUE(stored(QStringLiteral("c2"))->isArchived());
    EXPECT_EQ(undo.count(), 1);

    // Without a window there is nothing to undo, and archiving still works.
    coordinator->setUndoStack(nullptr);
    coordinator->archiveChat(QStringLiteral("c1"));
    EXPECT_TRUE(stored(QStringLiteral("c1"))->isArchived());
    EXPECT_EQ(undo.count(), 1);
}

TEST_F(ChatCoordinatorChatsTest, StartUpDeletesChatsArchivedMoreThanThirtyDaysAgo)
{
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
    coordinator->renameChat(QStringLiteral("c1"), QStringLiteral("  Trip \n"));
    EXPECT_EQ(stored(QStringLiteral("c1"))->title, QStringLiteral("Trip"));
    coordinator->renameChat(QStringLiteral("c1"), QStringLiteral(" \n"));
    coordinator->renameChat(QStringLiteral("nope"), QStringLiteral("Other"));
    pumpEvents();
    EXPECT_EQ(stored(QStringLiteral("c1"))->title, QStringLiteral("Trip"));
    EXPECT_FALSE(stored(QStringLiteral("nope")));
}

TEST_F(ChatCoordinatorChatsTest, ARemovedBotTakesItsChatsAndTheDraftsAddressToIt)
{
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
    EXPECT_EQ(coordinator->draftText(), QString());
}

TEST_F(ChatCoordinatorChatsTest, DeletingADMDeletesTheStoredDM)
{
    seedChat(QStringLiteral("dm"), 60, botA, true);
    seedChat(QStringLiteral("plain"), 50, botA);
    start();
    coordinator->deleteDM(botA);
    pumpEvents();
    EXPECT_FALSE(stored(QStringLiteral("dm")));
    EXPECT_TRUE(stored(QStringLiteral("plain")));
}
