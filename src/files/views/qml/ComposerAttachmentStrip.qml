import QtQuick
import Nemba.Ui
import Nemba.Files

// The attachments waiting in the composer: a square thumbnail for images and
// videos, a file card for other files, each with a remove button on its
// corner, then a spinner for every file still being read. A click previews
// the file, with the other attachments' files a page away.
Item {
    id: root

    // A list of FileReference (or of the transcript's items).
    property var attachments: []
    property int pendingCount: 0
    readonly property real side: 56 * Theme.scale
    readonly property real removeDiameter: 18 * Theme.scale
    readonly property real removeInset: 3 * Theme.scale
    // How far a remove button reaches past its item's corner.
    readonly property real reach: removeDiameter / 2 + removeInset
    readonly property alias count: items.count

    // Every attachment with this id is to go.
    signal removeRequested(string attachmentId)

    objectName: "attachmentStripRow"
    implicitHeight: Math.max(side + reach, row.implicitHeight)

    AttachmentListModel {
        id: items
        attachments: root.attachments
    }

    Flickable {
        anchors.fill: parent
        contentWidth: row.implicitWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: row
            height: parent.height
            topPadding: root.reach
            leftPadding: 6
            rightPadding: root.reach + 6
            spacing: root.reach + 6

            Repeater {
                model: items
                Item {
                    id: entry
                    required property var attachment
                    required property string attachmentId
                    readonly property string name: attachment.reference.name ?? ""
                    readonly property bool isVisual: attachment.isImage || AttachmentEnvironment.isVideo(attachment)
                    readonly property url fileURL: {
                        AttachmentEnvironment.version;
                        return AttachmentEnvironment.fileURL(attachment);
                    }

                    objectName: "stripItem-" + (name || attachmentId)
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.verticalCenterOffset: root.reach / 2
                    width: label.item ? label.item.width : root.side
                    height: label.item ? label.item.height : root.side
                    Accessible.role: Accessible.Button
                    Accessible.name: name || qsTr("Attachment")
                    Accessible.description: qsTr("Opens a preview")
                    Accessible.onPressAction: entry.open()

                    function open(): void {
                        if (entry.fileURL.toString().length === 0)
                            return;
                        if (!preview.item)
                            preview.active = true;
                        preview.item.show(items.fileURLs, entry.fileURL, items.fileNames);
                    }

                    Loader {
                        id: label
                        sourceComponent: entry.isVisual ? thumbnail : card
                    }
                    Component {
                        id: thumbnail
                        AttachmentThumbnail {
                            width: root.side
                            height: root.side
                            attachment: entry.attachment
                        }
                    }
                    Component {
                        id: card
                        FileAttachmentCard {
                            width: implicitWidth
                            height: implicitHeight
                            attachment: entry.attachment
                            showsDisclosure: false
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: entry.fileURL.toString().length > 0
                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: entry.open()
                    }

                    // Centred on the item's top-trailing corner, outside the item's own button.
                    Item {
                        objectName: "removeAttachment"
                        x: entry.width - width / 2
                        y: -height / 2
                        width: root.removeDiameter + 2 * root.removeInset
                        height: width
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Remove ") + (entry.name || qsTr("attachment"))
                        Accessible.onPressAction: root.removeRequested(entry.attachmentId)

                        Rectangle {
                            anchors.centerIn: parent
                            width: root.removeDiameter - 4
                            height: width
                            radius: width / 2
                            color: "white"
                        }
                        Rectangle {
                            anchors.centerIn: parent
                            width: root.removeDiameter
                            height: width
                            radius: width / 2
                            color: Qt.rgba(0, 0, 0, 0.6)
                            Icon {
                                anchors.centerIn: parent
                                name: "xmark"
                                color: "white"
                                size: root.removeDiameter * 0.55
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            // A round hit shape.
                            containmentMask: QtObject {
                                function contains(point: point): bool {
                                    const r = root.removeDiameter / 2 + root.removeInset;
                                    const dx = point.x - r;
                                    const dy = point.y - r;
                                    return dx * dx + dy * dy <= r * r;
                                }
                            }
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.removeRequested(entry.attachmentId)
                        }
                    }
                }
            }

            Repeater {
                model: Math.max(0, root.pendingCount)
                Rectangle {
                    objectName: "stripPlaceholder"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.verticalCenterOffset: root.reach / 2
                    width: root.side
                    height: root.side
                    radius: 10
                    color: Qt.alpha(Theme.secondaryTextColor, 0.2)
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: qsTr("Adding attachment")
                    SmallSpinner {
                        anchors.centerIn: parent
                    }
                }
            }
        }
    }

    Loader {
        id: preview
        active: false
        sourceComponent: AttachmentPreviewWindow {}
    }
}
