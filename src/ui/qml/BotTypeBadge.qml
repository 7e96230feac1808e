import QtQuick
import Nemba.Ui

// The kind of a bot in a small capsule beside its name.
Rectangle {
    id: root

    property string title

    implicitWidth: label.implicitWidth + 12 * Theme.scale
    implicitHeight: label.implicitHeight + 4 * Theme.scale
    radius: height / 2
    color: Qt.rgba(Theme.secondaryTextColor.r, Theme.secondaryTextColor.g, Theme.secondaryTextColor.b, 0.5 * 0.18)
    Accessible.role: Accessible.StaticText
    Accessible.name: "Type: " + root.title

    Text {
        id: label
        anchors.centerIn: parent
        text: root.title
        textFormat: Text.PlainText
        font: Theme.fontAt(Theme.scale, "caption2", Font.Medium)
        color: Theme.secondaryTextColor
    }
}
