// The agent's life: loading, the feeds it listens to, and accepting messages.

#include "ManagerAgent.h"

#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "ExchangeProjection.h"
#include "LanguageModel.h"

#include "BackendRegistry.h"

#include <QSet>

namespace nemba {

namespace {

// Fills the gaps once, so later code can call modelIsAvailable, makeSelector and the clock without
// null checks. The default selector factory returns null, which prewarm has to allow for.
ManagerAgent::Services managerWithDefaults(ManagerAgent::Services services)
{
    if (!services.tracing)
        services.tracing = BackendTurnTracing::none();
    if (!services.modelIsAvailable)
        services.modelIsAvailable = [] { return false; };
    if (!services.makeSelector)
        services.makeSelector = [] { return std::unique_ptr<BackendSelecting>(); };
    if (!services.clock)
        services.clock = &Clock::system();
    return services;
}

} // namespace

// Attaching comes after construction, once the object is fully built and owned by a shared
// pointer. With attach false the agent still has its first projection of the chat but receives no
// updates.
std::shared_ptr<ManagerAgent> ManagerAgent::make(BackendRegistry &registry, ConversationStore &store,
                                                 DelegationCenter &center, const QString &chatID, bool attach,
                                                 Services services)
{
    auto agent = std::make_shared<ManagerAgent>(Key(), registry, store, center, chatID, std::move(services));
    if (attach)
        agent->attach();
    agent->prewarm(QString());
    return agent;
}

ManagerAgent::ManagerAgent(Key, BackendRegistry &registry, ConversationStore &store, DelegationCenter &center,
                           QString chatID, Services services)
    : m_registry(registry)
    , m_store(store)
    , m_center(center)
    , m_chatID(std::move(chatID))
    , m_services(managerWithDefaults(std::move(services)))
{
    // Fills the messages without emitting anything, so they can be read before attach has run.
    m_projection.update(m_store.messages(m_chatID), m_store.threadsByChat(m_chatID), m_store.cacheTest());
    m_messages = m_projection.messages();
}

ManagerAgent::~ManagerAgent()
{
    // A listener that is gone would swallow the chat's completions; without
    // one the center keeps them for the next agent to replay.
    if (m_isAttached)
        m_center.listeners().remove(m_chatID);
}

void ManagerAgent::refresh()
{
    // The messages are brought up to date before changed() goes out, so listeners read the new
    // state. changed() is emitted even when the messages stayed the same.
    projectMessages();
    Q_EMIT changed();
}

void ManagerAgent::projectMessages()
{
    // Streamed updates change a thread, not the chat's messages: only the
    // owners of what changed are projected and compared again.
    if (m_projection.update(m_store.messages(m_chatID), m_store.threadsByChat(m_chatID), m_store.cacheTest())) {
        m_messages = m_projection.messages();
        Q_EMIT messagesChanged();
    }
}

void ManagerAgent::setResponding(bool responding)
{
    // Signals go out only on a real flip, and after the member is set, so a listener that reads
    // the state sees the new value.
    if (m_isResponding == responding)
        return;
    m_isResponding = responding;
    Q_EMIT isRespondingChanged();
    Q_EMIT changed();
}

void ManagerAgent::attach()
{
    if (m_isAttached)
        return;
    // Set before any signal goes out, so a listener that calls attach again during refresh returns
    // at once instead of connecting twice.
    m_isAttached = true;
    refresh();

    // Connections to `this` end with the agent, so no callback outlives it.
    const auto relay = [this] { Q_EMIT changed(); };
    // The handles are kept so that stopListening can cut these feeds while the agent itself lives
    // on.
    m_subscriptions = {
        connect(&m_registry, &BackendRegistry::configurationsChanged, this, relay),
        connect(&m_registry, &BackendRegistry::pairedComputersChanged, this, relay),
        connect(&m_registry, &BackendRegistry::statusesChanged, this, relay),
        connect(&m_registry, &BackendRegistry::capabilitiesChanged, this, relay),
        connect(&m_registry, &BackendRegistry::pairedComputerStatusesChanged, this, relay),
        connect(&m_registry, &BackendRegistry::isReconcilingConnectionsChanged, this, relay),
        m_store.connectChatChanges(m_chatID, this, [this] { refresh(); }),
        connect(&m_center, &DelegationCenter::attachmentProgressChanged, this,
                [this] { noteAttachmentProgress(); }),
        connect(&m_center, &DelegationCenter::deliveries, this,
                [this](const QSet<QString> &attachmentIDs) {
                    if (m_isDiscarded)
                        return;
                    // The ids already delivered are joined with the new ones, so the store is
                    // given the whole set even if an earlier signal was missed.
                    m_store.markDelivered(m_chatID, m_center.deliveredAttachmentIDs() | attachmentIDs);
                    refresh();
                }),
    };
    // Depends on the refresh above, because progress is filtered by the attachments found in
    // m_messages.
    noteAttachmentProgress();

    if (!m_isDiscarded) {
        m_store.markDelivered(m_chatID, m_center.deliveredAttachmentIDs());
        refresh();
    }
    // Registering and connecting come before the backlog is taken below. A thread that completes
    // after the backlog was read then reaches the handler instead of being left behind.
    m_center.listeners().insert(m_chatID);
    m_subscriptions.append(connect(&m_center, &DelegationCenter::completions, this,
                                   [this](const DelegationThread &thread) {
                                       // The signal carries threads of other chats too, so the
                                       // chat id is checked first. A thread without turns has no
                                       // last turn whose reply could be recorded.
                                       if (thread.chatID != m_chatID || m_isDiscarded || thread.turns.isEmpty())
                                           return;
                                       m_store.recordTurnReply(m_chatID, thread.turns.constLast().id);
                                       refresh();
                                   }));

    // Threads that finished while nobody listened.
    for (const DelegationThread &thread : m_center.takeUndelivered(m_chatID)) {
        if (m_isDiscarded || thread.turns.isEmpty())
            continue;
        m_store.recordTurnReply(m_chatID, thread.turns.constLast().id);
        refresh();
    }
}

void ManagerAgent::noteAttachmentProgress()
{
    QSet<QString> attachmentIDs;
    for (const ChatMessage &message : std::as_const(m_messages)) {
        for (const FileReference &file : message.attachments)
            attachmentIDs.insert(file.id);
    }
    // Keeps only the entries for files in this chat. With progress for files a, b and c and
    // messages holding a and c, two entries remain, and changes to b cause no signal.
    QMap<QString, double> progress;
    const QMap<QString, double> &all = m_center.attachmentProgress();
    for (auto entry = all.cbegin(); entry != all.cend(); ++entry) {
        if (attachmentIDs.contains(entry.key()))
            progress.insert(entry.key(), entry.value());
    }
    if (progress == m_attachmentProgress)
        return;
    m_attachmentProgress = std::move(progress);
    Q_EMIT changed();
}

void ManagerAgent::stopListening()
{
    if (!m_isAttached)
        return;
    // Clearing the flag also stops the destructor from removing the chat id a second time, when
    // another agent may have registered it.
    m_isAttached = false;
    m_center.listeners().remove(m_chatID);
    for (const QMetaObject::Connection &subscription : std::as_const(m_subscriptions))
        disconnect(subscription);
    m_subscriptions.clear();
}

// Ends the running turn, drops the selector and cuts the feeds. The flag set last makes later
// calls to send and retry return before they write to the store.
void ManagerAgent::detach()
{
    if (m_turn)
        m_turn->cancel();
    m_selector.reset();
    stopListening();
    m_isDiscarded = true;
}

void ManagerAgent::send(const QString &text, const QList<FileReference> &attachments,
                        const std::optional<BackendID> &recipient,
                        const BackendSessionConfigurationChange &configuration)
{
    const QString trimmed = text.trimmed();
    // Attachments alone are enough to send, and text of only spaces counts as empty. While a turn
    // is responding the call does nothing, so callers shouldn't clear a draft on the assumption
    // that it was taken.
    if ((trimmed.isEmpty() && attachments.isEmpty()) || m_isResponding)
        return;

    QString stored = trimmed;
    // With a recipient given or a bot bound by the last session, mentions no longer decide
    // anything and are rewritten. Otherwise, with two or more configurations, they are linked;
    // with fewer, the trimmed text is stored as it is.
    if (recipient || lastSessionBackend())
        stored = AgentMention::rewriteMentionRanges(trimmed);
    else if (m_registry.configurations().size() > 1)
        stored = AgentMention::linkingMentions(trimmed, m_registry.configurations());

    if (m_isDiscarded)
        return;
    // The message must be stored first, because the turn needs the id returned here. The refresh
    // in between shows it before the turn starts.
    const QString placeholderID = m_store.addMessage(m_chatID, stored, attachments);
    refresh();
    startTurn(TurnArguments{stored, attachments, recipient, configuration, placeholderID});
}

void ManagerAgent::retry(const QString &messageID, const std::optional<BackendID> &recipient)
{
    if (m_isResponding)
        return;
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_messages.size() && index < 0; ++i) {
        if (m_messages.at(i).id == messageID)
            index = i;
    }
    // An unknown id leaves index at -1 and is ignored, as is a reply that was not interrupted.
    if (index < 0 || !m_messages.at(index).wasInterrupted)
        return;
    // Holds a copy, not a reference, because refresh() below replaces m_messages while the request
    // is still needed.
    std::optional<ChatMessage> request;
    // Takes the nearest user message before the reply. If the interrupted reply is at 5 and user
    // messages are at 1 and 4, the one at 4 is sent again.
    for (qsizetype i = index - 1; i >= 0 && !request; --i) {
        if (m_messages.at(i).origin.kind() == MessageOrigin::Kind::user)
            request = m_messages.at(i);
    }
    if (!request)
        return;

    // A discarded agent writes nothing into the chat, the settled reply included.
    if (m_isDiscarded)
        return;
    // The old reply is settled before the request is added again. The stored text is reused
    // unchanged, with a blank configuration change, so settings sent with the first attempt are
    // not repeated.
    m_store.interruptReply(m_chatID, messageID);
    const QString placeholderID = m_store.addMessage(m_chatID, request->content, request->attachments);
    refresh();
    startTurn(TurnArguments{request->content, request->attachments, recipient, BackendSessionConfigurationChange(),
                            placeholderID});
}

void ManagerAgent::stop()
{
    if (m_turn)
        m_turn->cancel();
    // Projects straight from the store instead of using m_messages, so threads are judged by their
    // current status.
    const QList<Exchange> exchanges = ExchangeProjection::exchanges(
        m_store.messages(m_chatID), m_store.threadsByChat(m_chatID), m_store.cacheTest());
    for (const Exchange &exchange : exchanges) {
        // Covers work that goes on outside m_turn. Queued exchanges and those without a status
        // don't match and are left alone.
        if (exchange.status == ExchangeStatus::running)
            m_center.cancelTurn(exchange.threadID);
    }
}

bool ManagerAgent::needsChoice() const
{
    return isOpen() && m_registry.connectedConfigurations().size() > 1;
}

void ManagerAgent::prewarm(const QString &draft)
{
    // A mention in the draft settles the choice by itself, so an existing selector is dropped, as
    // it is when there is nothing to choose or no model. This test runs before the responding
    // check and so applies during a turn too.
    if (!needsChoice() || AgentMention::firstMentionedBackendID(draft, m_registry.configurations())
        || !m_services.modelIsAvailable()) {
        m_selector.reset();
        return;
    }
    // A running turn's choice may be under way: leave the selector as it is.
    if (m_isResponding)
        return;
    // An existing selector is reused as the draft changes. The factory may return null, hence the
    // second check.
    if (!m_selector)
        m_selector = m_services.makeSelector();
    if (m_selector)
        m_selector->prewarm();
}

} // namespace nemba
