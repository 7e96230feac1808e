import QtQuick
import QtQuick.Controls
import Nemba.Ui

// The one line an interaction leaves in its bubble: what was asked while it
// waits, how it ended once settled. Cut at the end; the whole text in the tooltip.
Item {
    id: root

    required property string summary
    required property string symbol
    // The card identifier with "-summary".
    required property string identifier

    objectName: root.identifier
    implicitHeight: Math.max(icon.height, label.implicitHeight) + 12
    implicitWidth: icon.width + 6 + label.implicitWidth
    Accessible.role: Accessible.StaticText
    Accessible.name: root.summary

    HoverHandler {
        id: hover
    }
    ToolTip.visible: hover.hovered
    ToolTip.text: root.summary
    ToolTip.delay: 600

    Row {
        y: 6
        width: root.width
        spacing: 6
        Icon {
            id: icon
            anchors.verticalCenter: parent.verticalCenter
            name: root.symbol
            size: 14 * Theme.scale
            color: Theme.secondaryTextColor
        }
        Text {
            id: label
            objectName: "summaryText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, root.width - icon.width - 6)
            text: root.summary
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font: Theme.fontAt(Theme.scale, "callout")
            color: Theme.secondaryTextColor
        }
    }
}
