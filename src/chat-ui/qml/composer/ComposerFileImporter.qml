import QtQuick
import QtQuick.Dialogs

// The composer's file picker. A file of its own, made when first opened, so
// that the dialogs module loads when a person first picks a file rather than
// with every composer.
FileDialog {
    id: root
    objectName: "composerImporter"

    // The composer the picked files go to (ChatComposer: canStage, adoptFiles).
    required property Item composer

    fileMode: FileDialog.OpenFiles
    nameFilters: root.composer.canStage ? [] : [qsTr("Images") + " (*.png *.jpg *.jpeg *.gif *.webp *.heic *.tif *.tiff *.bmp)"]
    onAccepted: root.composer.adoptFiles(root.selectedFiles)
}
