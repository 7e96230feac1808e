import QtQuick
import QtQuick.Controls
import Nemba.Ui

// "Delete this bot?" with one destructive action; any other dismissal cancels.
Dialog {
    id: root

    property string message

    signal confirmedDeletion()
    signal dismissedWithoutDeleting()

    objectName: "deleteBotDialog"
    title: "Delete this bot?"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: 380 * Theme.scale
    closePolicy: Popup.CloseOnEscape

    contentItem: Text {
        objectName: "deleteBotMessage"
        text: root.message
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font: Theme.body
        color: Theme.textColor
    }

    footer: DialogButtonBox {
        Button {
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "confirmDeleteBot"
            text: "Delete bot"
            palette.buttonText: "#ff3b30"
            Accessible.name: "Delete bot"
            DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            onClicked: root.confirmedDeletion()
        }
    }

    onRejected: root.dismissedWithoutDeleting()
    onClosed: root.dismissedWithoutDeleting()
}
