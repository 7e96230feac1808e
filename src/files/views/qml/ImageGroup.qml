import QtQuick
import Nemba.Files

// A message's images: one as a single card; several as the stored
// arrangement asks.
Item {
    id: root

    required property var attachments
    property bool trailing: false
    property var delivery: ({ isSending: false, progress: {} })
    property real availableWidth: -1
    readonly property int fileVersion: AttachmentEnvironment.version

    signal selected(url url)

    objectName: "imageGroup"
    implicitWidth: content.item ? content.item.implicitWidth : 0
    implicitHeight: content.item ? content.item.implicitHeight : 0

    Loader {
        id: content
        x: root.trailing ? root.width - width : 0
        width: item ? item.implicitWidth : 0
        height: item ? item.implicitHeight : 0
        sourceComponent: root.attachments.length === 1 ? single : several
    }

    Component {
        id: single
        SingleImage {
            attachment: root.attachments[0]
            delivery: root.delivery
            fileVersion: root.fileVersion
            availableWidth: root.availableWidth
            onSelected: url => root.selected(url)
        }
    }
    Component {
        id: several
        Column {
            spacing: 8
            Repeater {
                model: root.attachments
                SingleImage {
                    required property var modelData
                    attachment: modelData
                    delivery: root.delivery
                    fileVersion: root.fileVersion
                    availableWidth: root.availableWidth
                    onSelected: url => root.selected(url)
                }
            }
        }
    }
}
