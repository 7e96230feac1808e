#pragma once

#include "ChatTranscriptModel.h"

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

    // The rows as they are now.
    [[nodiscard]] QList<MessageRow> rows() const;
    // The texts the chat pane renders ahead of display.
    [[nodiscard]] QStringList textsToPrepare() const;

private:
    AbstractManagerAgent &m_agent;
    ConversationStore &m_store;
    QPointer<DelegationCenter> m_center;
    ChatTranscriptModel &m_model;
};

} // namespace nemba
