import QtQuick
import Nemba.Ui
import Nemba.Files

// An attachment image filling its frame, or the placeholder its state asks for.
Item {
    id: root

    required property var attachment
    property int fileVersion: AttachmentEnvironment.version
    property real radius: 0
    readonly property int face: tile.face

    AttachmentImageTile {
        id: tile
        objectName: "attachmentImageTile"
        anchors.fill: parent
        attachment: root.attachment
        fileVersion: root.fileVersion
        radius: root.radius
        opacity: tile.face === AttachmentImageTile.Image ? 1 : 0
        Behavior on opacity {
            enabled: !Theme.reduceMotion
            NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
        }
    }

    Loader {
        anchors.fill: parent
        active: tile.face === AttachmentImageTile.Loading
        sourceComponent: ImageLoadingPlaceholder { radius: root.radius }
    }
    Loader {
        anchors.fill: parent
        active: tile.face !== AttachmentImageTile.Image && tile.face !== AttachmentImageTile.Loading
        sourceComponent: AttachmentPlaceholder {
            radius: root.radius
            symbol: tile.face === AttachmentImageTile.Retry ? "arrow.clockwise" : "photo.badge.exclamationmark"
            label: tile.face === AttachmentImageTile.Retry ? "Couldn't load — tap to retry"
                 : tile.face === AttachmentImageTile.Unavailable ? "Image unavailable" : "Couldn't load image"
        }
    }
}
