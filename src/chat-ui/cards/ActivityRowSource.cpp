/*
 * Follows one message row of a transcript and hands its exchange to a callback. Both setters, when
 * given a new value, and the model's signals lead to reload, which asks locate for the row and
 * calls back with the exchange, or with nullopt when the row is not there. The remembered index is
 * only a hint, checked against the message id before it is used.
 */
#include "ActivityRowSource.h"

#include "ChatTranscriptModel.h"

namespace nemba {

ActivityRowSource::ActivityRowSource(Changed changed)
    : m_changed(std::move(changed))
{
}

ActivityRowSource::~ActivityRowSource()
{
    // The connections have the model as their context, since this class is no QObject, so Qt would
    // not drop them here and their lambdas would go on using a destroyed source.
    disconnectTranscript();
}

void ActivityRowSource::setTranscript(ChatTranscriptModel *transcript)
{
    if (transcript == m_transcript)
        return;
    disconnectTranscript();
    m_transcript = transcript;
    m_index = -1;
    connectTranscript();
    reload();
}

void ActivityRowSource::setMessageID(const QString &messageID)
{
    if (messageID == m_messageID)
        return;
    m_messageID = messageID;
    m_index = -1;
    reload();
}

void ActivityRowSource::connectTranscript()
{
    if (!m_transcript)
        return;
    ChatTranscriptModel *model = m_transcript;
    m_connections.append(QObject::connect(
        model, &QAbstractItemModel::dataChanged, model,
        [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
            // A streamed reply changes its content many times a second; its exchange far less often.
            if (!roles.isEmpty() && !roles.contains(ChatTranscriptModel::ExchangeRole))
                return;
            const int index = locate();
            if (index >= topLeft.row() && index <= bottomRight.row())
                reload();
        }));
    // Rows moved: find ours again (it may be gone).
    const auto moved = [this] { reload(); };
    m_connections.append(QObject::connect(model, &QAbstractItemModel::rowsInserted, model, moved));
    m_connections.append(QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, moved));
    m_connections.append(QObject::connect(model, &QAbstractItemModel::modelReset, model, moved));
}

void ActivityRowSource::disconnectTranscript()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
}

int ActivityRowSource::locate()
{
    if (!m_transcript || m_messageID.isEmpty())
        return -1;
    const auto holdsMessage = [&](int index) {
        const MessageRow *row = m_transcript->rowAt(index);
        return row && row->id() == m_messageID;
    };
    // Checking the id catches an index that went stale: with our row at 3 and one inserted above
    // it, row 3 now holds another id, so the search runs and gives 4.
    if (!holdsMessage(m_index))
        m_index = m_transcript->indexOfMessage(m_messageID);
    return m_index;
}

void ActivityRowSource::reload()
{
    const int index = locate();
    if (index < 0) {
        m_changed(std::nullopt);
        return;
    }
    m_changed(m_transcript->rowAt(index)->exchange.toOptional());
}

} // namespace nemba
