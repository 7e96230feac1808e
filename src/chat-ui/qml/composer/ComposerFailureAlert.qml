import QtQuick
import QtQuick.Controls
import Nemba.ChatUi

// Why a file could not be attached; made only while there is a failure to show.
Dialog {
    id: root
    objectName: "attachFailure"

    required property ComposerState composerState

    title: qsTr("Can't attach that")
    visible: root.composerState.failure.length > 0
    anchors.centerIn: parent
    modal: true
    standardButtons: Dialog.Ok
    Label {
        text: root.composerState.failure
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
    onClosed: root.composerState.dismissFailure()
}
