#include "ChatTranscriptRows.h"

#include "AbstractManagerAgent.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "ExchangeProjection.h"

#include <algorithm>
#include <utility>

namespace nemba {

ChatTranscriptRows::ChatTranscriptRows(AbstractManagerAgent &agent, ConversationStore &store,
                                       DelegationCenter *center, ChatTranscriptModel &model, QObject *parent)
    : QObject(parent)
    , m_agent(agent)
    , m_store(store)
    , m_center(center)
    , m_model(model)
{
    // Tied to this object, not the model: the model outlives the rows of an
    // agent it no longer shows, which must stop invalidating it.
    connect(&agent, &AbstractManagerAgent::messagesChanged, this, [this] { m_model.invalidate(); });
    connect(&store, &ConversationStore::changes, this, [this](const QSet<QString> &chatIDs) {
        if (chatIDs.contains(m_agent.chatID()))
            m_model.invalidate();
    });
    connect(&store, &ConversationStore::cachesChanged, this, [this] { m_model.invalidate(); });
    if (center) {
        connect(center, &DelegationCenter::attachmentProgressChanged, this,
                [this] { m_model.setAttachmentProgress(m_center->attachmentProgress()); });
        model.setAttachmentProgress(center->attachmentProgress());
    }
    model.setRowsProvider([this] { return rows(); });
}

namespace {

// Whether the row pairs its message with the exchange `byReply` gives it.
bool sameExchange(const MessageRow &row, const LiveExchangeProjection &exchanges,
                  const transcriptRows::ExchangesByReply &byReply)
{
    if (row.message.origin.kind() == MessageOrigin::Kind::user)
        return true;
    const qsizetype exchange = byReply.value(row.message.id, -1);
    return exchange >= 0 ? row.exchange && row.exchange == RowExchange(exchanges, exchange) : !row.exchange;
}

} // namespace

ChatTranscriptModel::RowsUpdate ChatTranscriptRows::rows()
{
    const QString chatID = m_agent.chatID();
    MessageList messages = m_agent.messages();
    // The model shows the rows of the last call, one for each message then.
    const QList<MessageRow> &shown = m_model.rows();
    const bool sameChat = m_hasRows && chatID == m_chatID && shown.size() == m_messages.size();
    // Exchanges made ahead for this chat are brought up to date like those of earlier rows.
    const bool projected = !m_hasRows && std::exchange(m_projectedChatID, QString()) == chatID && !chatID.isEmpty();
    if (!sameChat && !projected)
        m_exchanges = LiveExchangeProjection();
    const LiveExchangeProjection::Changes changes =
        m_exchanges.update(m_store.messages(chatID), m_store.threadsByChat(chatID), m_store.cacheTest(),
                           m_agent.messageProjection());
    const LiveExchangeProjection &exchanges = m_exchanges;
    if (changes.all || (changes.moved && !changes.appended) || (!sameChat && !projected)) {
        m_byReply = transcriptRows::exchangesByReply(exchanges);
    } else {
        // An exchange changed in place may have gained its reply: a send's
        // turn starts before the reply waiting for it is linked to it. New
        // exchanges at the end come after every other of their ids.
        for (const qsizetype index : changes.exchanges) {
            if (const std::optional<QString> id = exchanges.replyID(index);
                id && !m_byReply.contains(*id))
                m_byReply.insert(*id, index);
        }
    }

    qsizetype kept = 0;
    if (sameChat) {
        // The old and the new last row may change their mark as the newest.
        kept = std::min({transcriptRows::commonStart(m_messages, messages), shown.size() - 1, messages.size() - 1});
        if (changes.all) {
            for (qsizetype i = 0; i < kept; ++i) {
                if (!sameExchange(shown.at(i), exchanges, m_byReply)) {
                    kept = i;
                    break;
                }
            }
        } else {
            // A reply streams, or a turn starts: rows before the first whose
            // exchange changed or is new stay, found from the end, where the
            // streaming reply is. Exchanges that only moved are equal to the
            // ones their rows hold. A reply whose message is among the rows
            // made again anyway (the streaming one, a new one) is not looked
            // for in the rows before them, which would walk a long chat's
            // every row at each update.
            const auto isNew = [&](const QString &id) {
                for (qsizetype i = messages.size() - 1; i >= kept; --i) {
                    if (messages.at(i).id == id)
                        return true;
                }
                return false;
            };
            for (const qsizetype index : changes.exchanges) {
                const std::optional<QString> id = exchanges.replyID(index);
                if (!id || isNew(*id))
                    continue;
                for (qsizetype i = kept - 1; i >= 0; --i) {
                    if (shown.at(i).message.id == *id) {
                        kept = i;
                        break;
                    }
                }
            }
        }
        kept = std::max<qsizetype>(kept, 0);
    }
    ChatTranscriptModel::RowsUpdate update(kept, transcriptRows::rowsFrom(messages, exchanges, m_byReply, kept));

    m_chatID = chatID;
    m_messages = std::move(messages);
    m_hasRows = true;
    return update;
}

void ChatTranscriptRows::projectExchanges()
{
    if (m_hasRows)
        return;
    const QString chatID = m_agent.chatID();
    m_exchanges = LiveExchangeProjection();
    m_exchanges.update(m_store.messages(chatID), m_store.threadsByChat(chatID), m_store.cacheTest(),
                       m_agent.messageProjection());
    m_byReply = transcriptRows::exchangesByReply(m_exchanges);
    m_projectedChatID = chatID;
}

QStringList ChatTranscriptRows::textsToPrepare() const
{
    return transcriptRows::textsToPrepare(m_agent.messages());
}

} // namespace nemba
