pragma ComponentBehavior: Bound
import QtQuick
import Nemba.Ui
import Nemba.ChatUi

// A bubble's interaction summaries, one line per interaction of its exchange.
Column {
    id: root

    required property ChatTranscriptModel transcript
    required property string messageId
    readonly property int count: summaries.count

    height: count > 0 ? implicitHeight : 0

    InteractionSummaryListModel {
        id: summaries
        transcript: root.transcript
        messageId: root.messageId
    }
    Repeater {
        model: summaries
        delegate: AgentInteractionSummaryRow {
            width: root.width
        }
    }
}
