pragma ComponentBehavior: Bound
import QtQuick
import Nemba.Ui
import Nemba.ChatUi

// A bubble's interaction summaries, one line per interaction of its exchange.
Column {
    id: root

    required property InteractionSummaryListModel model

    Repeater {
        model: root.model
        delegate: AgentInteractionSummaryRow {
            width: root.width
        }
    }
}
