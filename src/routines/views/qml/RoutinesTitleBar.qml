pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// The strip at the top of every routines screen: a back button where the
// screen has one, the title, and the add button at the trailing end.
Rectangle {
    id: root

    property string title
    property bool showsBack: false
    property bool showsAdd: false
    property bool sidebarCollapsed: false

    signal backRequested()
    signal addRequested()

    readonly property real verticalPadding: 6 * Theme.scale
    implicitHeight: Math.max(52 * Theme.scale, row.implicitHeight + 2 * root.verticalPadding)
    color: Theme.surfaceColor

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.separatorColor
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        spacing: 8

        RoutinesBarButton {
            objectName: "routines-back"
            visible: root.showsBack
            symbol: "chevron.left"
            label: "Back"
            onClicked: root.backRequested()
        }
        Text {
            objectName: "routinesTitle"
            text: root.title
            textFormat: Text.PlainText
            font: Theme.headline
            color: Theme.textColor
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        RoutinesBarButton {
            objectName: "routines-add"
            visible: root.showsAdd
            symbol: "plus"
            label: "Add routine"
            onClicked: root.addRequested()
        }
    }
}
