#pragma once

#include "ChatPaneModel.h"
#include "InteractionCardModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// The chat pane's waiting interaction as an interaction card: bound to the
// pane's delegation center (its shared form state, stopping the turn,
// answering through it), following newer versions of the same request and
// starting a new card for another one.
class InteractionCardHost : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(nemba::ChatPaneModel *pane READ pane WRITE setPane NOTIFY paneChanged)
    // None while nothing waits.
    Q_PROPERTY(nemba::InteractionCardModel *card READ card NOTIFY cardChanged)

public:
    explicit InteractionCardHost(QObject *parent = nullptr);

    [[nodiscard]] ChatPaneModel *pane() const { return m_pane; }
    void setPane(ChatPaneModel *pane);
    [[nodiscard]] InteractionCardModel *card() const { return m_card; }

Q_SIGNALS:
    void paneChanged();
    void cardChanged();

private:
    void follow();

    QPointer<ChatPaneModel> m_pane;
    QPointer<InteractionCardModel> m_card;
    QString m_threadID;
    QString m_turnID;
};

} // namespace nemba
