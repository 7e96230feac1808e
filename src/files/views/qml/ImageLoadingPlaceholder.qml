import QtQuick
import Nemba.Ui

// What a tile shows while its file is on its way.
Rectangle {
    objectName: "imageLoadingPlaceholder"
    color: Theme.surfaceColor
    Accessible.name: "Loading image"

    ImageActivityIndicator {
        anchors.centerIn: parent
        label: "Loading image"
    }
}
