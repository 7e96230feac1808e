import QtQuick
import QtQuick.Shapes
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
        // The dash pattern counts stroke widths: 10 on, 8 off at width 2.
        Shape {
            objectName: "dropFrame"
            anchors.fill: frame
            antialiasing: true
            ShapePath {
                id: dash
                // Inside the frame's edge: the path runs 1 in from it.
                readonly property real r: Math.max(0, root.cornerRadius - 1)
                readonly property real right: frame.width - 1
                readonly property real bottom: frame.height - 1
                strokeColor: Theme.accentColor
                strokeWidth: 2
                strokeStyle: ShapePath.DashLine
                dashPattern: [5, 4]
                dashOffset: 0
                fillColor: "transparent"
                capStyle: ShapePath.FlatCap
                joinStyle: ShapePath.MiterJoin
                miterLimit: 10
                startX: 1 + dash.r
                startY: 1
                PathLine { x: dash.right - dash.r; y: 1 }
                PathArc { x: dash.right; y: 1 + dash.r; radiusX: dash.r; radiusY: dash.r }
                PathLine { x: dash.right; y: dash.bottom - dash.r }
                PathArc { x: dash.right - dash.r; y: dash.bottom; radiusX: dash.r; radiusY: dash.r }
                PathLine { x: 1 + dash.r; y: dash.bottom }
                PathArc { x: 1; y: dash.bottom - dash.r; radiusX: dash.r; radiusY: dash.r }
                PathLine { x: 1; y: 1 + dash.r }
                PathArc { x: 1 + dash.r; y: 1; radiusX: dash.r; radiusY: dash.r }
            }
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
