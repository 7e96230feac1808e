import QtQuick
import Nemba.Ui
import Nemba.Markdown

// An image block across the column's full width: the picture with its height
// following its aspect ratio, a moving placeholder while it loads, the
// failure symbol when it cannot be shown. A tap anywhere across the block
// hands the image to the document's controller.
Item {
    id: root

    required property string blockId
    required property var block
    property MarkdownContext context: null
    readonly property BlockImagePicture picture: picture

    objectName: "image-" + blockId
    implicitHeight: {
        if (picture.loading)
            return loadingView.implicitHeight;
        if (picture.failed)
            return failureView.implicitHeight;
        const size = picture.pictureSize;
        return size.width > 0 ? root.width * size.height / size.width : 0;
    }
    height: implicitHeight

    Accessible.role: Accessible.Graphic
    Accessible.name: picture.accessibleLabel

    BlockImagePicture {
        id: picture
        objectName: "imagePicture"
        anchors.fill: parent
        block: root.block
        context: root.context
    }
    BlockImageLoadingView {
        id: loadingView
        width: root.width
        visible: picture.loading
    }
    BlockImageFailureView {
        id: failureView
        width: root.width
        visible: picture.failed
    }
    MouseArea {
        objectName: "imageTapArea"
        anchors.fill: parent
        onClicked: picture.tap()
    }
}
