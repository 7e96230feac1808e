pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// The rename alert and the direct-chat deletion confirmation that the chat
// menus start. The host owns the state: `renaming` ({id, text}) and
// `deletingDM` ({id, name}); any dismissal clears it.
Item {
    id: root

    required property QtObject host
    property QtObject coordinator

    readonly property var renaming: root.host.renaming
    readonly property var deletingDM: root.host.deletingDM

    function showRenaming(): void {
        if (root.renaming) {
            titleField.text = root.renaming.text;
            renameDialog.open();
            titleField.selectAll();
            titleField.forceActiveFocus();
        } else {
            renameDialog.close();
        }
    }
    function showDeletingDM(): void {
        if (root.deletingDM)
            deleteDialog.open();
        else
            deleteDialog.close();
    }
    onRenamingChanged: root.showRenaming()
    onDeletingDMChanged: root.showDeletingDM()
    // Made when the first request came: it is shown at once.
    Component.onCompleted: {
        if (root.renaming)
            root.showRenaming();
        if (root.deletingDM)
            root.showDeletingDM();
    }

    Dialog {
        id: renameDialog
        objectName: "renameDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 320 * Theme.scale
        modal: true
        title: qsTr("Rename chat")
        font: Theme.body
        closePolicy: Popup.CloseOnEscape
        onClosed: root.host.renaming = null
        // Bot names are outside text.
        header: Label {
            text: renameDialog.title
            textFormat: Text.PlainText
            font: Theme.headline
            elide: Text.ElideRight
            padding: 16 * Theme.scale
            bottomPadding: 0
        }

        TextField {
            id: titleField
            objectName: "renameTitleField"
            anchors.left: parent.left
            anchors.right: parent.right
            placeholderText: qsTr("Title")
            Accessible.name: qsTr("Title")
            font: Theme.body
            onAccepted: saveButton.clicked()
        }

        footer: DialogButtonBox {
            Button {
                id: saveButton
                objectName: "renameSave"
                text: qsTr("Save")
                onClicked: {
                    const pending = root.renaming;
                    if (pending && root.coordinator)
                        root.coordinator.renameChat(pending.id, titleField.text);
                    renameDialog.close();
                }
            }
            Button {
                objectName: "renameCancel"
                text: qsTr("Cancel")
                onClicked: renameDialog.close()
            }
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteDMDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 360 * Theme.scale
        modal: true
        title: root.deletingDM ? "Delete chat with " + root.deletingDM.name + "?" : "Delete bot chat?"
        font: Theme.body
        closePolicy: Popup.CloseOnEscape
        onClosed: root.host.deletingDM = null
        // Bot names are outside text.
        header: Label {
            text: deleteDialog.title
            textFormat: Text.PlainText
            font: Theme.headline
            elide: Text.ElideRight
            padding: 16 * Theme.scale
            bottomPadding: 0
        }

        Label {
            objectName: "deleteDMMessage"
            anchors.left: parent.left
            anchors.right: parent.right
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.deletingDM ? "This deletes your chat with " + root.deletingDM.name
                                    + ". The bot stays in the sidebar so you can start a new chat later." : ""
        }

        footer: DialogButtonBox {
            Button {
                objectName: "deleteDMConfirm"
                text: "Delete chat"
                palette.buttonText: "#d92d20"
                onClicked: {
                    const pending = root.deletingDM;
                    if (pending && root.coordinator)
                        root.coordinator.deleteDMOf(pending.id);
                    deleteDialog.close();
                }
            }
            Button {
                objectName: "deleteDMCancel"
                text: qsTr("Cancel")
                onClicked: deleteDialog.close()
            }
        }
    }
}
