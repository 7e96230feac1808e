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
        Item {
            // The stored arrangement: a collage, else a deck from four images, else a cascade.
            readonly property string arrangement: AttachmentEnvironment.imageDisplay === "collage" ? "collage"
                : root.attachments.length >= 4 ? "deck" : "cascade"
            implicitWidth: arranged.item ? arranged.item.implicitWidth : 0
            implicitHeight: arranged.item ? arranged.item.implicitHeight : 0
            Loader {
                id: arranged
                anchors.fill: parent
                sourceComponent: parent.arrangement === "collage" ? collage : parent.arrangement === "deck" ? deck : cascade
            }
        }
    }
    Component {
        id: cascade
        ImageCascade {
            attachments: root.attachments
            delivery: root.delivery
            fileVersion: root.fileVersion
            trailing: root.trailing
            availableWidth: root.availableWidth
            onSelected: url => root.selected(url)
        }
    }
    Component {
        id: collage
        ImageCollage {
            attachments: root.attachments
            delivery: root.delivery
            fileVersion: root.fileVersion
            availableWidth: root.availableWidth
            onSelected: url => root.selected(url)
        }
    }
    Component {
        id: deck
        ImageCardStack {
            attachments: root.attachments
            delivery: root.delivery
            fileVersion: root.fileVersion
            trailing: root.trailing
            availableWidth: root.availableWidth
            onSelected: url => root.selected(url)
        }
    }
}
