import QtQuick
import Nemba.Ui
import Nemba.Files

// A composer attachment as a square: an image downsampled to its pixel size,
// a video's frame with a play badge, or a placeholder.
Item {
    id: root

    required property var attachment
    readonly property bool isVideo: AttachmentEnvironment.isVideo(attachment)

    objectName: "attachmentThumbnail"

    Loader {
        anchors.fill: parent
        active: root.isVideo
        sourceComponent: DocumentThumbnail {
            attachment: root.attachment
            cornerRadius: 10
            Rectangle {
                anchors.centerIn: parent
                width: play.width + 14
                height: width
                radius: width / 2
                color: Qt.rgba(0, 0, 0, 0.55)
                Icon {
                    id: play
                    anchors.centerIn: parent
                    name: "play.fill"
                    color: "white"
                    size: Theme.caption.pixelSize > 0 ? Theme.caption.pixelSize : 12 * Theme.scale
                }
            }
        }
    }
    Loader {
        anchors.fill: parent
        active: !root.isVideo
        sourceComponent: Item {
            AttachmentImageTile {
                id: tile
                objectName: "attachmentImageTile"
                anchors.fill: parent
                attachment: root.attachment
                fileVersion: AttachmentEnvironment.version
                radius: 10
                // Not `visible`: a hidden tile never decodes, so it would never show.
                opacity: tile.face === AttachmentImageTile.Image ? 1 : 0
            }
            Rectangle {
                anchors.fill: parent
                visible: tile.face !== AttachmentImageTile.Image
                radius: 10
                color: Qt.alpha(Theme.secondaryTextColor, 0.2)
                Icon {
                    anchors.centerIn: parent
                    name: "photo"
                    color: Theme.secondaryTextColor
                    size: parent.width * 0.4
                }
            }
        }
    }
}
