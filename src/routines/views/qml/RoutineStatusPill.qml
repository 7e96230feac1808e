import QtQuick
import Nemba.Ui

// A routine's status in a small capsule, coloured by what it means.
Rectangle {
    id: root

    property string text
    // "tertiary", "accent" or "orange".
    property string tone: "tertiary"

    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 6
    radius: height / 2
    color: Qt.rgba(Theme.secondaryTextColor.r, Theme.secondaryTextColor.g, Theme.secondaryTextColor.b, 0.5 * 0.18)

    Text {
        id: label
        objectName: "routineStatusText"
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font: Theme.fontAt(Theme.scale, "caption2", Font.Medium)
        maximumLineCount: 1
        elide: Text.ElideRight
        color: root.tone === "accent" ? Theme.accentColor
             : root.tone === "orange" ? Theme.accentColorOf("orange")
             : Qt.rgba(Theme.secondaryTextColor.r, Theme.secondaryTextColor.g, Theme.secondaryTextColor.b, 0.7)
    }
}
