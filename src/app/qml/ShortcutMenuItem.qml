import QtQuick
import QtQuick.Controls
import Nemba.Ui

// A menu item that shows its key combination; the application-wide shortcut does the work,
// so the item registers none of its own.
MenuItem {
    id: root

    property string keys

    font: Theme.body

    // The style's label, submenu arrow and check box, for an item that never
    // has an icon, a submenu or a check: built lean, as every menu's items are
    // made with the window.
    arrow: null
    indicator: null
    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: root.down || root.highlighted ? root.palette.highlightedText : root.palette.text
    }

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
