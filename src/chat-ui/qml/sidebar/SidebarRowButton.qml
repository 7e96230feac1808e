import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// One selectable sidebar row: inset 8 by 0.5 from the column's edges, the
// accent highlight when selected or hovered, and the pointer reported to
// the sidebar as entering or leaving the row's bot group.
Item {
    id: root

    required property ChatSidebarModel sidebar
    // The bot group of the row; empty outside bot groups.
    required property string section
    property bool isSelected: false
    property real topSpace: 0
    readonly property bool hovering: hover.hovered
    default property alias content: button.data
    readonly property alias button: button
    required property string accessibleName
    required property string accessibleValue
    property string identifier
    property real contentHeight: 30 * Theme.scale

    signal clicked()
    signal doubleClicked()
    signal contextMenuRequested()

    implicitHeight: button.implicitHeight + 1 + root.topSpace

    HoverHandler {
        id: hover
        onHoveredChanged: {
            if (hovered)
                root.sidebar.enterRow(root.section);
            else
                root.sidebar.exitRow(root.section);
        }
    }

    AbstractButton {
        id: button
        objectName: root.identifier
        x: 8
        y: 0.5 + root.topSpace
        width: root.width - 16
        implicitHeight: root.contentHeight
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        Accessible.role: Accessible.Button
        Accessible.name: root.accessibleName
        Accessible.description: root.accessibleValue
        Accessible.selectable: true
        Accessible.selected: root.isSelected
        onClicked: root.clicked()
        onDoubleClicked: root.doubleClicked()

        background: Rectangle {
            radius: 10
            color: Theme.accentColor
            opacity: root.isSelected ? 0.12 : root.hovering ? 0.08 : 0
        }

        // Takes the right button from the button, which in Qt 6.4 would
        // count a right click as a click and open the row.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            onClicked: root.contextMenuRequested()
        }
    }
}
