import QtQuick
import QtQuick.Controls
import Nemba.Ui

// "Remove this device?" with one destructive action; any other dismissal keeps the device.
Dialog {
    id: root

    property string deviceName

    signal confirmedRemoval()
    signal dismissedWithoutRemoving()

    objectName: "removeDeviceDialog"
    parent: Overlay.overlay
    title: "Remove this device?"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: 380 * Theme.scale
    closePolicy: Popup.CloseOnEscape

    contentItem: Text {
        objectName: "removeDeviceMessage"
        text: "It will need to scan a new pairing code to connect to this computer again."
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
            objectName: "confirmRemoveDevice"
            text: "Remove Device"
            palette.buttonText: "#ff3b30"
            Accessible.name: "Remove Device"
            DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            onClicked: root.confirmedRemoval()
        }
    }

    onRejected: root.dismissedWithoutRemoving()
    onClosed: root.dismissedWithoutRemoving()
}
