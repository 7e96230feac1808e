pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// Edits a bot of this computer other than the built-in one.
EditorSheet {
    id: root

    // A GatewayAgentEditorModel, or null while closed.
    property var editor: null

    objectName: "gatewayAgentEditor"
    visible: root.editor !== null
    title: root.editor ? root.editor.title : ""
    confirmLabel: "Save"
    isConfirmEnabled: root.editor ? root.editor.canSave : false
    cancelLabel: "Cancel"
    onConfirmed: root.editor.save()
    onCancelled: root.editor.cancel()

    FormSection {
        header: "Connection"
        footer: root.editor ? root.editor.footer : ""
        Layout.preferredWidth: 420 * Theme.scale

        LabeledRow {
            label: "Name"
            Layout.fillWidth: true
            TextField {
                objectName: "gatewayName"
                Accessible.name: "Name"
                text: root.editor ? root.editor.name : ""
                onTextEdited: root.editor.name = text
                Layout.preferredWidth: 240 * Theme.scale
            }
        }
        LabeledRow {
            visible: root.editor !== null && root.editor.isDial
            label: "Server URL"
            Layout.fillWidth: true
            TextField {
                objectName: "gatewayURL"
                Accessible.name: "Server URL"
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
                text: root.editor ? root.editor.url : ""
                onTextEdited: root.editor.url = text
                Layout.preferredWidth: 240 * Theme.scale
            }
        }
        LabeledRow {
            visible: root.editor !== null && root.editor.isDial
            label: "Agent ID"
            Layout.fillWidth: true
            TextField {
                objectName: "gatewayAgentID"
                Accessible.name: "Agent ID"
                inputMethodHints: Qt.ImhNoPredictiveText
                text: root.editor ? root.editor.vendorAgentID : ""
                onTextEdited: root.editor.vendorAgentID = text
                Layout.preferredWidth: 240 * Theme.scale
            }
        }
        APIKeyField {
            visible: root.editor !== null && root.editor.isDial
            label: "Gateway token"
            key: root.editor ? root.editor.key : ""
            onEdited: key => root.editor.key = key
            Layout.fillWidth: true
        }
        LabeledRow {
            visible: root.editor !== null && root.editor.hasFolder
            label: "Folder"
            Layout.fillWidth: true
            Text {
                text: root.editor ? root.editor.folder : ""
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font: Theme.body
                color: Theme.secondaryTextColor
                Layout.maximumWidth: 240 * Theme.scale
            }
        }
    }

    FormSection {
        footer: "By removing, paired devices will no longer be able to access this bot."
        Layout.preferredWidth: 420 * Theme.scale
        Button {
            objectName: "gatewayDeleteBot"
            text: "Delete bot"
            palette.buttonText: "#ff3b30"
            Accessible.name: "Delete bot"
            onClicked: root.editor.requestRemoval()
        }
    }

    DeleteBotDialog {
        visible: root.editor !== null && root.editor.confirmingRemoval
        message: root.editor ? root.editor.removalMessage : ""
        onConfirmedDeletion: root.editor.confirmRemoval()
        onDismissedWithoutDeleting: root.editor.cancelRemoval()
    }
}
