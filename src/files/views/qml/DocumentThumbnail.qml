import QtQuick
import Nemba.Ui
import Nemba.Files

// A picture of a file in a rounded frame (a document's first page, a video's
// frame), its type badge until there is one.
Item {
    id: root

    required property var attachment
    property real cornerRadius: 7
    property int fileVersion: AttachmentEnvironment.version

    objectName: "documentThumbnail"

    DocumentPicture {
        id: picture
        objectName: "documentPicture"
        anchors.fill: parent
        attachment: root.attachment
        fileVersion: root.fileVersion
        radius: root.cornerRadius
    }
    Loader {
        anchors.fill: parent
        active: !picture.hasPage
        sourceComponent: FileTypeBadge {
            attachment: root.attachment
            showsHint: picture.didRead
            radius: root.cornerRadius
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        color: "transparent"
        border.width: 0.5
        border.color: Qt.alpha(Theme.textColor, 0.1)
    }
}
