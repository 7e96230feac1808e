pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// The Bots pane: ways to add a bot, then every bot that does not run on this computer.
ColumnLayout {
    id: root

    required property var model

    spacing: 20 * Theme.scale
    Layout.fillWidth: true

    FormSection {
        objectName: "addBotSection"
        header: "Add a bot"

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
    }

    BotList {
        model: root.model
    }
}
