#include "ChatTranscriptRows.h"

#include "AbstractManagerAgent.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "ExchangeProjection.h"

#include <algorithm>

namespace nemba {

ChatTranscriptRows::ChatTranscriptRows(AbstractManagerAgent &agent, ConversationStore &store,
                                       DelegationCenter *center, ChatTranscriptModel &model, QObject *parent)
    : QObject(parent)
    , m_agent(agent)
    , m_store(store)
    , m_center(center)
    , m_model(model)
{
    connect(&agent, &AbstractManagerAgent::messagesChanged, &model, &ChatTranscriptModel::invalidate);
    connect(&store, &ConversationStore::changes, this, [this](const QSet<QString> &chatIDs) {
        if (chatIDs.contains(m_agent.chatID()))
            m_model.invalidate();
    });
    connect(&store, &ConversationStore::cachesChanged, &model, &ChatTranscriptModel::invalidate);
    if (center) {
        connect(center, &DelegationCenter::attachmentProgressChanged, this,
                [this] { m_model.setAttachmentProgress(m_center->attachmentProgress()); });
        model.setAttachmentProgress(center->attachmentProgress());
    }
    model.setRowsProvider([this] { return rows(); });
}

namespace {

// A message that names a delegated request can own an exchange.
bool mayOwnExchange(const ChatMessage &message)
{
    return message.origin.kind() != MessageOrigin::Kind::user && !message.delegationIDs.isEmpty();
}

// Whether the row pairs its message with the exchange `byReply` gives it.
bool sameExchange(const MessageRow &row, const transcriptRows::ExchangesByReply &byReply)
{
    if (row.message.origin.kind() == MessageOrigin::Kind::user)
        return true;
    const Exchange *exchange = byReply.value(row.message.id);
    return exchange ? row.exchange && *row.exchange == *exchange : !row.exchange;
}

bool ownsNoneFrom(const QList<ChatMessage> &messages, qsizetype from)
{
    return std::none_of(messages.cbegin() + from, messages.cend(), mayOwnExchange);
}

} // namespace

QList<MessageRow> ChatTranscriptRows::rows()
{
    const QString chatID = m_agent.chatID();
    QList<ChatMessage> storeMessages = m_store.messages(chatID);
    QList<DelegationThread> threads = m_store.threadsByChat(chatID);
    QList<ChatMessage> messages = m_agent.messages();

    // An exchange holds its owner and the user's message before it, so
    // changes after every owner leave the exchanges as they were.
    bool sameExchanges = m_hasRows && chatID == m_chatID && threads == m_threads;
    if (sameExchanges) {
        const qsizetype changed = transcriptRows::commonStart(m_storeMessages, storeMessages);
        sameExchanges = ownsNoneFrom(m_storeMessages, changed) && ownsNoneFrom(storeMessages, changed);
    }
    if (!sameExchanges) {
        m_byReply.clear();
        m_exchanges = ExchangeProjection::exchanges(storeMessages, threads, m_store.cacheTest());
        m_byReply = transcriptRows::exchangesByReply(m_exchanges);
    }

    QList<MessageRow> result;
    if (m_hasRows && chatID == m_chatID) {
        // The old and the new last row may change their mark as the newest.
        qsizetype kept =
            std::min({transcriptRows::commonStart(m_messages, messages), m_rows.size() - 1, messages.size() - 1});
        // A thread changed (a reply streams): rows before the first whose
        // exchange changed stay, so the rows cost what changed.
        for (qsizetype i = 0; !sameExchanges && i < kept; ++i) {
            if (!sameExchange(m_rows.at(i), m_byReply)) {
                kept = i;
                break;
            }
        }
        // Reserved once: growing a copied prefix would copy every row again.
        kept = std::max<qsizetype>(kept, 0);
        result.reserve(messages.size());
        result.append(m_rows.constBegin(), m_rows.constBegin() + kept);
        result.append(transcriptRows::rowsFrom(messages, m_byReply, kept));
    } else {
        result = transcriptRows::rowsFrom(messages, m_byReply);
    }

    m_chatID = chatID;
    m_storeMessages = std::move(storeMessages);
    m_threads = std::move(threads);
    m_messages = std::move(messages);
    m_rows = result;
    m_hasRows = true;
    return result;
}

QStringList ChatTranscriptRows::textsToPrepare() const
{
    return transcriptRows::textsToPrepare(m_agent.messages());
}

} // namespace nemba
