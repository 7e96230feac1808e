#pragma once

#include "ChatTranscriptModel.h"
#include "DelegationThread.h"
#include "Exchange.h"
#include "ExchangeProjection.h"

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

    // The rows as they are now, as a change of the rows the model shows:
    // rows of messages that kept their place and value since the last call
    // stay there up to the first row whose exchange changed, and only the
    // rows after them are made. The exchanges are kept between calls and
    // only those a change touched are made again.
    [[nodiscard]] ChatTranscriptModel::RowsUpdate rows();
    // Pairs the chat's messages with its exchanges ahead of the first rows,
    // which then only make the rows: a long chat's switch spreads the two
    // over passes of the event loop of their own.
    void projectExchanges();
    // The texts the chat pane renders ahead of display.
    [[nodiscard]] QStringList textsToPrepare() const;

private:
    AbstractManagerAgent &m_agent;
    ConversationStore &m_store;
    QPointer<DelegationCenter> m_center;
    ChatTranscriptModel &m_model;

    // What the last rows were made from.
    QString m_chatID;
    MessageList m_messages;
    LiveExchangeProjection m_exchanges;
    // Places in m_exchanges' list, which keeps them while exchanges are only
    // replaced or added at its end; made again when they move.
    transcriptRows::ExchangesByReply m_byReply;
    bool m_hasRows = false;
    // The chat whose exchanges projectExchanges() made before any rows.
    QString m_projectedChatID;
};

} // namespace nemba
