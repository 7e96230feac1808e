pragma ComponentBehavior: Bound
import QtQuick
import Nemba.Ui

// Stands in for the attachment gallery: the files' names, one a line.
Column {
    id: root

    // Maps of id, name and isImage.
    required property var files
    property var messageAttachments: []
    property bool leading: true
    // isSending and progress per attachment id.
    property var delivery: ({ isSending: false, progress: {} })

    objectName: "attachmentGallery"
    spacing: 2

    Repeater {
        model: root.files
        Text {
            required property var modelData
            anchors.right: root.leading ? undefined : parent.right
            readonly property var progress: root.delivery.isSending ? root.delivery.progress[modelData.id] : undefined
            text: progress === undefined ? modelData.name : modelData.name + "  " + Math.round(progress * 100) + "%"
            textFormat: Text.PlainText
            font: Theme.fontAt(Theme.scale, "callout")
            color: Theme.secondaryTextColor
            elide: Text.ElideMiddle
        }
    }
}
