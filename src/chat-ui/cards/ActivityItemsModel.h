#pragma once

#include "AttributedText.h"
#include "TurnItems.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// The rows of an open activity card: a tool row per tool item, a reasoning
// row per reasoning, activity or answer text; interaction items give none.
// Keyed by the item's id, so a row keeps its delegate (and its open state)
// while its tool streams: equal rows stay, changed ones get dataChanged,
// a new id is inserted and a gone one removed.
class ActivityItemsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the activity card")

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        // "tool" or "reasoning".
        KindRole,
        TitleRole,
        SymbolRole,
        // The tool's status: "working", "complete", "failed" or "thinking".
        StatusRole,
        IsActiveRole,
        PreviewLineRole,
        // The preview's plain characters, shown open when it says more than the details.
        PreviewBlockRole,
        ShowsPreviewBlockRole,
        // An AttributedText of the details' inline Markdown.
        DetailsRole,
        ShowsDetailsRole,
        SubagentSummaryRole,
        // A list of {id, name, detail, status}.
        SubagentsRole,
        // The reasoning's plain characters on one line, for the closed row.
        ReasoningLineRole,
        // The reasoning's text, trimmed. Only an open row sets its inline
        // Markdown (ActivityCardModel::reasoningContents), so a closed one
        // streaming a long text reads none of it.
        ReasoningRole,
    };
    Q_ENUM(Role)

    explicit ActivityItemsModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Shows the rows of `items` (interactions are left out), diffed by id.
    void setItems(const DelegationTurnItems &items);
    // Font and colour the details and reasoning texts are drawn with.
    void setTextAttributes(const TextAttributes &attributes);

    [[nodiscard]] const DelegationTurnItems &items() const { return m_items; }

private:
    DelegationTurnItems m_items;
    TextAttributes m_attributes;
};

} // namespace nemba
