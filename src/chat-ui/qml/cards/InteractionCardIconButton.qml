import QtQuick
import QtQuick.Controls
import Nemba.Ui

// A small round icon button of a card's header: the symbol in the secondary
// tone, a faint circle while hovered, 35 % opacity while it has no action.
AbstractButton {
    id: root

    required property string symbol
    property real symbolSize: 12 * Theme.scale
    property real controlTarget: 26 * Theme.scale

    implicitWidth: root.controlTarget
    implicitHeight: root.controlTarget
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    opacity: root.enabled ? 1 : 0.35
    Accessible.role: Accessible.Button

    background: Rectangle {
        objectName: "hoverCircle"
        radius: width / 2
        color: Theme.secondaryTextColor
        opacity: root.hovered && root.enabled ? 0.18 : 0
        Behavior on opacity {
            NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
        }
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: root.symbol
            size: root.symbolSize
            color: root.hovered && root.enabled ? Theme.textColor : Theme.secondaryTextColor
        }
    }
}
