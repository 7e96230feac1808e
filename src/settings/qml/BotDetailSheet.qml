pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// One bot's page: what it is, its strengths, its routines and what can be done with it here.
EditorSheet {
    id: root

    // A BotDetailModel, or null while closed.
    property var detail: null

    objectName: "botDetail"
    visible: root.detail !== null
    title: root.detail ? root.detail.title : ""
    confirmLabel: "Done"
    showsCancel: false
    escapeConfirms: true
    onConfirmed: root.detail.done()

    FormSection {
        Layout.preferredWidth: 420 * Theme.scale
        header: "Bot"

        Repeater {
            model: root.detail ? root.detail.rows : []
            delegate: LabeledRow {
                id: detailRow
                required property var modelData
                objectName: "detailRow-" + modelData.title
                label: modelData.title

                Text {
                    text: detailRow.modelData.value
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.secondaryTextColor
                    elide: Text.ElideMiddle
                    Layout.maximumWidth: 260 * Theme.scale
                }
            }
        }
    }

    FormSection {
        Layout.preferredWidth: 420 * Theme.scale
        header: "Capabilities"

        Text {
            objectName: "detailCapabilities"
            text: root.detail ? root.detail.capabilities : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.body
            color: Theme.secondaryTextColor
            Layout.fillWidth: true
        }
    }

    FormSection {
        Layout.preferredWidth: 420 * Theme.scale
        footer: root.detail ? root.detail.routinesFooter : ""

        SelectableRow {
            objectName: "bot-routines"
            Accessible.name: "Routines"
            Layout.fillWidth: true
            implicitHeight: 28 * Theme.scale
            onClicked: root.detail.showRoutines()
            contentItem: RowLayout {
                spacing: 6 * Theme.scale
                Icon {
                    name: "clock.arrow.circlepath"
                    color: Theme.accentColor
                    Layout.leftMargin: 4 * Theme.scale
                }
                Text {
                    text: "Routines"
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.textColor
                    Layout.fillWidth: true
                }
            }
        }
    }

    FormSection {
        Layout.preferredWidth: 420 * Theme.scale
        visible: root.detail !== null && root.detail.actions === "direct"
        footer: "Its address and key are stored on this device."

        // The whole row is the button, as the routines row is.
        SelectableRow {
            objectName: "detailEdit"
            Accessible.name: "Edit"
            Layout.fillWidth: true
            implicitHeight: 28 * Theme.scale
            onClicked: root.detail.edit()
            contentItem: Text {
                leftPadding: 4 * Theme.scale
                text: "Edit"
                textFormat: Text.PlainText
                verticalAlignment: Text.AlignVCenter
                font: Theme.body
                color: Theme.accentColor
            }
        }
    }

    FormSection {
        Layout.preferredWidth: 420 * Theme.scale
        visible: root.detail !== null && root.detail.actions === "missingComputer"

        Text {
            text: "This bot's computer is no longer paired, so Nemba cannot manage or reach it."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.footnote
            color: Theme.secondaryTextColor
            Layout.fillWidth: true
        }
    }

    FormSection {
        Layout.preferredWidth: 420 * Theme.scale
        visible: root.detail !== null && root.detail.actions !== "managed"
        footer: root.detail && root.detail.actions === "direct"
            ? "Removes it from this device, along with its stored key."
            : "Removes it and all chats that use it from this device."

        SelectableRow {
            objectName: "detailDelete"
            Accessible.name: "Delete bot"
            Layout.fillWidth: true
            implicitHeight: 28 * Theme.scale
            onClicked: root.detail.requestRemoval()
            contentItem: Text {
                leftPadding: 4 * Theme.scale
                text: "Delete bot"
                textFormat: Text.PlainText
                verticalAlignment: Text.AlignVCenter
                font: Theme.body
                color: "#ff3b30"
            }
        }
    }

    FormSection {
        Layout.preferredWidth: 420 * Theme.scale
        visible: root.detail !== null && root.detail.actions === "managed"

        Text {
            text: "This bot is configured on its computer in Nemba. Change its address, key, or strengths there."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.footnote
            color: Theme.secondaryTextColor
            Layout.fillWidth: true
        }
    }

    DirectAgentEditorSheet {
        editor: root.detail ? root.detail.editor : null
    }

    DeleteBotDialog {
        visible: root.detail !== null && root.detail.confirmingRemoval
        message: "This deletes the bot, its key, and chats that use it from this device. You can add it again later."
        onConfirmedDeletion: root.detail.confirmRemoval()
        onDismissedWithoutDeleting: if (root.detail) root.detail.cancelRemoval()
    }
}
