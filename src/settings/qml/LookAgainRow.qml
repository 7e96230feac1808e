pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// The last row of a discovery list: "Look again", or a spinner while a scan runs.
RowLayout {
    id: root

    property bool isScanning: false
    property string scanningText

    signal look()

    spacing: 8 * Theme.scale
    implicitHeight: 22 * Theme.scale

    BusyIndicator {
        visible: root.isScanning
        running: visible
        Layout.preferredWidth: 16 * Theme.scale
        Layout.preferredHeight: 16 * Theme.scale
    }
    Text {
        objectName: "scanningText"
        visible: root.isScanning
        text: root.scanningText
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.secondaryTextColor
    }
    AbstractButton {
        objectName: "lookAgain"
        visible: !root.isScanning
        Accessible.name: "Look again"
        onClicked: root.look()
        contentItem: RowLayout {
            spacing: 4 * Theme.scale
            Icon {
                name: "arrow.clockwise"
                color: Theme.accentColor
            }
            Text {
                text: "Look again"
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.accentColor
            }
        }
    }
    Item { Layout.fillWidth: true }
}
