import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// The round button under a finished reply that copies its text.
AbstractButton {
    id: root

    // Gives the reply's text when it is copied: the button keeps no copy of
    // a long reply, which would count against the script heap's collection.
    required property var readReply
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
    contentItem: Item {
        implicitWidth: label.implicitHeight
        implicitHeight: label.implicitHeight
        // One caption line gives the height; the check mark is text, the copy symbol an icon
        // (the interface font has no "two squares" glyph).
        Text {
            id: label
            anchors.centerIn: parent
            text: copyState.copied ? "\u2713" : " "
            textFormat: Text.PlainText
            font: Theme.fontAt(Theme.scale, "caption2", Font.Medium)
            color: root.hovered ? Theme.textColor : Theme.secondaryTextColor
        }
        Icon {
            anchors.centerIn: parent
            visible: !copyState.copied
            name: "Copy"
            size: label.font.pixelSize
            color: label.color
        }
    }
    onClicked: copyState.copy(root.readReply())
}
