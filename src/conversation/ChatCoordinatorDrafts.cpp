// The coordinator's drafts, sending and the titles of new chats.

#include "ChatCoordinator.h"

#include "AgentMention.h"
#include "ChatStore.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "ManagerRequestText.h"

#include "BackendRegistry.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"

#include <algorithm>

namespace nemba {

// Typing posts a draft edit that two delayed actions pick up, one to save it and one to prewarm
// the agent. Sending empties the draft, hands its content to the agent and turns a prepared draft
// into a real chat. The first user message of a chat also starts a title task, which waits for the
// reply, suggests a title and applies it only if the old one still stands. Title tasks carry
// serial numbers so that an old task cannot remove the entry of a newer one.
NEMBA_DECLARE_LOGGING_CATEGORY(lcChats)

void ChatCoordinator::setDraftText(const QString &text)
{
    if (text != m_draftText)
        assignDraftText(text);
    if (text.isEmpty()) {
        // Emptying the draft arms the warm-up again for the next first character.
        m_warmedForDraft = false;
    } else if (!m_warmedForDraft) {
        // The first character of a draft gets the agent and the registry ready.
        m_warmedForDraft = true;
        m_agent->prewarm(text);
        if (isOnDraft())
            startRegistryWarmUp();
    }
    postDraftEdit(DraftEdit{m_activeID, text, m_recipient});
}

// Each call overwrites both pending slots, so a timer that fires acts on the latest edit. The
// exchange empties the slot, so no edit is handled twice.
void ChatCoordinator::postDraftEdit(DraftEdit edit)
{
    m_pendingWrite = edit;
    m_pendingPrewarm = std::move(edit);
    m_writeTimer.start(draftWriteDelay, [this] {
        if (const std::optional<DraftEdit> settled = std::exchange(m_pendingWrite, std::nullopt))
            writeDraft(*settled);
    });
    m_prewarmTimer.start(draftPrewarmDelay, [this] {
        if (const std::optional<DraftEdit> settled = std::exchange(m_pendingPrewarm, std::nullopt))
            prewarmDraft(*settled);
    });
}

// Saves under the id the edit was made for, not the active one: text typed in chat A is still
// stored in A after a switch to B. An edit without text writes nothing.
void ChatCoordinator::writeDraft(const DraftEdit &edit)
{
    if (!edit.text)
        return;
    // The chat was deleted, or was a new chat that has been left unsaved.
    if (edit.id != m_activeID && !m_conversations->chat(edit.id))
        return;
    m_store.saveDraft(edit.id, *edit.text, edit.recipient ? std::optional(edit.recipient->backendID) : std::nullopt,
                      edit.recipient && edit.recipient->isDM);
}

void ChatCoordinator::prewarmDraft(const DraftEdit &edit)
{
    // Unlike the write, prewarming is pointless once the user has moved to another chat, so a late
    // edit is dropped.
    if (edit.id == m_activeID && edit.text)
        m_agent->prewarm(*edit.text);
}

void ChatCoordinator::send(const BackendSessionConfigurationChange &configuration)
{
    // Copied because the draft is cleared before these values are used.
    const QString text = m_draftText;
    const QList<FileReference> attachments = m_draftAttachments;
    const std::optional<ChatRecipient> recipient = m_recipient;
    // Returns before anything is cleared, so the draft survives an attempt to send during a reply.
    if (m_agent->isResponding())
        return;
    if (text.trimmed().isEmpty() && attachments.isEmpty())
        return;
    const MessageList before = m_agent->messages();
    // Must be read before the agent sends, or the new message could count as an earlier one and
    // the chat would get no title.
    const bool hadUserMessage = std::any_of(before.cbegin(), before.cend(), [](const ChatMessage &message) {
        return message.origin.kind() == MessageOrigin::Kind::user;
    });
    const QString chatID = m_activeID;
    const AgentPointer agent = m_agent;

    assignDraftText(QString());
    setDraftAttachments({});
    m_warmedForDraft = false;

    const std::optional<BackendID> backendID = recipient ? std::optional(recipient->backendID) : std::nullopt;
    agent->send(text, attachments, backendID, configuration);
    m_store.saveDraft(chatID, QString(), backendID, recipient && recipient->isDM);
    if (agent == m_preparedDraft)
        promoteDraft();
    else
        markRecent(chatID);

    if (hadUserMessage)
        return;
    const std::optional<Chat> chat = m_conversations->chat(chatID);
    if (!chat)
        return;
    const QString titleText =
        requestText(AgentMention::removingMentions(text, m_registry.configurations()), attachments);
    cancelTitleTask(chatID);
    // Captured by the task and stored with its entry, which lets endTitleTask tell this task from
    // a later one for the same chat.
    const quint64 serial = ++m_nextTitleSerial;
    const QPointer<ChatCoordinator> self(this);
    const QPointer<AbstractManagerAgent> weakAgent(agent.get());
    const TitleSuggester suggest = m_services.suggestTitle;
    const QString oldTitle = chat->title;
    TaskHandle<> task = startTask([=](CancellationToken token) {
        return generateTitle(self, weakAgent, chatID, suggest, titleText, oldTitle, serial, token);
    });
    // A task that ended before its first wait has nothing left to cancel.
    if (!task.isFinished())
        m_titleTasks.insert(chatID, TitleTask{serial, task});
}

void ChatCoordinator::promoteDraft()
{
    // Applies only while the prepared draft is the active agent. It keeps its id as a chat, and a
    // new draft with a fresh id takes its place.
    if (!m_preparedDraft || m_preparedDraft != m_agent)
        return;
    m_chatAgents.insert(m_activeID, m_agent);
    m_preparedDraft.reset();
    markRecent(m_activeID);
    m_preparedDraft = makeAgent(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), false);
}

void ChatCoordinator::cancelTitleTask(const QString &chatID)
{
    const auto it = m_titleTasks.constFind(chatID);
    if (it == m_titleTasks.cend())
        return;
    // Copied and erased before cancelling, so a task that ends inside cancel finds no entry to
    // touch.
    const TitleTask task = *it;
    m_titleTasks.erase(it);
    if (task.handle)
        task.handle->cancel();
}

void ChatCoordinator::endTitleTask(const QString &chatID, quint64 serial)
{
    const auto it = m_titleTasks.constFind(chatID);
    // If task 4 was replaced by task 5, the end of task 4 finds serial 5 here and leaves that
    // entry alone.
    if (it != m_titleTasks.cend() && it->serial == serial)
        m_titleTasks.erase(it);
}

QCoro::Task<> ChatCoordinator::generateTitle(QPointer<ChatCoordinator> self, QPointer<AbstractManagerAgent> agent,
                                             QString chatID, TitleSuggester suggest, QString titleText,
                                             QString oldTitle, quint64 serial, CancellationToken token)
{
    // Never name a chat while its reply is still being produced.
    if (agent && agent->isResponding()) {
        if (std::optional<TaskHandle<>> turn = agent->turn()) {
            try {
                co_await turn->result();
            } catch (...) {
                // Only its end matters here.
            }
        }
    }
    // The wait above may have been long: the chat may have been renamed, which cancels the token,
    // or the coordinator may be gone.
    if (token.isCancelled() || !self) {
        if (self)
            self->endTitleTask(chatID, serial);
        co_return;
    }
    QCoro::Task<std::optional<QString>> suggesting = suggest(titleText);
    const std::optional<QString> title = co_await std::move(suggesting);
    if (!self)
        co_return;
    // The token is tested before replaceTitle, so a cancelled task does not change the title.
    // replaceTitle also fails if the title is no longer the one seen when the message was sent.
    if (!title || token.isCancelled() || !self->m_store.replaceTitle(chatID, oldTitle, *title)) {
        self->endTitleTask(chatID, serial);
        co_return;
    }
    // Held apart from the coordinator so that a refused rename can still be taken back if only the
    // coordinator goes away.
    const QPointer<ChatStore> store(&self->m_store);
    const QPointer<DelegationCenter> center(&self->m_center);
    bool renamed = false;
    try {
        TaskHandle<bool> renaming = center->renameSessions(chatID, *title);
        renamed = co_await renaming.result();
    } catch (...) {
        renamed = false;
    }
    // The bots kept the old names: so does the chat, unless the user renamed it meanwhile.
    if (!renamed && store && center && store->replaceTitle(chatID, *title, oldTitle)) {
        try {
            TaskHandle<bool> renaming = center->renameSessions(chatID, oldTitle);
            co_await renaming.result();
        } catch (...) {
            setAside(lcChats(), "Giving the bots' sessions the chat's old title back");
        }
    }
    if (self)
        self->endTitleTask(chatID, serial);
}

} // namespace nemba
