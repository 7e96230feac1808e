#pragma once

#include "ChatTranscriptModel.h"
#include "DelegationThread.h"
#include "Exchange.h"

#include <QObject>
#include <QPointer>

namespace nemba {

class AbstractManagerAgent;
class ConversationStore;
class DelegationCenter;

// Feeds a transcript model one chat: the agent's messages paired with the
// store's exchanges, rebuilt (at most once a frame) whenever the agent, the
// chat's messages or threads, or the upload progress change.
class ChatTranscriptRows : public QObject
{
    Q_OBJECT

public:
    // All four must outlive this object.
    ChatTranscriptRows(AbstractManagerAgent &agent, ConversationStore &store, DelegationCenter *center,
                       ChatTranscriptModel &model, QObject *parent = nullptr);

    // The rows as they are now. Rows of messages that kept their place and
    // value since the last call are reused when the exchanges cannot have
    // changed (same threads, same stored messages up to the first change
    // and no delegated message after it).
    [[nodiscard]] QList<MessageRow> rows();
    // The texts the chat pane renders ahead of display.
    [[nodiscard]] QStringList textsToPrepare() const;

private:
    AbstractManagerAgent &m_agent;
    ConversationStore &m_store;
    QPointer<DelegationCenter> m_center;
    ChatTranscriptModel &m_model;

    // What the last rows were made from.
    QString m_chatID;
    QList<ChatMessage> m_storeMessages;
    QList<DelegationThread> m_threads;
    QList<ChatMessage> m_messages;
    QList<Exchange> m_exchanges;
    // Points into m_exchanges, which is never changed in place.
    transcriptRows::ExchangesByReply m_byReply;
    QList<MessageRow> m_rows;
    bool m_hasRows = false;
};

} // namespace nemba
