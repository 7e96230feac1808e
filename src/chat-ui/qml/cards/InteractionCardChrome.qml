import QtQuick
import Nemba.Ui

// The frame of an interaction card: a rounded surface with a thin outline
// and a soft shadow; the card's content goes inside, in a column.
Item {
    id: root

    // The card's identifier, under which tests and assistive tools find it.
    required property string identifier
    property real cornerRadius: 24 * Theme.scale
    default property alias content: column.data

    objectName: root.identifier
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: root.identifier

    // Black at 6 %, 2 down, spread a little: the soft shadow.
    Rectangle {
        x: 0
        y: 2
        width: parent.width
        height: parent.height
        radius: root.cornerRadius
        color: Qt.rgba(0, 0, 0, 0.06)
        border.width: 4
        border.color: Qt.rgba(0, 0, 0, 0.03)
    }
    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        color: Theme.surfaceColor
        border.width: 1
        border.color: Theme.separatorColor
    }
    Column {
        id: column
        width: parent.width
        spacing: 0
    }
}
