import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// One action of a routine's detail, a plain row-wide button.
Button {
    id: root

    property bool destructive: false

    flat: true
    font: Theme.body
    Accessible.name: root.text
    palette.buttonText: root.destructive ? "#d92d20" : Theme.accentColor
    Layout.fillWidth: true
    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: root.destructive ? "#d92d20" : Theme.accentColor
        opacity: root.enabled ? 1 : 0.4
        horizontalAlignment: Text.AlignLeft
    }
}
