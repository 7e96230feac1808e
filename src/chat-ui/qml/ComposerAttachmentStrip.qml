// Not `pragma ComponentBehavior: Bound`: Qt 6.4 cannot make a ListView's
// footer from a bound file ("Component is not ready"), and the spinners of
// files still read live in the footer.
import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// The pending attachments above the message field: a thumbnail or file tile
// with its name and a remove button each, and a spinner per file still read.
Item {
    id: root

    required property CompletionListModel items
    property int pendingCount: 0
    readonly property real side: 56 * Theme.scale
    readonly property real removeDiameter: 18 * Theme.scale
    readonly property real removeInset: 3 * Theme.scale

    signal removeRequested(string id)

    implicitHeight: side

    ListView {
        anchors.fill: parent
        orientation: ListView.Horizontal
        spacing: 8
        clip: true
        model: root.items
        footer: Row {
            spacing: 8
            leftPadding: root.items.count > 0 ? 8 : 0
            Repeater {
                model: root.pendingCount
                delegate: Rectangle {
                    width: root.side
                    height: root.side
                    radius: 8
                    color: Qt.alpha(Theme.secondaryTextColor, 0.15)
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: root.side / 2
                        height: width
                        running: true
                        Accessible.name: qsTr("Reading file")
                    }
                }
            }
        }
        delegate: Rectangle {
            id: tile
            required property string rowId
            required property string title
            required property string kind
            required property string summary

            objectName: "attachment-" + tile.rowId
            width: root.side
            height: root.side
            radius: 8
            clip: true
            color: Qt.alpha(Theme.secondaryTextColor, 0.15)
            Accessible.role: Accessible.Graphic
            Accessible.name: tile.title

            Image {
                anchors.fill: parent
                visible: tile.kind === "image" && tile.summary.length > 0
                source: visible ? tile.summary : ""
                sourceSize: Qt.size(root.side * 2, root.side * 2)
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
            }
            Text {
                visible: tile.kind !== "image"
                anchors.fill: parent
                anchors.margins: 4
                text: tile.title
                textFormat: Text.PlainText
                font: Theme.caption2
                color: Theme.textColor
                wrapMode: Text.WrapAnywhere
                elide: Text.ElideMiddle
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            Button {
                objectName: "removeAttachment"
                x: parent.width - width - root.removeInset
                y: root.removeInset
                width: root.removeDiameter
                height: root.removeDiameter
                padding: 0
                Accessible.name: qsTr("Remove %1").arg(tile.title)
                background: Rectangle {
                    radius: width / 2
                    color: Qt.rgba(0, 0, 0, 0.6)
                }
                contentItem: Text {
                    text: "×"
                    color: "white"
                    font.pixelSize: root.removeDiameter * 0.8
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: root.removeRequested(tile.rowId)
            }
        }
    }
}
