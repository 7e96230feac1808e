import QtQuick
import QtQuick.Controls

// The composer's add-attachment menu. A file of its own, made when the add
// button is first clicked: the window's first frame does not wait for it.
Menu {
    id: root

    // The composer it serves (ChatComposer: canStage, chooseFile).
    required property Item composer

    y: -height

    MenuItem {
        objectName: "composerChooseFile"
        text: root.composer.canStage ? qsTr("Choose File…") : qsTr("Choose Image…")
        onTriggered: root.composer.chooseFile()
    }
}
