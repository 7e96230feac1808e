import QtQuick
import Nemba.Ui
import Nemba.Markdown
import Nemba.ChatUi

// One Markdown part of a message: a streaming reply through its source and
// the streamed view, a finished one from its prepared document, or parsed
// here until the cache has it. The state lives in the session, so a row
// scrolled away and back keeps its stream and document.
Item {
    id: root

    required property ChatTranscriptSession session
    required property string messageId
    required property int partId
    required property string text
    required property bool isStreaming

    readonly property ChatMarkdownState markdownState: session.markdownState(messageId, partId)
    readonly property string shownAs: markdownState.hasStreamed ? "streamed"
                                                                 : markdownState.hasDocument ? "document" : "pending"

    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    function refresh() {
        root.markdownState.update(root.text, root.isStreaming, Theme.accent, Theme.scale, Theme.reduceMotion)
    }
    onTextChanged: refresh()
    onIsStreamingChanged: refresh()
    Connections {
        target: Theme
        function onChanged() { root.refresh() }
    }
    Component.onCompleted: {
        refresh()
        root.session.markdownViewShown(root.messageId, root.partId, true)
    }
    Component.onDestruction: root.session.markdownViewShown(root.messageId, root.partId, false)

    Loader {
        id: loader
        width: root.width
        sourceComponent: root.shownAs === "streamed" ? streamed : root.shownAs === "document" ? prepared : pending
    }
    Component {
        id: streamed
        StreamedMarkdownView {
            objectName: "streamedMarkdown"
            model: root.markdownState.streamModel
        }
    }
    Component {
        id: prepared
        DocumentView {
            objectName: "preparedMarkdown"
            document: root.markdownState.document
            config: root.markdownState.config
        }
    }
    Component {
        id: pending
        MarkdownView {
            objectName: "pendingMarkdown"
            text: root.text
            config: root.markdownState.config
        }
    }
}
