import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.Files

// A file as a card: its picture or badge, its name and type, a chevron.
Item {
    id: root

    required property var attachment
    property bool showsDisclosure: true
    // The width offered; negative for none.
    property real availableWidth: -1
    readonly property real thumbnailSide: 40 * Theme.scale
    readonly property real minWidth: 180 * Theme.scale
    readonly property real maxWidth: 280 * Theme.scale
    readonly property real cornerRadius: 12 * Theme.scale
    readonly property real contentPadding: 8 * Theme.scale
    readonly property real spacing: 10 * Theme.scale

    readonly property string loadState: {
        AttachmentEnvironment.version;
        AttachmentEnvironment.failureRevision;
        return AttachmentEnvironment.loadState(attachment);
    }
    readonly property string typeLabel: AttachmentLayout.typeLabelOf(attachment)
    // Not while a bot's or remote file is still to be downloaded, nor when its download failed.
    readonly property bool showsChevron: showsDisclosure && loadState !== "loading"
        && (loadState === "ready" || !AttachmentEnvironment.awaitsDownload(attachment))

    readonly property real fixedWidth: thumbnailSide + (showsChevron ? chevron.implicitWidth + spacing : 0) + spacing
    readonly property real limit: Math.min(maxWidth - 2 * contentPadding,
                                           availableWidth < 0 ? Infinity : availableWidth - 2 * contentPadding)
    readonly property real natural: Math.max(minWidth - 2 * contentPadding, fixedWidth + Math.max(nameText.implicitWidth, detailText.implicitWidth))

    objectName: "fileAttachmentCard"
    implicitWidth: Math.max(0, Math.min(limit, natural)) + 2 * contentPadding
    implicitHeight: Math.max(thumbnailSide, texts.implicitHeight) + 2 * contentPadding
    Accessible.role: Accessible.Button
    Accessible.name: nameText.text

    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        color: Qt.alpha(Theme.secondaryTextColor, 0.1)
        border.width: 0.5
        border.color: Qt.alpha(Theme.textColor, 0.1)
    }

    Item {
        id: square
        x: root.contentPadding
        anchors.verticalCenter: parent.verticalCenter
        width: root.thumbnailSide
        height: root.thumbnailSide

        Loader {
            anchors.fill: parent
            active: root.loadState === "ready"
            sourceComponent: DocumentThumbnail { attachment: root.attachment; cornerRadius: 7 }
        }
        Rectangle {
            anchors.fill: parent
            visible: root.loadState !== "ready"
            radius: 7
            color: Qt.alpha(Theme.secondaryTextColor, 0.2)
            Icon {
                anchors.centerIn: parent
                visible: root.loadState === "failed"
                name: "arrow.clockwise"
                color: Theme.secondaryTextColor
            }
            BusyIndicator {
                anchors.centerIn: parent
                visible: root.loadState === "loading"
                running: visible
                width: parent.width * 0.5
                height: width
            }
        }
    }

    Column {
        id: texts
        x: square.x + square.width + root.spacing
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, root.width - 2 * root.contentPadding - root.fixedWidth)
        spacing: 2
        Text {
            id: nameText
            width: parent.width
            text: root.attachment.name || "File"
            textFormat: Text.PlainText
            font: Theme.fontAt(Theme.scale, "caption", Font.Medium)
            color: Theme.textColor
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            id: detailText
            objectName: "fileCardDetail"
            width: parent.width
            text: root.loadState === "failed" ? root.typeLabel + " · Couldn't load — tap to retry"
                : root.loadState === "loading" ? root.typeLabel + " · Loading…" : root.typeLabel
            textFormat: Text.PlainText
            font: Theme.fontAt(Theme.scale, "caption2")
            color: Theme.secondaryTextColor
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    Icon {
        id: chevron
        visible: root.showsChevron
        anchors.right: parent.right
        anchors.rightMargin: root.contentPadding
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron.right"
        color: Theme.secondaryTextColor
        size: 10 * Theme.scale
    }
}
