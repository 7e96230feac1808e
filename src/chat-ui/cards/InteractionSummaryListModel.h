/*
 * Declares the list model through which QML shows the interactions of one message's exchange as
 * summary rows. Setting the transcript and the message id selects the exchange; both share one
 * change signal, and the rows follow through the source's callback.
 */
#pragma once

#include "ActivityRowSource.h"
#include "ChatTranscriptModel.h"
#include "BackendInteraction.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace nemba {


// The one-line summaries a bubble lists: one per interaction of its exchange,
// pending ones included, in turn order, keyed by the interaction's id.
class InteractionSummaryListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(nemba::ChatTranscriptModel *transcript READ transcript WRITE setTranscript NOTIFY sourceChanged)
    Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY sourceChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        // Starts above Qt::UserRole, so these values stay clear of Qt's own roles.
        InteractionIdRole = Qt::UserRole + 1,
        SummaryRole,
        SymbolRole,
        // The card identifier with "-summary".
        IdentifierRole,
    };
    Q_ENUM(Role)

    explicit InteractionSummaryListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] ChatTranscriptModel *transcript() const { return m_source.transcript(); }
    void setTranscript(ChatTranscriptModel *transcript);
    [[nodiscard]] QString messageId() const { return m_source.messageID(); }
    void setMessageId(const QString &messageID);
    [[nodiscard]] int count() const { return int(m_interactions.size()); }

    // Replaces the list; an equal list is ignored without a signal. Existing rows are kept only if
    // the old ids are a prefix of the new ones.
    void setInteractions(const QList<BackendInteraction> &interactions);

Q_SIGNALS:
    void sourceChanged();
    void countChanged();

private:
    ActivityRowSource m_source;
    // The rows as last shown, and the basis for the next comparison.
    QList<BackendInteraction> m_interactions;
};

} // namespace nemba
