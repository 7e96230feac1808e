// The coordinator's operations on whole chats: deleting (with the bots'
// sessions), archiving with undo, renaming, and the chats of a removed bot.

#include "ChatCoordinator.h"

#include "ChatStore.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "DeletedOriginStore.h"
#include "ExchangeProjection.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"

#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>

namespace nemba {

// Deleting a chat has two halves: deleteChat takes the chat out of the coordinator's state and
// stages its stored copy at once, then settleDeletion waits for the bots and either commits or
// brings the chat back. Archiving flips one flag in both the delegation center and the store, and
// can be replayed from the undo stack. Renaming changes the title first and takes it back if the
// bots refuse. Removing a backend and pruning old archived chats both run through deleteChat, one
// chat at a time.
NEMBA_DECLARE_LOGGING_CATEGORY(lcChats)

namespace {

// What the bots said, each sentence once; `otherwise` when none said anything.
QString refusalText(const QStringList &refusals, const QString &otherwise)
{
    // Empty sentences and repeats are dropped and the first appearance sets the order: "Busy", "",
    // "Busy", "Offline" becomes "Busy" and "Offline" on two lines.
    QStringList sentences;
    for (const QString &sentence : refusals) {
        if (!sentence.isEmpty() && !sentences.contains(sentence))
            sentences.append(sentence);
    }
    return sentences.isEmpty() ? otherwise : sentences.join(QLatin1Char('\n'));
}

} // namespace

// Archiving as one undo step: undo unarchives, redo archives again. The
// archive itself has happened when the step is pushed, so the push's redo is skipped.
class ArchiveChatCommand final : public QUndoCommand
{
public:
    // The coordinator is held weakly, because the stack that owns this command may outlive it.
    ArchiveChatCommand(ChatCoordinator &coordinator, QString chatID)
        : QUndoCommand(QStringLiteral("Archive Chat"))
        , m_coordinator(&coordinator)
        , m_chatID(std::move(chatID))
    {
    }

    void undo() override { run(&ChatCoordinator::unarchiveChat); }

    void redo() override
    {
        // The exchange returns the old value: the call made by push sees false and does nothing,
        // later calls see true and archive.
        if (std::exchange(m_pushed, true))
            run(&ChatCoordinator::archiveChat);
    }

private:
    // Runs one coordinator operation with m_isUndoing set, so that archiveChat does not push a
    // second command for a step that is being replayed. If the chat is no longer found, the
    // operation returns without effect.
    void run(void (ChatCoordinator::*operation)(const QString &))
    {
        if (!m_coordinator)
            return;
        const bool wasUndoing = std::exchange(m_coordinator->m_isUndoing, true);
        (m_coordinator->*operation)(m_chatID);
        // Checked again because the operation may have led to the coordinator's destruction. The
        // earlier value is put back rather than false, so a nested run does not clear the flag of
        // the outer one.
        if (m_coordinator)
            m_coordinator->m_isUndoing = wasUndoing;
    }

    QPointer<ChatCoordinator> m_coordinator;
    QString m_chatID;
    bool m_pushed = false;
};

// A null stack turns undo off: archiveChat then archives without pushing a step.
void ChatCoordinator::setUndoStack(QUndoStack *stack)
{
    m_undoStack = stack;
}

QUndoStack *ChatCoordinator::undoStack() const
{
    return m_undoStack;
}

void ChatCoordinator::deleteChat(const QString &chatID)
{
    if (!m_conversations->chat(chatID))
        return;
    // The removed threads are kept, since settleDeletion needs them to record their sessions or to
    // put them back.
    const QList<DelegationThread> threads = m_center.removeChat(chatID);
    const auto refusals = std::make_shared<QStringList>();
    const TaskHandle<bool> deletion = m_center.deleteSessions(threads, refusals);
    // Taken before selectAfterRemoval makes another chat the active one.
    const bool wasActive = chatID == m_activeID;

    const AgentPointer removed = m_chatAgents.take(chatID);
    m_recentIDs.removeAll(chatID);
    cancelTitleTask(chatID);
    if (m_preparedDraft && m_preparedDraft->chatID() == chatID)
        m_preparedDraft.reset();
    // The active chat's agent is m_agent, so it is detached through that pointer, and an agent
    // from the map only when another chat is active. No agent is detached twice.
    if (wasActive)
        m_agent->detach();
    else if (removed)
        removed->detach();

    // Collects the files that the chat and its threads refer to while the outcome is open.
    // settleDeletion removes the entry on success and on refusal alike.
    StagedDeletion staged;
    if (const std::optional<Chat> chat = m_store.stageDelete(chatID))
        staged.attachments = chat->messages.attachments();
    for (const DelegationThread &thread : threads)
        staged.threadFiles.append(thread.fileReferences());
    m_stagedDeletions.insert(chatID, staged);

    if (wasActive) {
        // The chat has been staged for deletion by now, so the choice is made from what is left.
        selectAfterRemoval(std::nullopt);
    } else {
        ensurePreparedDraft();
        prepareRecentAgents();
    }
    settleDeletion(QPointer<ChatCoordinator>(this), deletion, refusals, threads, chatID, &m_deletedOrigins,
                   QPointer<ChatStore>(&m_store), QPointer<DelegationCenter>(&m_center), &m_delegationStore);
}

// Arguments come by value and the coordinator, store and center as weak pointers, because any of
// them may go away during the wait. The store and center are tested apart from the coordinator, so
// the outcome still reaches them when the coordinator is gone.
QCoro::Task<> ChatCoordinator::settleDeletion(QPointer<ChatCoordinator> self, TaskHandle<bool> deletion,
                                              std::shared_ptr<QStringList> refusals, QList<DelegationThread> threads,
                                              QString chatID, DeletedOriginStore *origins, QPointer<ChatStore> store,
                                              QPointer<DelegationCenter> center, DelegationStore *delegationStore)
{
    bool deleted = false;
    try {
        deleted = co_await deletion.result();
    } catch (...) {
        // An exception counts as a refusal, so the chat is restored and not lost.
        deleted = false;
    }
    if (deleted) {
        for (const DelegationThread &thread : std::as_const(threads)) {
            // A thread that never got a session has nothing to record.
            if (thread.sessionID)
                origins->record({*thread.sessionID}, thread.backendID);
        }
        if (store)
            store->commitDelete(chatID);
        if (center) {
            (void)center->takeUndelivered(chatID);
            // Its threads are gone, so this only forgets the id; no bot is asked.
            center->setArchived(chatID, false);
        }
        delegationStore->deleteChat(chatID);
        if (self) {
            self->m_stagedDeletions.remove(chatID);
            self->sweepMediaNow();
        }
    } else {
        // The bots kept the sessions: the chat comes back with its threads, not as the active one.
        if (center)
            center->reinsertThreads(threads);
        if (store)
            store->restoreDelete(chatID);
        if (self) {
            self->m_stagedDeletions.remove(chatID);
            self->prepareRecentAgents();
            self->m_notices->post(QStringLiteral("Couldn’t delete the chat"),
                                  refusalText(*refusals, QStringLiteral("The bot kept the chat, so it is back in the list.")));
        }
    }
}

// Picks the preferred chat if it is still active, else the first active chat, else the prepared
// draft. Call it after the chat has left the active list, or the fallback could select the chat
// being removed.
void ChatCoordinator::selectAfterRemoval(const std::optional<QString> &preferredID)
{
    const QList<Chat> chats = m_conversations->activeChats();
    std::optional<Chat> candidate;
    if (preferredID) {
        const auto found = std::find_if(chats.cbegin(), chats.cend(),
                                        [&](const Chat &chat) { return chat.id == *preferredID; });
        if (found != chats.cend())
            candidate = *found;
    }
    if (!candidate && !chats.isEmpty())
        candidate = chats.constFirst();

    if (!candidate) {
        // The draft must exist before the next line can activate it.
        ensurePreparedDraft();
        activate(m_preparedDraft, QString(), std::nullopt, false);
    } else {
        const AgentPointer agent = agentFor(candidate->id);
        markRecent(candidate->id);
        activate(agent, candidate->draft, candidate->backendID, candidate->isDM);
    }
    ensurePreparedDraft();
    prepareRecentAgents();
}

// Gives the following chat, or the previous one for the last: in A, B, C, leaving B gives C and
// leaving C gives B. The early return for a single chat keeps index - 1 from going below zero.
std::optional<QString> ChatCoordinator::neighbourChatID(const QString &chatID) const
{
    const QList<Chat> chats = m_conversations->activeChats();
    const auto found =
        std::find_if(chats.cbegin(), chats.cend(), [&](const Chat &chat) { return chat.id == chatID; });
    if (found == chats.cend() || chats.size() == 1)
        return std::nullopt;
    const qsizetype index = found - chats.cbegin();
    return index + 1 < chats.size() ? chats.at(index + 1).id : chats.at(index - 1).id;
}

void ChatCoordinator::archiveChat(const QString &chatID)
{
    const std::optional<Chat> chat = m_conversations->chat(chatID);
    if (!chat || chat->isArchived())
        return;
    const bool wasActive = chatID == m_activeID;
    std::optional<QString> next;
    if (wasActive) {
        // Asked while the chat is still in the active list; after archiving it would not be found
        // there and would have no neighbour.
        next = neighbourChatID(chatID);
        leaveCurrentChat();
    }
    m_center.setArchived(chatID, true);
    m_store.archiveChat(chatID, m_services.now());
    m_recentIDs.removeAll(chatID);
    retireAgent(chatID);
    if (wasActive)
        selectAfterRemoval(next);
    prepareRecentAgents();
    // The stack takes ownership of the command. Pushing during a replay would discard the steps
    // still waiting to be redone.
    if (m_undoStack && !m_isUndoing)
        m_undoStack->push(new ArchiveChatCommand(*this, chatID));
}

// Opens the chat again as well as clearing the flag. It pushes no undo step of its own, and a chat
// that is not archived is left alone.
void ChatCoordinator::unarchiveChat(const QString &chatID)
{
    const std::optional<Chat> chat = m_conversations->chat(chatID);
    if (!chat || !chat->isArchived())
        return;
    m_center.setArchived(chatID, false);
    m_store.unarchiveChat(chatID);
    openBotChat(chatID, false);
    prepareRecentAgents();
}

void ChatCoordinator::renameChat(const QString &chatID, const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    const std::optional<Chat> chat = m_conversations->chat(chatID);
    if (!chat)
        return;
    const QString oldTitle = chat->title;
    // Stops a title still being generated from competing with the one the user chose.
    cancelTitleTask(chatID);
    m_store.renameChat(chatID, trimmed);
    const auto refusals = std::make_shared<QStringList>();
    settleRename(QPointer<ChatCoordinator>(this), m_center.renameSessions(chatID, trimmed, refusals), refusals, chatID,
                 trimmed, oldTitle);
}

QCoro::Task<> ChatCoordinator::settleRename(QPointer<ChatCoordinator> self, TaskHandle<bool> rename,
                                            std::shared_ptr<QStringList> refusals, QString chatID, QString title,
                                            QString oldTitle)
{
    bool renamed = false;
    try {
        renamed = co_await rename.result();
    } catch (...) {
        renamed = false;
    }
    // The notice below is posted even if the chat has been renamed again and keeps its newer
    // title.
    if (renamed || !self)
        co_return;
    self->m_notices->post(QStringLiteral("Couldn’t rename the chat"),
                          refusalText(*refusals, QStringLiteral("The bot kept the chat’s old title.")));
    // The bots refused: the chat takes its old title back unless it was renamed again meanwhile.
    if (!self->m_store.replaceTitle(chatID, title, oldTitle))
        co_return;
    // The coordinator is not used after this wait, so it needs no second check. A failure here is
    // only set aside, with no further notice.
    try {
        TaskHandle<bool> renaming = self->m_center.renameSessions(chatID, oldTitle);
        co_await renaming.result();
    } catch (...) {
        setAside(lcChats(), "Giving the bots' sessions the chat's old title back");
    }
}

// Without a stored chat the conversation exists only as the current draft, so its text, recipient
// and attachments are cleared instead.
void ChatCoordinator::deleteDM(const BackendID &backendID)
{
    if (const std::optional<Chat> dm = m_conversations->dmChat(backendID)) {
        deleteChat(dm->id);
        return;
    }
    if (!isDMRecipient(backendID))
        return;
    assignDraftText(QString());
    setRecipient(std::nullopt);
    setDraftAttachments({});
    // Supersedes a pending debounced write, which then writes nothing.
    postDraftEdit(DraftEdit{m_activeID, std::nullopt, std::nullopt});
}

// The chat's own backend is compared first; only if it differs are the exchanges built, to find a
// bot that took part without being the chat's backend.
bool ChatCoordinator::usesBackend(const Chat &chat, const BackendID &backendID) const
{
    if (chat.backendID == backendID)
        return true;
    const QList<Exchange> exchanges = ExchangeProjection::exchanges(m_conversations->messages(chat.id),
                                                                    m_conversations->threadsByChat(chat.id));
    return std::any_of(exchanges.cbegin(), exchanges.cend(),
                       [&](const Exchange &exchange) { return exchange.backendID == backendID; });
}

void ChatCoordinator::backendRemoved(const BackendID &backendID)
{
    // The ids are gathered first so that deleteChat does not change the chats while they are being
    // walked.
    QStringList ids;
    for (const Chat &chat : m_conversations->cachedChats()) {
        if (usesBackend(chat, backendID))
            ids.append(chat.id);
    }
    for (const QString &id : std::as_const(ids))
        deleteChat(id);
    // Tested after the deletions, since these can move the selection to a draft.
    if (m_recipient && m_recipient->backendID == backendID && isOnDraft()) {
        setRecipient(std::nullopt);
        assignDraftText(QString());
    }
}

void ChatCoordinator::pruneArchivedChats(const QDateTime &date)
{
    // The cut-off is the given date minus the archive lifetime. Each chat found goes through the
    // normal deletion, so a bot can still refuse and bring it back.
    const QStringList ids = m_conversations->archivedBefore(date.addSecs(-archiveLifetimeSeconds));
    for (const QString &id : ids)
        deleteChat(id);
}

// Tells the delegation center which cached chats are archived. It only sets the flag and never
// clears it for the others.
void ChatCoordinator::syncArchivedChats()
{
    for (const Chat &chat : m_conversations->cachedChats()) {
        if (chat.archivedAt)
            m_center.setArchived(chat.id, true);
    }
}

} // namespace nemba
