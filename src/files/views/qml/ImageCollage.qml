import QtQuick
import Nemba.Files

// Two or more images as square tiles in rows of three.
Item {
    id: root

    required property var attachments
    property var delivery: ({ isSending: false, progress: {} })
    property int fileVersion: AttachmentEnvironment.version
    // The width the message offers; negative for none.
    property real availableWidth: -1

    signal selected(url url)

    readonly property int imageCount: attachments.length
    readonly property size fitted: ImageArrangement.collageSize(availableWidth, imageCount)
    readonly property var frames: ImageArrangement.collageFrames(imageCount, width)

    objectName: "imageCollage"
    implicitWidth: fitted.width
    implicitHeight: fitted.height

    Repeater {
        model: root.imageCount
        ImageCard {
            required property int index
            readonly property rect frame: root.frames[index] ?? Qt.rect(0, 0, 0, 0)
            x: frame.x
            y: frame.y
            width: frame.width
            height: frame.height
            attachment: root.attachments[index]
            fileVersion: root.fileVersion
            isSending: root.delivery.isSending
            sentFraction: root.delivery.progress[attachment.id]
            cornerRadius: 8
            onSelected: url => root.selected(url)
        }
    }
}
