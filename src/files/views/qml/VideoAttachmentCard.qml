import QtQuick
import Nemba.Ui
import Nemba.Files

// A video as a 16:9 card: a frame of it with a play badge, or the loading or
// retry face; the sending badge while its message goes out.
Item {
    id: root

    required property var attachment
    property var delivery: ({ isSending: false, progress: {} })
    property real availableWidth: -1
    readonly property size fitted: AttachmentLayout.videoCard(availableWidth)
    readonly property string loadState: {
        AttachmentEnvironment.version;
        AttachmentEnvironment.failureRevision;
        return AttachmentEnvironment.loadState(attachment);
    }

    objectName: "videoAttachmentCard"
    implicitWidth: fitted.width
    implicitHeight: fitted.height
    Accessible.role: Accessible.Button
    Accessible.name: attachment.name || "Video"

    Loader {
        anchors.fill: parent
        sourceComponent: root.loadState === "failed" ? failed : root.loadState === "loading" ? loading : ready
    }
    Component {
        id: failed
        AttachmentPlaceholder {
            radius: 18
            symbol: "arrow.clockwise"
            label: "Couldn't load — tap to retry"
        }
    }
    Component {
        id: loading
        ImageLoadingPlaceholder { radius: 18 }
    }
    Component {
        id: ready
        Item {
            DocumentThumbnail {
                anchors.fill: parent
                attachment: root.attachment
                cornerRadius: 18
            }
            Rectangle {
                anchors.centerIn: parent
                width: play.width + 24
                height: width
                radius: width / 2
                color: Qt.rgba(0, 0, 0, 0.55)
                Icon {
                    id: play
                    anchors.centerIn: parent
                    name: "play.fill"
                    color: "white"
                    size: 17 * Theme.scale
                }
            }
        }
    }
    ImageActivityIndicator {
        anchors.centerIn: parent
        visible: root.delivery.isSending
        fraction: root.delivery.progress[root.attachment.id]
        label: "Sending"
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -0.5
        radius: 18.5
        color: "transparent"
        border.width: 1
        border.color: Qt.alpha(Theme.textColor, 0.1)
    }
}
