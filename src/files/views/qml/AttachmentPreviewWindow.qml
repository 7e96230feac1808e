import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Nemba.Ui
import Nemba.Files

// The preview of a message's files: one at a time, Left and Right page
// through them, Escape closes. Pictures are decoded for the window's size;
// other files show their badge and an "Open" button that hands them to the
// desktop (never programs or launchers).
Window {
    id: root

    property var urls: []
    // The files' own names beside `urls` (those on disk are the cache's); a
    // missing one shows the name on disk.
    property var names: []
    property int index: 0
    readonly property int shownIndex: Math.max(0, Math.min(index, urls.length - 1))
    readonly property url current: urls.length > 0 ? urls[shownIndex] : ""
    readonly property string fileName: {
        const given = urls.length > 0 && shownIndex < names.length ? names[shownIndex] : "";
        if (given)
            return given;
        const path = current.toString();
        return decodeURIComponent(path.substring(path.lastIndexOf("/") + 1));
    }

    objectName: "attachmentPreview"
    title: fileName
    width: 900
    height: 680
    color: Theme.windowColor
    flags: Qt.Window

    function show(list, url, fileNames) {
        names = fileNames ?? [];
        urls = list;
        const at = list.findIndex(item => item.toString() === url.toString());
        index = at < 0 ? 0 : at;
        visible = true;
        requestActivate();
        content.forceActiveFocus();
    }

    Item {
        id: content
        anchors.fill: parent
        focus: true
    }
    // Whichever control has the keyboard, the window pages and closes.
    Shortcut {
        sequence: "Left"
        onActivated: if (root.index > 0) root.index -= 1
    }
    Shortcut {
        sequence: "Right"
        onActivated: if (root.index < root.urls.length - 1) root.index += 1
    }
    Shortcut {
        sequence: "Escape"
        onActivated: root.close()
    }
    Item {
        anchors.fill: parent

        PreviewPicture {
            id: picture
            objectName: "previewPicture"
            anchors.fill: parent
            anchors.margins: 16
            anchors.bottomMargin: footer.height + 16
            source: root.current
        }
        Column {
            anchors.centerIn: picture
            spacing: 12
            visible: picture.kind === "file" || !picture.loaded
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 96
                height: 96
                radius: 12
                color: Qt.alpha(Theme.secondaryTextColor, 0.2)
                Icon {
                    anchors.centerIn: parent
                    name: "doc"
                    color: Theme.secondaryTextColor
                    size: 40
                }
            }
        }

        Row {
            id: footer
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottomMargin: 12
            spacing: 12
            Text {
                objectName: "previewCaption"
                anchors.verticalCenter: parent.verticalCenter
                text: root.fileName + (root.urls.length > 1 ? "   " + (root.index + 1) + " of " + root.urls.length : "")
                textFormat: Text.PlainText
                font: Theme.fontAt(Theme.scale, "callout")
                color: Theme.secondaryTextColor
            }
            Button {
                objectName: "previewOpen"
                visible: picture.kind !== "image" && picture.kind !== "svg"
                text: "Open"
                onClicked: AttachmentEnvironment.openExternally(root.current)
            }
        }
    }
}
