pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// One model provider: set up, edit, save, remove, the ChatGPT sign-in, and
// the confirmations before a change restarts bots or removes the provider.
ColumnLayout {
    id: root

    // A NembaProviderRowModel.
    required property var row
    // False: the name goes above the controls when one line does not fit.
    property bool keepsControlsInline: true

    objectName: "providerRow-" + root.row.providerID
    spacing: 8 * Theme.scale
    Layout.fillWidth: true

    Component.onDestruction: if (root.row) root.row.disappeared()

    Connections {
        target: root.row
        // The dialogs follow the row; closing one by hand tells the row.
        function onChanged() {
            if (root.row.confirmsRestart && !restartDialog.visible)
                restartDialog.open()
            else if (!root.row.confirmsRestart && restartDialog.visible)
                restartDialog.close()
            if (root.row.confirmsRemoval && !removalDialog.visible)
                removalDialog.open()
            else if (!root.row.confirmsRemoval && removalDialog.visible)
                removalDialog.close()
        }
        function onFocusRequested() {
            if (keyField.visible)
                keyField.forceActiveFocus()
            else if (urlField.visible)
                urlField.forceActiveFocus()
        }
    }

    GridLayout {
        id: controlsLine

        // One line while it fits (always when the controls stay inline), else
        // the name above the controls.
        // Measured against the room the row is given, not its own width, which follows its content.
        readonly property real room: root.parent ? root.parent.width : root.width
        readonly property bool stacked: !root.keepsControlsInline && controlsLine.room > 0
                                        && 110 * Theme.scale + controlsLine.columnSpacing + controls.implicitWidth
                                           > controlsLine.room

        columns: controlsLine.stacked ? 1 : 2
        columnSpacing: 12 * Theme.scale
        rowSpacing: 8 * Theme.scale
        Layout.fillWidth: true

        Text {
            text: root.row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.body
            color: Theme.textColor
            Layout.minimumWidth: 90 * Theme.scale
            Layout.preferredWidth: 110 * Theme.scale
            Layout.maximumWidth: 110 * Theme.scale
        }

        RowLayout {
            id: controls
            spacing: 8 * Theme.scale
            Layout.fillWidth: true

            Item { Layout.fillWidth: true }

            // Not set up.
            Button {
                objectName: "providerSetUp"
                visible: root.row.state === "notSetUp"
                text: "Set up"
                onClicked: root.row.beginEditing()
            }

            // Saved.
            TextEdit {
                objectName: "providerSavedLabel"
                visible: root.row.state === "saved"
                text: root.row.savedLabel
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: root.row.providerID === "ollama"
                font: Theme.body
                color: Theme.secondaryTextColor
            }
            Button {
                objectName: "providerEdit"
                visible: root.row.state === "saved" && root.row.showsEdit
                text: "Edit"
                onClicked: root.row.beginEditing()
            }
            Button {
                objectName: "providerRemove"
                visible: root.row.state === "saved"
                text: "Remove"
                palette.buttonText: "#ff3b30"
                onClicked: root.row.requestRemoval()
            }

            // Editing: a key, a server URL, or the OpenAI choice and sign-in.
            RowLayout {
                visible: root.row.state === "editing" && root.row.usesKey
                spacing: 6 * Theme.scale
                Layout.minimumWidth: 110 * Theme.scale
                Layout.maximumWidth: (root.row.providerID === "openai" ? 150 : 180) * Theme.scale
                Layout.fillWidth: true
                TextField {
                    id: keyField
                    objectName: "providerKeyField"
                    text: root.row.key
                    placeholderText: root.row.keyPrompt
                    echoMode: root.row.showKey ? TextInput.Normal : TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    horizontalAlignment: TextInput.AlignRight
                    Accessible.name: root.row.keyPrompt
                    Layout.fillWidth: true
                    onTextEdited: root.row.key = text
                    onAccepted: root.row.commit()
                }
                AbstractButton {
                    id: eye
                    objectName: "providerKeyReveal"
                    hoverEnabled: true
                    implicitWidth: 18 * Theme.scale
                    implicitHeight: 18 * Theme.scale
                    Accessible.name: root.row.showKey ? "Hide key" : "Show key"
                    onClicked: root.row.toggleKeyVisibility()
                    contentItem: Icon {
                        name: root.row.showKey ? "eye.fill" : "eye"
                        size: 16 * Theme.scale
                        color: Theme.textColor
                        opacity: eye.hovered ? 1 : 0.72
                    }
                }
            }
            TextField {
                id: urlField
                objectName: "providerURLField"
                visible: root.row.state === "editing" && root.row.providerID === "ollama"
                text: root.row.baseURL
                placeholderText: "Server URL"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
                horizontalAlignment: TextInput.AlignRight
                Accessible.name: "Server URL"
                Layout.minimumWidth: 110 * Theme.scale
                Layout.maximumWidth: 180 * Theme.scale
                Layout.fillWidth: true
                onTextEdited: root.row.baseURL = text
                onAccepted: root.row.commit()
            }
            RowLayout {
                objectName: "providerSignIn"
                visible: root.row.state === "editing" && root.row.providerID === "openai"
                         && root.row.choseOpenAIAuthentication && !root.row.usesKey
                spacing: 8 * Theme.scale
                Button {
                    objectName: "providerConnect"
                    visible: !root.row.login.isWorking
                    text: "Connect"
                    onClicked: root.row.connectSignIn()
                }
                SmallSpinner {
                    visible: root.row.login.isWorking
                }
                Text {
                    visible: root.row.login.isWorking && root.row.login.userCode.length === 0
                    text: "Starting sign-in\u2026"
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.secondaryTextColor
                }
                TextEdit {
                    objectName: "providerUserCode"
                    visible: root.row.login.isWorking && root.row.login.userCode.length > 0
                    text: root.row.login.userCode
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    font: Theme.fontAt(Theme.scale, "body", -1, "monospaced")
                    color: Theme.textColor
                }
                Button {
                    objectName: "providerCopyCode"
                    visible: root.row.login.isWorking && root.row.login.userCode.length > 0
                    text: root.row.login.codeWasCopied ? "Copied" : "Copy"
                    enabled: !root.row.login.codeWasCopied
                    onClicked: root.row.login.copyCode()
                }
            }
            Button {
                objectName: "providerCancel"
                visible: root.row.state === "editing"
                text: "Cancel"
                onClicked: root.row.cancelEditing()
            }
            Button {
                objectName: "providerChooseKey"
                visible: root.row.state === "editing" && root.row.providerID === "openai"
                         && !root.row.choseOpenAIAuthentication
                text: "Set API key"
                onClicked: root.row.chooseAPIKey()
            }
            Button {
                objectName: "providerSignInButton"
                visible: root.row.state === "editing" && root.row.providerID === "openai"
                         && !root.row.choseOpenAIAuthentication
                text: "Sign in"
                onClicked: root.row.signInWithChatGPT()
            }
            Button {
                objectName: "providerSave"
                visible: root.row.state === "editing" && root.row.showsSave
                         && (root.row.providerID !== "openai" || root.row.choseOpenAIAuthentication)
                enabled: root.row.saveEnabled
                text: "Save"
                onClicked: root.row.commit()
            }
        }
    }

    RowLayout {
        visible: root.row.failureText.length > 0
        spacing: 6
        Layout.fillWidth: true
        Icon {
            name: "exclamationmark.triangle.fill"
            color: "#ff3b30"
        }
        Text {
            objectName: "providerFailure"
            text: root.row.failureText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignRight
            font: Theme.fontAt(Theme.scale, "footnote")
            color: "#ff3b30"
            Layout.fillWidth: true
        }
    }

    ColumnLayout {
        visible: root.row.showsOllamaInstallHelp
        spacing: 8 * Theme.scale
        Layout.fillWidth: true
        Rectangle {
            color: Theme.separatorColor
            implicitHeight: 1
            Layout.fillWidth: true
        }
        Text {
            objectName: "ollamaInstallLink"
            text: "Install or update Ollama"
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.accentColor
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: Qt.openUrlExternally("https://ollama.com/download/linux")
            }
        }
    }

    Dialog {
        id: restartDialog
        objectName: "providerRestartDialog"
        title: "Restart affected bots?"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: Overlay.overlay
        width: 380 * Theme.scale
        closePolicy: Popup.CloseOnEscape
        contentItem: Text {
            text: root.row.restartMessage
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
                objectName: "providerSaveAndRestart"
                text: "Save and Restart"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: root.row.confirmRestart()
        onRejected: root.row.cancelRestart()
        onClosed: if (root.row.confirmsRestart) root.row.cancelRestart()
    }

    Dialog {
        id: removalDialog
        objectName: "providerRemovalDialog"
        title: root.row.removalTitle
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: Overlay.overlay
        width: 380 * Theme.scale
        closePolicy: Popup.CloseOnEscape
        contentItem: Text {
            text: root.row.removalMessage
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
                objectName: "providerConfirmRemoval"
                text: "Remove Provider"
                palette.buttonText: "#ff3b30"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: root.row.confirmRemoval()
            }
        }
        onRejected: root.row.cancelRemoval()
        onClosed: if (root.row.confirmsRemoval) root.row.cancelRemoval()
    }
}
