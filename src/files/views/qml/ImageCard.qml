import QtQuick
import Qt5Compat.GraphicalEffects
import Nemba.Ui
import Nemba.Files

// One image as a rounded card: the image, its outline, the sending or opening
// badge, an optional shadow. A click opens the full file (`selected`) or,
// after a failure, loads it again.
Item {
    id: root

    required property var attachment
    property int fileVersion: AttachmentEnvironment.version
    property bool isSending: false
    // Undefined: no known progress.
    property var sentFraction: undefined
    property real shadowOpacity: 0
    property real shadowRadius: 0
    property real shadowY: 0
    property real cornerRadius: 18
    property bool respondsToTap: true
    readonly property alias state_: cardState

    signal selected(url url)

    objectName: "imageCard"
    Accessible.role: cardState.isButton ? Accessible.Button : Accessible.Graphic
    Accessible.name: cardState.accessibleName
    Accessible.onPressAction: cardState.activate()

    ImageCardState {
        id: cardState
        attachment: root.attachment
        respondsToTap: root.respondsToTap
        onSelected: url => root.selected(url)
    }

    Item {
        id: face
        anchors.fill: parent

        ImageTile {
            anchors.fill: parent
            attachment: root.attachment
            fileVersion: root.fileVersion
            radius: root.cornerRadius
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -0.5
            radius: root.cornerRadius + 0.5
            color: "transparent"
            border.width: 1
            border.color: Qt.alpha(Theme.textColor, 0.1)
        }
        ImageActivityIndicator {
            anchors.centerIn: parent
            visible: root.isSending || cardState.isOpening
            fraction: root.isSending ? root.sentFraction : undefined
            label: root.isSending ? "Sending" : "Opening image"
        }
    }

    // Only cards that cast a shadow pay for one.
    Loader {
        active: root.shadowOpacity > 0 && root.shadowRadius > 0
        anchors.fill: parent
        z: -1
        sourceComponent: DropShadow {
            source: shadowShape
            horizontalOffset: 0
            verticalOffset: root.shadowY
            radius: root.shadowRadius
            samples: Math.min(32, Math.ceil(root.shadowRadius * 2 + 1))
            color: Qt.rgba(0, 0, 0, root.shadowOpacity)
            transparentBorder: true
            Rectangle {
                id: shadowShape
                visible: false
                width: root.width
                height: root.height
                radius: root.cornerRadius
                color: "black"
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: cardState.clickable
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: cardState.activate()
    }
}
