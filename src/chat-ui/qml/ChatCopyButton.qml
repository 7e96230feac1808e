import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// The round button under a finished reply that copies its text.
AbstractButton {
    id: root

    required property string replyText
    property ChatTranscriptSession session: null
    readonly property CopyReplyState copyState: copyState

    objectName: "copy-reply"
    implicitHeight: label.implicitHeight + 12
    implicitWidth: implicitHeight
    hoverEnabled: true
    Accessible.name: copyState.accessibleName

    CopyReplyState {
        id: copyState
        session: root.session
    }

    background: Rectangle {
        radius: height / 2
        color: Theme.secondaryTextColor
        opacity: root.hovered ? 0.3 : 0.15
    }
    contentItem: Text {
        id: label
        text: copyState.copied ? "\u2713" : "\u29C9"
        textFormat: Text.PlainText
        font: Theme.fontAt(Theme.scale, "caption2", Font.Medium)
        color: root.hovered ? Theme.textColor : Theme.secondaryTextColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    onClicked: copyState.copy(root.replyText)
}
