pragma ComponentBehavior: Bound
import QtQuick
import Nemba.Ui
import Nemba.ChatUi

// The floating list of bots to mention or commands over the composer. A file of
// its own, made when the list first opens: the window's first frame does not
// wait for it.
Rectangle {
    id: root
    objectName: "completionSurface"

    required property ComposerState composerState
    // The composer it floats over (ChatComposer: cornerRadius).
    required property Item composer
    readonly property bool showsMentions: root.composerState.mentionItems.count > 0
    readonly property real padding: 6 * Theme.scale

    height: picker.implicitHeight + 2 * root.padding
    radius: root.composer.cornerRadius
    color: Theme.surfaceColor
    border.color: Theme.separatorColor

    CompletionPicker {
        id: picker
        objectName: root.showsMentions ? "mentionPicker" : "commandPicker"
        anchors.fill: parent
        anchors.margins: root.padding
        items: root.showsMentions ? root.composerState.mentionItems : root.composerState.commandItems
        mentionRows: root.showsMentions
        label: root.showsMentions ? qsTr("Bots") : qsTr("Commands")
        selectedRow: root.showsMentions ? root.composerState.selectedMentionRow : root.composerState.selectedCommandRow
        onCommitted: row => root.showsMentions ? root.composerState.commitMentionRow(row)
                                               : root.composerState.commitCommandRow(row)
        onHovered: row => root.showsMentions ? root.composerState.hoverMentionRow(row)
                                             : root.composerState.hoverCommandRow(row)
    }
}
