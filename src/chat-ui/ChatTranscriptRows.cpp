#include "ChatTranscriptRows.h"

#include "AbstractManagerAgent.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "ExchangeProjection.h"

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

QList<MessageRow> ChatTranscriptRows::rows() const
{
    const QString chatID = m_agent.chatID();
    const QList<Exchange> exchanges =
        ExchangeProjection::exchanges(m_store.messages(chatID), m_store.threadsByChat(chatID));
    return transcriptRows::rows(m_agent.messages(), exchanges);
}

QStringList ChatTranscriptRows::textsToPrepare() const
{
    return transcriptRows::textsToPrepare(m_agent.messages());
}

} // namespace nemba
