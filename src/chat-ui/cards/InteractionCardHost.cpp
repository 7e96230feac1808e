/*
 * Keeps one interaction card in step with the pane's pending interaction. A change of pane, agent
 * or pending interaction runs follow, which passes a newer request to the present card, or deletes
 * that card and builds another if something waits.
 */
#include "InteractionCardHost.h"

#include "AbstractManagerAgent.h"
#include "DelegationCenter.h"

namespace nemba {

InteractionCardHost::InteractionCardHost(QObject *parent)
    : QObject(parent)
{
}

void InteractionCardHost::setPane(ChatPaneModel *pane)
{
    if (pane == m_pane)
        return;
    if (m_pane)
        disconnect(m_pane, nullptr, this, nullptr);
    m_pane = pane;
    if (m_pane) {
        connect(m_pane, &ChatPaneModel::pendingInteractionChanged, this, &InteractionCardHost::follow);
        connect(m_pane, &ChatPaneModel::agentChanged, this, &InteractionCardHost::follow);
    }
    follow();
    Q_EMIT paneChanged();
}

void InteractionCardHost::follow()
{
    const auto *pending = m_pane && m_pane->pending() ? &*m_pane->pending() : nullptr;
    DelegationCenter *center = m_pane && m_pane->agent() ? m_pane->agent()->delegationCenter() : nullptr;
    // The card's cancel and answer closures are bound to these ids when it is built, so it is
    // reused only if all three match. The pointer then stays the same and cardChanged is not
    // needed.
    if (pending && m_card && m_card->request().id == pending->interaction.id
        && m_threadID == pending->exchange.threadID && m_turnID == pending->exchange.id) {
        m_card->setRequest(pending->interaction);
        return;
    }
    delete m_card;
    m_card = nullptr;
    if (pending) {
        m_threadID = pending->exchange.threadID;
        m_turnID = pending->exchange.id;
        m_card = InteractionCardModel::forDelegation(center, m_threadID, m_turnID, pending->interaction, this);
    }
    Q_EMIT cardChanged();
}

} // namespace nemba
