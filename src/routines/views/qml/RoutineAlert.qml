import QtQuick
import QtQuick.Controls
import Nemba.Ui

// An alert of the routines screens: a title, a message, a confirming button
// and, unless told otherwise, "Cancel".
Dialog {
    id: root

    property string message
    property string confirmLabel: "OK"
    property bool destructive: false
    property bool showsCancel: true

    signal confirmed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 360 * Theme.scale
    modal: true
    font: Theme.body
    closePolicy: Popup.CloseOnEscape
    header: Label {
        text: root.title
        textFormat: Text.PlainText
        font: Theme.headline
        wrapMode: Text.Wrap
        padding: 16 * Theme.scale
        bottomPadding: 0
    }

    Label {
        objectName: "alertMessage"
        anchors.left: parent.left
        anchors.right: parent.right
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: root.message
    }

    footer: DialogButtonBox {
        Button {
            objectName: root.objectName + "Confirm"
            text: root.confirmLabel
            palette.buttonText: root.destructive ? "#d92d20" : Theme.textColor
            onClicked: {
                root.confirmed();
                root.close();
            }
        }
        Button {
            objectName: root.objectName + "Cancel"
            visible: root.showsCancel
            text: "Cancel"
            onClicked: root.close()
        }
    }
}
