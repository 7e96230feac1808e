pragma ComponentBehavior: Bound
import QtQuick
import Nemba.Ui
import Nemba.Files

// A message's attachments in the transcript: its images as one group, then
// its videos and other files as cards. Loads what it shows once a tenth of
// it has been scrolled into view; a click opens the preview window over all
// of the message's files on disk.
Column {
    id: root

    // Items of the transcript's attachment list (id, name, isImage, reference).
    required property var files
    property var messageAttachments: []
    property bool leading: true
    // isSending and progress per attachment id.
    property var delivery: ({ isSending: false, progress: {} })

    readonly property var images: files.filter(file => file.isImage)
    readonly property var videos: files.filter(file => !file.isImage && AttachmentEnvironment.isVideo(file))
    readonly property var others: files.filter(file => !file.isImage && !AttachmentEnvironment.isVideo(file))
    // The cards' enabled states follow the repository's failures.
    readonly property int failures: AttachmentEnvironment.failureRevision

    objectName: "attachmentGallery"
    spacing: 8

    // What the gallery shows when it is made is simply there; what arrives
    // afterwards (a reply's files as they stream in) comes in with a fade.
    // The lists below are made anew at each change of the files, so a card
    // that was already shown is told apart by its attachment's id.
    property bool settled: false
    property var shownIDs: ({})
    Component.onCompleted: Qt.callLater(() => root.settled = true)
    readonly property bool hasImages: images.length > 0
    onHasImagesChanged: if (hasImages && settled) imageEntrance.start()
    function arrives(id) {
        const isNew = root.settled && !root.shownIDs[id];
        root.shownIDs[id] = true;
        return isNew;
    }

    AttachmentGalleryState {
        id: gallery
        attachments: root.files
        messageAttachments: root.messageAttachments
        onPreviewRequested: (urls, names, current) => {
            // Loaded by address: an inline component here would be bound to the
            // transcript's delegate and could not be made from the loader.
            if (!previewWindow.item)
                previewWindow.setSource("qrc:/Nemba/Files/qml/AttachmentPreviewWindow.qml");
            if (previewWindow.item)
                previewWindow.item.show(urls, current, names);
            else
                console.warn("The preview window could not be made");
        }
    }
    Loader {
        id: previewWindow
    }

    ScrollVisibility {
        id: visibility
        target: root
        threshold: 0.1
    }
    // Every change of visibility or of the list asks again; the repository joins loads.
    readonly property var loadTrigger: visibility.isVisible ? root.files : null
    onLoadTriggerChanged: if (loadTrigger) AttachmentEnvironment.loadForDisplay(loadTrigger)

    ImageGroup {
        id: imageGroup
        transform: Translate { id: imageShift }
        GalleryEntrance { id: imageEntrance; target: imageGroup; shift: imageShift }
        visible: root.hasImages
        width: root.width
        height: visible ? implicitHeight : 0
        attachments: root.images
        trailing: !root.leading
        delivery: root.delivery
        availableWidth: root.width > 0 ? root.width : -1
        onSelected: url => gallery.select(url)
    }

    Repeater {
        model: root.videos
        Item {
            id: videoSlot
            required property var modelData
            width: root.width
            height: video.height
            transform: Translate { id: videoShift }
            GalleryEntrance { id: videoEntrance; target: videoSlot; shift: videoShift }
            Component.onCompleted: if (root.arrives(modelData.id)) videoEntrance.start()
            VideoAttachmentCard {
                id: video
                x: root.leading ? 0 : parent.width - width
                width: implicitWidth
                height: implicitHeight
                attachment: videoSlot.modelData
                delivery: root.delivery
                availableWidth: root.width > 0 ? root.width : -1
                enabled: root.failures >= 0 && gallery.isOpenable(videoSlot.modelData)
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: gallery.open(videoSlot.modelData)
                }
            }
        }
    }

    Repeater {
        model: root.others
        Item {
            id: fileSlot
            required property var modelData
            width: root.width
            height: card.height
            transform: Translate { id: fileShift }
            GalleryEntrance { id: fileEntrance; target: fileSlot; shift: fileShift }
            Component.onCompleted: if (root.arrives(modelData.id)) fileEntrance.start()
            FileAttachmentCard {
                id: card
                objectName: "fileCard-" + (fileSlot.modelData.name || fileSlot.modelData.id)
                x: root.leading ? 0 : parent.width - width
                width: implicitWidth
                height: implicitHeight
                attachment: fileSlot.modelData
                availableWidth: root.width > 0 ? root.width : -1
                enabled: root.failures >= 0 && AttachmentEnvironment.version >= 0 && gallery.isOpenable(fileSlot.modelData)
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: gallery.open(fileSlot.modelData)
                }
            }
        }
    }
}
