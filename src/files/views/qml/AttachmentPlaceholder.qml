import QtQuick
import Nemba.Ui

// A tile's failure face: a symbol and a short text, centred.
Rectangle {
    id: root

    property string symbol
    property string label

    objectName: "attachmentPlaceholder"
    color: Theme.surfaceColor
    clip: true

    Row {
        anchors.centerIn: parent
        spacing: 8
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.symbol
            color: Theme.secondaryTextColor
            size: 14 * Theme.scale
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            textFormat: Text.PlainText
            font: Theme.fontAt(Theme.scale, "caption")
            color: Theme.secondaryTextColor
            width: Math.min(implicitWidth, root.width - 40 * Theme.scale)
            elide: Text.ElideRight
        }
    }
}
