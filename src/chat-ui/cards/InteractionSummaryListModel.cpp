/*
 * Feeds a list view with one summary row per interaction of a chat exchange. The transcript and
 * message id go to the row source, whose callback hands over the exchange. setInteractions then
 * compares its interactions with the stored ones and signals either changed and appended rows or a
 * full reset. data builds the texts from the stored interactions on each request, so no derived
 * text has to be kept in step.
 */
#include "InteractionSummaryListModel.h"

#include "InteractionSummary.h"
#include "TurnItems.h"

namespace nemba {

InteractionSummaryListModel::InteractionSummaryListModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_source([this](const std::optional<Exchange> &exchange) {
        // Without an exchange the list becomes empty, so rows of an earlier message do not linger.
        setInteractions(exchange ? turnInteractions(exchange->items) : QList<BackendInteraction>{});
    })
{
}

int InteractionSummaryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_interactions.size());
}

QHash<int, QByteArray> InteractionSummaryListModel::roleNames() const
{
    return {
        {InteractionIdRole, "interactionId"},
        {SummaryRole, "summary"},
        {SymbolRole, "symbol"},
        {IdentifierRole, "identifier"},
    };
}

QVariant InteractionSummaryListModel::data(const QModelIndex &index, int role) const
{
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    const BackendInteraction &interaction = m_interactions.at(index.row());
    switch (role) {
    case InteractionIdRole:
        return interaction.id;
    case SummaryRole:
        return interactionSummary::summary(interaction);
    case SymbolRole:
        return interactionSummary::symbolName(interaction);
    case IdentifierRole:
        return interactionSummary::cardIdentifier(interaction) + QStringLiteral("-summary");
    default:
        return {};
    }
}

void InteractionSummaryListModel::setTranscript(ChatTranscriptModel *transcript)
{
    if (transcript == m_source.transcript())
        return;
    // The source is updated before the signal, because the property getters read straight from it.
    m_source.setTranscript(transcript);
    Q_EMIT sourceChanged();
}

void InteractionSummaryListModel::setMessageId(const QString &messageID)
{
    if (messageID == m_source.messageID())
        return;
    m_source.setMessageID(messageID);
    Q_EMIT sourceChanged();
}

void InteractionSummaryListModel::setInteractions(const QList<BackendInteraction> &interactions)
{
    if (interactions == m_interactions)
        return;
    const auto idsOf = [](const QList<BackendInteraction> &list) {
        QStringList ids;
        for (const BackendInteraction &interaction : list)
            ids.append(interaction.id);
        return ids;
    };
    const QStringList oldIDs = idsOf(m_interactions);
    const QStringList newIDs = idsOf(interactions);
    // Old ids a, b and new ids a, b, c pass: rows 0 and 1 are compared and row 2 is inserted. New
    // ids b, or b, a, fail and lead to the reset. An empty old list passes too, so the first fill
    // is an insertion.
    if (newIDs.size() >= oldIDs.size() && newIDs.mid(0, oldIDs.size()) == oldIDs) {
        // The usual case: the same rows, some settled, perhaps new ones after them.
        for (qsizetype i = 0; i < oldIDs.size(); ++i) {
            if (!(m_interactions.at(i) == interactions.at(i))) {
                m_interactions[i] = interactions.at(i);
                Q_EMIT dataChanged(index(int(i)), index(int(i)));
            }
        }
        if (newIDs.size() > oldIDs.size()) {
            // The last row is inclusive: growing from 2 to 4 interactions inserts rows 2 to 3.
            beginInsertRows({}, int(oldIDs.size()), int(newIDs.size()) - 1);
            m_interactions = interactions;
            endInsertRows();
            Q_EMIT countChanged();
        }
        return;
    }
    // Rows hold no state of their own, so another order simply starts over.
    beginResetModel();
    m_interactions = interactions;
    endResetModel();
    Q_EMIT countChanged();
}

} // namespace nemba
