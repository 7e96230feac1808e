import QtQuick
import Nemba.Ui
import Nemba.Files

// Takes files dragged onto the view beneath it and hands their URLs on. While
// files hover and drops are enabled, a dashed target reading "Drop to attach"
// covers the view; it takes no clicks. Drops without a file are refused.
DropArea {
    id: root

    // Drops are taken, and the target shown, only while set.
    property bool isEnabled: true
    property bool isTargeted: false
    readonly property bool showsTarget: isTargeted && isEnabled
    readonly property real inset: 12 * Theme.scale
    readonly property real cornerRadius: 16 * Theme.scale

    // The file URLs of an accepted drop, in the order dropped.
    signal filesDropped(var urls)

    objectName: "fileDropZone"

    // A drop location outside a file URL is never used; only local files are taken.
    function fileURLs(urls: var): var {
        const files = [];
        for (let i = 0; i < urls.length; ++i) {
            const url = urls[i].toString();
            if (url.startsWith("file:"))
                files.push(urls[i]);
        }
        return files;
    }

    onEntered: drag => {
        // Text drags are left to the message field.
        if (!drag.hasUrls) {
            drag.accepted = false;
            return;
        }
        root.isTargeted = true;
    }
    onExited: root.isTargeted = false
    onDropped: drop => {
        root.isTargeted = false;
        const files = root.fileURLs(drop.urls);
        if (!root.isEnabled || files.length === 0) {
            drop.accepted = false;
            return;
        }
        root.filesDropped(files);
        drop.acceptProposedAction();
    }

    Item {
        id: target
        objectName: "fileDropTarget"
        anchors.fill: parent
        visible: opacity > 0
        opacity: root.showsTarget ? 1 : 0
        Behavior on opacity {
            enabled: !Theme.reduceMotion
            NumberAnimation { duration: 150; easing.type: Easing.OutQuad }
        }
        Accessible.ignored: true

        // What it shows, made when it first shows: most composers never
        // take a drop, and the first frame need not make its picture.
        Loader {
            id: content
            anchors.fill: parent
            active: false
            sourceComponent: Item {
                Rectangle {
                    anchors.fill: parent
                    color: Qt.alpha(Theme.windowColor, 0.8)
                }
                Rectangle {
                    id: frame
                    anchors.fill: parent
                    anchors.margins: root.inset
                    radius: root.cornerRadius
                    color: Qt.alpha(Theme.accentColor, 0.08)
                }
                // The dashed outline, made by address: its shape types need
                // not load with every composer.
                Loader {
                    anchors.fill: frame
                    source: Qt.resolvedUrl("DropFrameOutline.qml")
                    onLoaded: item.cornerRadius = Qt.binding(() => root.cornerRadius)
                }
                Column {
                    anchors.centerIn: frame
                    spacing: 10
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "arrow.down.doc"
                        color: Theme.accentColor
                        size: Theme.largeTitle.pixelSize > 0 ? Theme.largeTitle.pixelSize * 1.3 : 34 * Theme.scale
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Drop to attach")
                        textFormat: Text.PlainText
                        font: Theme.headline
                        color: Theme.accentColor
                    }
                }
            }
        }
        onVisibleChanged: {
            if (visible)
                content.active = true
        }
    }
}
