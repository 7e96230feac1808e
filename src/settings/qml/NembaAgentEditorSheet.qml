import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// Edits a built-in bot: its form, then deletion after a confirmation.
EditorSheet {
    id: root

    // A NembaAgentEditorModel, or null while closed.
    property var editor: null

    objectName: "nembaAgentEditor"
    visible: root.editor !== null
    fixedWidth: 460
    title: root.editor ? root.editor.title : ""
    confirmLabel: root.editor ? root.editor.confirmLabel : "Save"
    isConfirmEnabled: root.editor ? root.editor.canSave : false
    cancelLabel: "Cancel"
    onConfirmed: root.editor.save()
    onCancelled: root.editor.cancel()

    Loader {
        active: root.editor !== null
        Layout.fillWidth: true
        sourceComponent: NembaBotFormView {
            form: root.editor.form
            disclosedProvider: root.editor.disclosedProvider
            providerRow: root.editor.providerRow
            isSetup: false
            onModelChosen: index => root.editor.chooseModel(index)
        }
    }

    FormSection {
        footer: "Removing this bot also removes its private data from this computer."
        Layout.fillWidth: true
        Button {
            objectName: "nembaDeleteBot"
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

    Dialog {
        objectName: "removalFailure"
        title: "Couldn\u2019t Remove Bot"
        modal: true
        anchors.centerIn: Overlay.overlay
        visible: root.editor !== null && root.editor.removalFailure.length > 0
        standardButtons: Dialog.Ok
        onClosed: root.editor.dismissRemovalFailure()
        contentItem: Text {
            text: root.editor ? root.editor.removalFailure : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.body
            color: Theme.textColor
        }
    }
}
