import QtQuick
import QtQuick.Controls
import Nemba.Ui

// A menu item that shows its key combination; the application-wide shortcut does the work,
// so the item registers none of its own.
MenuItem {
    id: root

    property string keys

    font: Theme.body

    Text {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: root.keys
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.secondaryTextColor
        opacity: root.enabled ? 1 : 0.5
    }
}
