import QtQuick
import QtQuick.Controls
import Nemba.Ui

// A symbol button of the routines title bar: 24 by 24, brightening under the pointer.
AbstractButton {
    id: root

    property string symbol
    property string label

    implicitWidth: 24 * Theme.scale
    implicitHeight: 24 * Theme.scale
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.name: root.label
    ToolTip.visible: root.hovered
    ToolTip.text: root.label
    ToolTip.delay: 600

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: root.symbol
            size: 16 * Theme.scale
            color: root.hovered ? Theme.textColor : Theme.secondaryTextColor
            opacity: root.hovered ? 0.8 : 1
        }
    }
    background: Item {}
}
