import QtQuick
import Nemba.Ui

// A card's footer: a divider, then its row of buttons inset by 16.
Column {
    id: root

    default property alias content: row.data

    Rectangle {
        width: root.width
        height: 1
        color: Theme.separatorColor
    }
    Item {
        width: root.width
        implicitHeight: row.implicitHeight + 32
        Row {
            id: row
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 8
        }
    }
}
