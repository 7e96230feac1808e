import QtQuick
import Nemba.Ui
import Nemba.Files

// Two or three images as tilted cards stepping down the message, alternating
// between its edges, later ones on top.
Item {
    id: root

    required property var attachments
    property var delivery: ({ isSending: false, progress: {} })
    property int fileVersion: AttachmentEnvironment.version
    property bool trailing: false
    // The width the message offers; negative for none.
    property real availableWidth: -1

    signal selected(url url)

    readonly property int imageCount: attachments.length
    readonly property size fitted: ImageArrangement.cascadeSize(availableWidth, imageCount)
    readonly property var frames: ImageArrangement.cascadeFrames(Qt.size(width, height), imageCount, trailing)

    objectName: "imageCascade"
    implicitWidth: fitted.width
    implicitHeight: fitted.height

    // By count, so an equal list keeps its cards and their bitmaps.
    Repeater {
        model: root.imageCount
        ImageCard {
            required property int index
            readonly property rect frame: root.frames[index] ?? Qt.rect(0, 0, 0, 0)
            x: frame.x
            y: frame.y
            width: frame.width
            height: frame.height
            z: index
            rotation: Theme.reduceMotion ? 0 : (index % 2 === 0 ? -2.5 : 3)
            antialiasing: true
            attachment: root.attachments[index]
            fileVersion: root.fileVersion
            isSending: root.delivery.isSending
            sentFraction: root.delivery.progress[attachment.id]
            shadowOpacity: 0.16
            shadowRadius: 8
            shadowY: 3
            cornerRadius: 18
            onSelected: url => root.selected(url)
        }
    }
}
