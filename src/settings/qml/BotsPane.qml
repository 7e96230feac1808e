pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// The Bots pane: this computer's bots, ways to add a bot, then every bot that
// does not run on this computer.
ColumnLayout {
    id: root

    required property var model

    // Focus rings show only while the keyboard moves.
    KeyboardFocusRings.navigation: KeyboardNavigation
    spacing: 20 * Theme.scale
    Layout.fillWidth: true

    FormSection {
        objectName: "localBotsSection"
        visible: root.model.gatewaySettings !== null
        header: "On this computer"
        footer: "Bots on this computer are available to paired devices automatically."

        Repeater {
            model: root.model.gatewaySettings ? root.model.gatewaySettings.localBots : null
            delegate: LocalBotRow {
                onEditRequested: id => root.model.gatewaySettings.openEditor(id)
                onRoutinesRequested: id => root.model.gatewaySettings.showRoutines(id)
                onWorkspaceRequested: id => root.model.gatewaySettings.showWorkspace(id)
                onRemoveRequested: id => root.model.gatewaySettings.requestRemoval(id)
            }
        }
        LookAgainRow {
            scanningText: "Looking on this computer\u2026"
            onLook: root.model.gatewaySettings.lookAgain()
            Layout.fillWidth: true
        }
    }

    FormSection {
        objectName: "addBotSection"
        header: "Add a bot"

        Repeater {
            model: root.model.gatewaySettings ? root.model.gatewaySettings.setupEntries : []
            delegate: BotSetupEntryRow {
                required property var modelData
                objectName: "setup-" + modelData.kind
                kindName: modelData.name
                summary: modelData.summary
                isExperimental: modelData.isExperimental
                onClicked: root.model.gatewaySettings.openSetup(modelData.kind)
            }
        }

        SelectableRow {
            objectName: "connectBot"
            Accessible.name: "Connect a bot"
            Layout.fillWidth: true
            implicitHeight: connectRow.implicitHeight + 12 * Theme.scale
            onClicked: root.model.connectBot()
            contentItem: RowLayout {
                id: connectRow
                spacing: 10 * Theme.scale
                BotAvatarIcon {
                    size: 18
                    Layout.leftMargin: 6 * Theme.scale
                }
                NavigableRow {
                    title: "Connect a bot"
                    detail: "A bot reached over HTTPS with its own address and key."
                    Layout.fillWidth: true
                }
                Text {
                    text: "\u203A"
                    textFormat: Text.PlainText
                    font: Theme.title3
                    color: Theme.secondaryTextColor
                    Layout.rightMargin: 6 * Theme.scale
                }
            }
        }
        SelectableRow {
            objectName: "pairComputer"
            Accessible.name: "Pair with a computer"
            Layout.fillWidth: true
            implicitHeight: pairRow.implicitHeight + 12 * Theme.scale
            onClicked: root.model.pairComputer()
            contentItem: RowLayout {
                id: pairRow
                spacing: 10 * Theme.scale
                BotAvatarIcon {
                    size: 18
                    Layout.leftMargin: 6 * Theme.scale
                }
                NavigableRow {
                    title: "Pair with a computer"
                    detail: "Use the bots of another computer running Nemba, with its pairing code."
                    Layout.fillWidth: true
                }
                Text {
                    text: "\u203A"
                    textFormat: Text.PlainText
                    font: Theme.title3
                    color: Theme.secondaryTextColor
                    Layout.rightMargin: 6 * Theme.scale
                }
            }
        }
    }

    BotList {
        model: root.model
    }

    // A deletion the roster refused, with the roster's own reason.
    Dialog {
        id: removalFailure
        objectName: "removalFailureAlert"
        readonly property string message: root.model.gatewaySettings ? root.model.gatewaySettings.removalFailure : ""
        title: "Couldn\u2019t Remove Bot"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: Overlay.overlay
        width: 360 * Theme.scale
        closePolicy: Popup.CloseOnEscape
        visible: message.length > 0
        contentItem: Text {
            text: removalFailure.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.body
            color: Theme.textColor
        }
        footer: DialogButtonBox {
            Button {
                text: "OK"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onClosed: root.model.gatewaySettings.dismissRemovalFailure()
    }
}
