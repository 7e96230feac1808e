import QtQuick
import Nemba.ChatUi

// What the chat pane's interaction card slot shows: the card of the pane's
// waiting interaction.
Item {
    id: root

    required property ChatPaneModel pane

    implicitHeight: host.card ? card.implicitHeight : 0

    InteractionCardHost {
        id: host
        pane: root.pane
    }
    Loader {
        id: card
        active: host.card !== null
        width: root.width
        sourceComponent: AgentInteractionCard {
            card: host.card
        }
    }
}
