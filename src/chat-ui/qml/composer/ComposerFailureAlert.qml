import QtQuick
import QtQuick.Controls
import Nemba.ChatUi
import Nemba.Ui

// Why a file could not be attached or a message cannot go; made only while
// there is a failure to show. Centred on the window, at a width of its own.
Dialog {
    id: root
    objectName: "attachFailure"

    required property ComposerState composerState

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420 * Theme.scale, (parent ? parent.width : 420 * Theme.scale) - 48 * Theme.scale)
    title: root.composerState.failureTitle
    visible: root.composerState.failure.length > 0
    modal: true
    standardButtons: Dialog.Ok
    contentItem: Label {
        objectName: "composerFailureText"
        text: root.composerState.failure
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
    onClosed: root.composerState.dismissFailure()
}
