import QtQuick
import Nemba.Ui

// The mark at the end of an answer row: a check box for a question that
// takes several answers, else an arrow shown only while the row is hovered.
Item {
    id: root

    required property bool allowsMultiple
    required property bool isMarked
    property bool hovering: false
    property real slotWidth: 22 * Theme.scale

    width: root.slotWidth
    height: root.slotWidth
    Accessible.ignored: true

    Icon {
        objectName: "mark"
        anchors.centerIn: parent
        size: 14 * Theme.scale
        name: root.allowsMultiple ? (root.isMarked ? "checkmark.square.fill" : "square") : "arrow.right"
        color: root.allowsMultiple && root.isMarked ? Theme.accentColor : Theme.secondaryTextColor
        opacity: root.allowsMultiple || root.hovering ? 1 : 0
    }
}
