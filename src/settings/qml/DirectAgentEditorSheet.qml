pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// Connects a new direct bot or edits one: name, address, key, location name.
EditorSheet {
    id: root

    // A DirectAgentEditorModel, or null while closed.
    property var editor: null

    objectName: "directAgentEditor"
    visible: root.editor !== null
    title: root.editor ? root.editor.title : ""
    confirmLabel: "Save"
    cancelLabel: "Cancel"
    isConfirmEnabled: root.editor ? root.editor.canSave : false
    onConfirmed: root.editor.save()
    onCancelled: root.editor.cancel()

    FormSection {
        Layout.preferredWidth: 420 * Theme.scale
        header: "Bot"

        TextField {
            objectName: "editorName"
            placeholderText: "Name"
            Accessible.name: "Name"
            text: root.editor ? root.editor.name : ""
            onTextEdited: root.editor.name = text
            Layout.fillWidth: true
        }
    }

    FormSection {
        Layout.preferredWidth: 420 * Theme.scale
        header: "Connection"
        footer: "Must start with HTTPS and point to a name with a valid certificate \u2014 a Tailscale hostname or reverse proxy, not a bare IP."

        TextField {
            objectName: "editorEndpoint"
            placeholderText: "https://host:port"
            Accessible.name: "https://host:port"
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
            text: root.editor ? root.editor.endpoint : ""
            onTextEdited: root.editor.endpoint = text
            Layout.fillWidth: true
        }
        TextField {
            objectName: "editorKey"
            placeholderText: root.editor ? root.editor.keyTitle : ""
            Accessible.name: placeholderText
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            text: root.editor ? root.editor.key : ""
            onTextEdited: root.editor.key = text
            Layout.fillWidth: true
        }
        TextField {
            objectName: "editorLabel"
            placeholderText: "Location name (optional)"
            Accessible.name: "Location name (optional)"
            text: root.editor ? root.editor.label : ""
            onTextEdited: root.editor.label = text
            Layout.fillWidth: true
        }
    }

    Label {
        objectName: "editorSaveError"
        visible: text !== ""
        text: root.editor ? root.editor.saveError : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#ff3b30"
        Layout.preferredWidth: 420 * Theme.scale
    }
}
