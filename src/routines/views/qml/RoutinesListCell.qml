import QtQuick
import Nemba.Ui

// One row of a section: on the section's surface, centred in the column.
Item {
    id: root

    property real columnWidth: 600
    default property alias content: holder.data

    width: ListView.view ? ListView.view.width : columnWidth
    implicitHeight: holder.childrenRect.height + 20 * Theme.scale

    Rectangle {
        x: (root.width - root.columnWidth) / 2
        width: root.columnWidth
        height: root.height
        color: Theme.surfaceColor
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 12
            height: 1
            color: Theme.separatorColor
        }
    }
    Item {
        id: holder
        x: (root.width - root.columnWidth) / 2 + 12
        y: 10 * Theme.scale
        width: root.columnWidth - 24
        height: childrenRect.height
    }
}
