pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// An entry for one kind of bot that can be set up: icon, name, badge, summary, note, chevron.
SelectableRow {
    id: root

    property string kindName
    property string summary
    property bool isExperimental: false
    property string note

    Accessible.role: Accessible.Button
    Accessible.name: root.kindName
    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 12 * Theme.scale

    contentItem: RowLayout {
        id: content
        spacing: 10 * Theme.scale

        BotAvatarIcon {
            size: 20
            Accessible.ignored: true
            Layout.leftMargin: 6 * Theme.scale
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true

            RowLayout {
                spacing: 6 * Theme.scale
                Text {
                    text: root.kindName
                    textFormat: Text.PlainText
                    font: Theme.fontAt(Theme.scale, "body", Font.Medium)
                    color: Theme.textColor
                }
                BotTypeBadge {
                    visible: root.isExperimental
                    title: "Experimental"
                }
            }
            Text {
                text: root.summary
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: Theme.footnote
                color: Theme.secondaryTextColor
                Layout.fillWidth: true
            }
            Text {
                visible: root.note.length > 0
                text: root.note
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: Theme.caption
                color: Qt.rgba(Theme.secondaryTextColor.r, Theme.secondaryTextColor.g, Theme.secondaryTextColor.b, 0.7)
                Layout.fillWidth: true
            }
        }
        Text {
            text: "\u203A"
            textFormat: Text.PlainText
            font: Theme.caption2
            color: Theme.secondaryTextColor
            Accessible.ignored: true
            Layout.rightMargin: 6 * Theme.scale
        }
    }
}
