import QtQuick
import Nemba.Files

// A message's only image: one card sized by the image's pixel size within
// the width offered.
Item {
    id: root

    required property var attachment
    property var delivery: ({ isSending: false, progress: {} })
    property int fileVersion: AttachmentEnvironment.version
    // The width the message offers; negative for none.
    property real availableWidth: -1

    signal selected(url url)

    readonly property size fitted: {
        root.fileVersion;
        return AttachmentLayout.singleImage(availableWidth, AttachmentEnvironment.layoutPixelSize(attachment));
    }

    objectName: "singleImage-" + (attachment.name || attachment.id)
    implicitWidth: fitted.width
    implicitHeight: fitted.height

    ImageCard {
        width: root.fitted.width
        height: root.fitted.height
        attachment: root.attachment
        fileVersion: root.fileVersion
        isSending: root.delivery.isSending
        sentFraction: root.delivery.progress[root.attachment.id]
        cornerRadius: 18
        onSelected: url => root.selected(url)
    }
}
