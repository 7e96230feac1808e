// Chat-level operations: deleting and restoring a chat's threads, archiving,
// renaming, rebinding bot ids, file references and the per-chat lookups.

#include "DelegationCenterTestSupport.h"

#include "BackendError.h"
#include "foundation/async/AsyncResult.h"

using namespace nemba;
using namespace nemba::test;

namespace {

const QString kOtherChat = QStringLiteral("chat-2");

// Builds a thread with one turn that ends a second after it starts. The start time decides where
// the thread stands in the center's list. A null sessionID stands for a thread without a session
// at the bot, and the default backend is the one the tests look up as botID.
DelegationThread sessionThread(const QString &id, const QString &chatID, qint64 startedAt,
                               std::optional<QString> sessionID, const QString &backend = QStringLiteral("bot-a"))
{
    DelegationTurn turn = turnWith(QStringLiteral("turn-") + id);
    turn.startedAt = at(startedAt);
    turn.finishedAt = at(startedAt + 1);
    DelegationThread thread = threadWith(id, chatID, {turn});
    thread.backendID = BackendID{backend};
    thread.sessionID = std::move(sessionID);
    return thread;
}

QStringList idsOf(const QList<DelegationThread> &threads)
{
    QStringList ids;
    for (const DelegationThread &thread : threads)
        ids.append(thread.id);
    return ids;
}

QStringList idsOf(const QList<FileReference> &files)
{
    QStringList ids;
    for (const FileReference &file : files)
        ids.append(file.id);
    return ids;
}

// Changes the model only; the second setting stays unset.
BackendSessionConfigurationChange modelChange(const QString &model)
{
    return BackendSessionConfigurationChange{BackendOverrideChange::set(model), std::nullopt};
}

} // namespace

// Adds a way to start from saved threads, so that a test begins with a center that has read its
// list and index from disk and has no changes waiting to be saved.
class DelegationCenterChats : public DelegationCenterFixture
{
protected:
    // A center restored from a folder holding these threads.
    void seed(const QList<DelegationThread> &threads)
    {
        // A save takes a chat's whole list at once, so the threads are grouped by chat first. The
        // hash gives the chats in no fixed order, which is why tests that check the thread order
        // use start times.
        QHash<QString, QList<DelegationThread>> byChat;
        for (const DelegationThread &thread : threads)
            byChat[thread.chatID].append(thread);
        for (auto chat = byChat.cbegin(); chat != byChat.cend(); ++chat)
            store->save(chat.value(), chat.key());
        // The files must be written before the new center is made, as it takes its threads from
        // them.
        store->flush();
        center = makeCenter(*store);
    }

    // Waits for the task and gives its result: true if no bot refused.
    static bool outcome(const TaskHandle<bool> &task) { return runSync(task.result()); }
};

TEST_F(DelegationCenterChats, RemovingAChatDropsItsBookkeepingAndARefusedDeletionPutsItBack)
{
    // t3 lives on a bot that is gone: its deletion counts as done.
    seed({sessionThread("t1", chatID, 10, "s1"), sessionThread("t2", kOtherChat, 20, "s2"),
          sessionThread("t3", chatID, 20, "s3", "gone")});
    // Refreshing raises the thread's sync generation to 1 and the next call raises its pending
    // one, so the zeros expected after the removal show that both were dropped.
    runSync(center->refreshFromHistory("t1"));
    center->bumpPendingGeneration("t1");
    center->markDirty(chatID);
    // The other chat is marked too, to show that a removal clears just its own chat's mark.
    center->markDirty(kOtherChat);
    ASSERT_EQ(center->syncGeneration("t1"), 1);
    const QList<DelegationThread> before = center->threads();

    // The removed threads are handed back to the caller, who needs them both to delete the
    // sessions and to put the threads back if that fails.
    const QList<DelegationThread> removed = center->removeChat(chatID);
    EXPECT_EQ(idsOf(removed), (QStringList{"t1", "t3"}));
    EXPECT_EQ(idsOf(center->threads()), QStringList{"t2"});
    EXPECT_EQ(center->indexedThreadID(chatID, botID), std::nullopt);
    EXPECT_EQ(center->indexedThreadID(chatID, BackendID{"gone"}), std::nullopt);
    EXPECT_EQ(center->indexedThreadID(kOtherChat, botID), QStringLiteral("t2"));
    EXPECT_EQ(center->syncGeneration("t1"), 0);
    EXPECT_EQ(center->pendingGeneration("t1"), 0);
    EXPECT_EQ(center->dirtyChats(), QSet<QString>{kOtherChat});
    // The pending save leaves the removed chat's file alone.
    advance(DelegationCenter::saveDelay);
    // The pending save runs now for the other chat. The removed chat's file must still exist,
    // since the bot can yet refuse the deletion.
    store->flush();
    EXPECT_TRUE(QFileInfo::exists(chatFile(chatID)));

    // Makes the next session call fail, as if the bot could not be reached.
    backend->sessionReplies = {ScriptedBackend::SessionReply{
        std::nullopt, std::make_exception_ptr(BackendError::unreachable(QStringLiteral("No.")))}};
    EXPECT_FALSE(outcome(center->deleteSessions(removed)));
    // Only s1 was asked for; s3 has no bot left that could be asked.
    EXPECT_EQ(backend->log.filter("delete"), QStringList{"delete s1"});

    // Back in start order; t3 started with t2 and follows it, as it was appended later.
    center->reinsertThreads(removed);
    EXPECT_EQ(idsOf(center->threads()), (QStringList{"t1", "t2", "t3"}));
    // Putting threads back also restores their index entries, even for the bot that is gone.
    EXPECT_EQ(center->indexedThreadID(chatID, botID), QStringLiteral("t1"));
    EXPECT_EQ(center->indexedThreadID(chatID, BackendID{"gone"}), QStringLiteral("t3"));
    // It was dirty when removed: its save is owed again.
    EXPECT_EQ(center->dirtyChats(), QSet<QString>{chatID});
    EXPECT_TRUE(center->hasPendingSave());

    // Threads still present are skipped; the list is sorted all the same.
    center->reinsertThreads({before.value(1), before.value(0)});
    EXPECT_EQ(idsOf(center->threads()), (QStringList{"t1", "t2", "t3"}));

    EXPECT_TRUE(outcome(center->deleteSessions(center->threadsInChat(kOtherChat))));
    // A thread without a session has nothing to delete at the bot. That counts as success and
    // leaves no line in the log.
    EXPECT_TRUE(outcome(center->deleteSessions({sessionThread("t9", chatID, 0, std::nullopt)})));
    EXPECT_EQ(backend->log.filter("delete"), (QStringList{"delete s1", "delete s2"}));
}

// A change waits up to the save delay before it is written; a deletion the
// bot refuses in that time must not lose it.
TEST_F(DelegationCenterChats, ARefusedDeletionStillSavesTheChangesBeforeIt)
{
    seed({sessionThread("t1", chatID, 10, "s1")});
    // The change is still only in memory here, as no time has passed for the save delay.
    center->updateThread("t1", std::nullopt,
                         [](DelegationThread &thread) { thread.backendName = QStringLiteral("Renamed"); });
    const QList<DelegationThread> removed = center->removeChat(chatID);
    backend->sessionReplies = {ScriptedBackend::SessionReply{
        std::nullopt, std::make_exception_ptr(BackendError::unreachable(QStringLiteral("No.")))}};
    EXPECT_FALSE(outcome(center->deleteSessions(removed)));
    // Putting the threads back marks the chat for saving again. Without that, the delay would pass
    // with nothing to write and the old name would stay on disk.
    center->reinsertThreads(removed);
    advance(DelegationCenter::saveDelay);
    store->flush();

    // A second store on the same folder reads what is on disk, not what the center holds in
    // memory.
    DelegationStore nextRun(store->directory());
    const QList<DelegationThread> saved = nextRun.load();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.constFirst().backendName, QStringLiteral("Renamed"));
}

TEST_F(DelegationCenterChats, RemovingAChatCancelsAndSavesItsRunningTurnFirst)
{
    // This result is never completed, so the turn sends its partial text and then stays running
    // until it is cancelled.
    AsyncResult<void> never;
    ScriptedBackend::Turn slow;
    slow.steps = {ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("partial"))), ScriptedBackend::wait(never)};
    backend->turns = {slow};
    center->send(botID, request(QStringLiteral("long job")), std::nullopt, chatID);
    settle();
    ASSERT_EQ(onlyThread().turns.last().status, DelegationTurnStatus::running());

    // The removal has to end the running turn before it takes the threads out, so the returned
    // copy already shows it as cancelled, with its finishing time.
    const QList<DelegationThread> removed = center->removeChat(chatID);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.first().turns.last().status, DelegationTurnStatus::cancelled());
    EXPECT_EQ(removed.first().turns.last().finishedAt, wallClock);
    EXPECT_TRUE(center->threads().isEmpty());
    // The cancelled turn went to the store as part of the removal, so no later save is owed.
    EXPECT_TRUE(center->dirtyChats().isEmpty());
    ASSERT_EQ(backend->sendTokens.size(), 1);
    // The cancellation also reaches the backend through the token it was given; the turn is not
    // just marked as cancelled on this side.
    EXPECT_TRUE(backend->sendTokens.first().isCancelled());

    // Written before the threads left: the file holds the cancelled turn.
    store->flush();
    DelegationStore again(folder.path());
    const QList<DelegationThread> saved = again.load();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().turns.last().status, DelegationTurnStatus::cancelled());
    // Lets the cancelled send run to its end. What it still does must not bring the removed thread
    // back.
    settle();
    EXPECT_TRUE(center->threads().isEmpty());
}

TEST_F(DelegationCenterChats, RemovingAChatWithoutThreadsStillForgetsItsPendingSave)
{
    // A chat can be marked for saving without having threads, so clearing the mark must not depend
    // on finding one.
    center->markDirty(chatID);
    EXPECT_TRUE(center->removeChat(chatID).isEmpty());
    EXPECT_TRUE(center->dirtyChats().isEmpty());
}

TEST_F(DelegationCenterChats, ArchivingAndRenamingReachEverySessionOfTheChat)
{
    // t2 has no session, so it must not appear in the log lines below.
    seed({sessionThread("t1", chatID, 1, "s1"), sessionThread("t2", chatID, 2, std::nullopt),
          sessionThread("t3", chatID, 3, "s3"), sessionThread("t4", kOtherChat, 4, "s4")});

    EXPECT_TRUE(outcome(center->setArchived(chatID, true)));
    // Archiving again asks the sessions again, although the chat is already in the archived set. A
    // session that missed the first request gets another chance.
    EXPECT_TRUE(outcome(center->setArchived(chatID, true)));
    EXPECT_EQ(center->archivedChatIDs(), QSet<QString>{chatID});
    EXPECT_EQ(backend->log, (QStringList{"hide s1 true", "hide s3 true", "hide s1 true", "hide s3 true"}));

    // Not archived here, yet every session is asked to show again.
    backend->log.clear();
    EXPECT_TRUE(outcome(center->setArchived(kOtherChat, false)));
    EXPECT_EQ(center->archivedChatIDs(), QSet<QString>{chatID});
    EXPECT_EQ(backend->log, QStringList{"hide s4 false"});

    backend->log.clear();
    // One refusal is queued, so the first rename fails and the second succeeds. Both sessions are
    // still asked, and the single failure makes the whole result false.
    backend->sessionReplies = {ScriptedBackend::SessionReply{
        std::nullopt, std::make_exception_ptr(BackendError::unreachable(QStringLiteral("No.")))}};
    // The odd spacing shows that the title is passed on exactly as given.
    const QString title = QStringLiteral("  Trip  plans ");
    EXPECT_FALSE(outcome(center->renameSessions(chatID, title)));
    EXPECT_EQ(backend->log, (QStringList{"rename s1 " + title, "rename s3 " + title}));
    // Renaming happens at the bot alone and changes nothing in the saved threads.
    EXPECT_TRUE(center->dirtyChats().isEmpty());

    // Nothing to ask without sessions.
    backend->log.clear();
    EXPECT_TRUE(outcome(center->renameSessions(QStringLiteral("empty"), title)));
    EXPECT_TRUE(outcome(center->setArchived(QStringLiteral("empty"), true)));
    EXPECT_TRUE(backend->log.isEmpty());
}

// One chat can hold several threads, even several for the same bot. These lookups search by chat
// and mostly by bot, and each has its own rule for which threads count.
TEST_F(DelegationCenterChats, LookupsTakeTheLastMatchingThread)
{
    DelegationThread early = sessionThread("early", chatID, 1, "s1");
    early.acceptedConfiguration = modelChange("accepted-early");
    early.pendingConfiguration = modelChange("pending-early");
    early.reportedConfiguration.model = BackendConfiguredValue::known("reported-early");
    DelegationThread other = sessionThread("other-bot", chatID, 2, "s2", "bot-b");
    // The newest thread of the chat, for the same bot as the first but without a session. It wins
    // the lookup of the pending change and is passed over for the last session and the accepted
    // change.
    DelegationThread unsent = sessionThread("unsent", chatID, 3, std::nullopt);
    unsent.acceptedConfiguration = modelChange("accepted-unsent");
    unsent.pendingConfiguration = modelChange("pending-unsent");
    seed({early, other, unsent, sessionThread("elsewhere", kOtherChat, 4, "s4", "bot-c")});
    // The answers below depend on this order, so it is checked first.
    ASSERT_EQ(idsOf(center->threads()), (QStringList{"early", "other-bot", "unsent", "elsewhere"}));

    // "unsent" is later but has no session, so the answer is bot-b from "other-bot".
    EXPECT_EQ(center->lastSessionBackendID(chatID), BackendID{"bot-b"});
    EXPECT_EQ(center->lastSessionBackendID("nothing"), std::nullopt);
    EXPECT_EQ(center->reportedConfiguration(chatID, botID), early.reportedConfiguration);
    // bot-c has a thread, but in the other chat.
    EXPECT_EQ(center->reportedConfiguration(chatID, BackendID{"bot-c"}), std::nullopt);
    // A thread without a session holds no accepted change that counts, but its pending one does.
    EXPECT_EQ(center->acceptedConfiguration(chatID, botID), early.acceptedConfiguration);
    EXPECT_EQ(center->pendingConfiguration(chatID, botID), unsent.pendingConfiguration);
    // Without a matching thread these two give an empty change, where the reported configuration
    // gives no value at all.
    EXPECT_EQ(center->acceptedConfiguration(kOtherChat, botID), BackendSessionConfigurationChange{});
    EXPECT_EQ(center->pendingConfiguration(kOtherChat, botID), BackendSessionConfigurationChange{});
}

TEST_F(DelegationCenterChats, FileReferencesListEveryThreadsFilesInOrder)
{
    DelegationThread first = sessionThread("t1", chatID, 1, "s1");
    first.turns[0].media = {backendFile("m1")};
    // The attachment a1 is missing from the first list checked below: that one covers the media of
    // turns and of the cached conversation, not what the user sent.
    first.turns[0].attachments = {localFile("a1")};
    ConversationTurn<FileReference> cached;
    cached.id = QStringLiteral("h1");
    cached.media = {backendFile("c1")};
    first.cachedConversation = {cached};
    DelegationThread second = sessionThread("t2", kOtherChat, 2, "s2");
    second.turns[0].media = {backendFile("m2")};
    seed({first, second});

    EXPECT_EQ(idsOf(center->turnFileReferences()), (QStringList{"m1", "c1", "m2"}));
    // The full list is the threads' own lists joined in thread order, with t1 before t2.
    QList<FileReference> all = first.fileReferences();
    all.append(second.fileReferences());
    EXPECT_EQ(center->allFileReferences(), all);
}

TEST_F(DelegationCenterChats, RebindingMovesThreadsToNewIdsRebuildsTheIndexAndSavesChangedChats)
{
    // Both old ids move to the same new one, so two threads of one chat end up competing for a
    // single index entry.
    DelegationThread older = sessionThread("older", chatID, 1, "s1", "old-1");
    older.turns[0].media = {backendFile("moved", "old-1"), backendFile("kept", "old-1")};
    seed({older, sessionThread("newer", chatID, 2, "s2", "old-2"),
          sessionThread("sessionless", kOtherChat, 3, std::nullopt, "old-1"),
          sessionThread("untouched", "chat-3", 4, "s4")});
    const BackendID fresh{QStringLiteral("new")};
    const BackendIDMap ids{{BackendID{"old-1"}, fresh}, {BackendID{"old-2"}, fresh}};

    // Threads move by their bot id, but a file's locator moves only if the file is in the list
    // passed here. "moved" is listed and gets the new id; "kept" is not and still points to old-1.
    center->rebindFiles(ids, {older.turns[0].media.value(0)});
    EXPECT_EQ(center->thread("older")->backendID, fresh);
    EXPECT_EQ(center->thread("sessionless")->backendID, fresh);
    const QList<FileReference> media = center->thread("older")->turns[0].media;
    EXPECT_EQ(media.value(0).backendLocator()->backendID, fresh);
    EXPECT_EQ(media.value(1).backendLocator()->backendID, BackendID{"old-1"});
    // The later of two threads on the same new id wins; a thread without a session gets no entry.
    EXPECT_EQ(center->indexedThreadID(chatID, fresh), QStringLiteral("newer"));
    EXPECT_EQ(center->indexedThreadID(chatID, BackendID{"old-1"}), std::nullopt);
    EXPECT_EQ(center->indexedThreadID(kOtherChat, fresh), std::nullopt);
    EXPECT_EQ(center->indexedThreadID("chat-3", botID), QStringLiteral("untouched"));
    // chat-3 has no thread on an old id, so it is not saved again.
    EXPECT_EQ(center->dirtyChats(), (QSet<QString>{chatID, kOtherChat}));
    // Lets the pending save finish, so that the checks for dirty chats further down start from
    // none.
    advance(DelegationCenter::saveDelay);
    EXPECT_FALSE(center->hasPendingSave());

    // A session set behind the index's back appears once the index is rebuilt,
    // even by a map that moves nothing.
    const auto setSession = [this](std::optional<QString> sessionID) {
        center->updateThread("sessionless", std::nullopt,
                             [&sessionID](DelegationThread &thread) { thread.sessionID = sessionID; });
        advance(DelegationCenter::saveDelay);
    };
    // Runs the same check on both ways of rebinding.
    for (const bool withFiles : {false, true}) {
        SCOPED_TRACE(withFiles);
        setSession(std::nullopt);
        // An empty map rebuilds the index while the thread has no session, which drops the entry
        // left by the previous pass. The session set next is then unknown to the index, as the
        // assertion confirms.
        center->rebindBackendIDs({});
        setSession(QStringLiteral("s3"));
        ASSERT_EQ(center->indexedThreadID(kOtherChat, fresh), std::nullopt);
        const QList<DelegationThread> unchanged = center->threads();
        // No thread belongs to "unknown", so the map changes no thread and marks no chat, yet the
        // index is built again and now finds the session.
        if (withFiles)
            center->rebindFiles({{BackendID{"unknown"}, botID}}, {});
        else
            center->rebindBackendIDs({{BackendID{"unknown"}, botID}});
        EXPECT_EQ(center->threads(), unchanged);
        EXPECT_TRUE(center->dirtyChats().isEmpty());
        EXPECT_EQ(center->indexedThreadID(kOtherChat, fresh), QStringLiteral("sessionless"));
    }
}

// rebindBackendIDs moves the thread, its index entry and the save mark, but leaves files pointing
// to the old id. Moving chosen files as well is what rebindFiles does.
TEST_F(DelegationCenterChats, RebindingBotIdsLeavesFileLocatorsAlone)
{
    DelegationThread thread = sessionThread("t1", chatID, 1, "s1", "old");
    thread.turns[0].media = {backendFile("m1", "old")};
    seed({thread});
    center->rebindBackendIDs({{BackendID{"old"}, botID}});
    EXPECT_EQ(center->thread("t1")->backendID, botID);
    EXPECT_EQ(center->thread("t1")->turns[0].media.value(0).backendLocator()->backendID, BackendID{"old"});
    EXPECT_EQ(center->indexedThreadID(chatID, botID), QStringLiteral("t1"));
    EXPECT_EQ(center->dirtyChats(), QSet<QString>{chatID});
}
