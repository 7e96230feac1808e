import QtQuick
import Nemba.Ui

// The numbered circle at the start of an answer row, filled with the accent
// colour once the row is chosen.
Rectangle {
    id: root

    required property int number
    required property bool isSelected
    property real slotWidth: 22 * Theme.scale

    width: root.slotWidth
    height: root.slotWidth
    radius: width / 2
    color: root.isSelected ? Theme.accentColor
                           : Qt.rgba(Theme.secondaryTextColor.r, Theme.secondaryTextColor.g, Theme.secondaryTextColor.b, 0.18)
    Accessible.ignored: true

    Text {
        anchors.centerIn: parent
        text: root.number
        textFormat: Text.PlainText
        font: Theme.fontAt(Theme.scale, "caption", Font.DemiBold)
        color: root.isSelected ? "white" : Theme.secondaryTextColor
    }
}
