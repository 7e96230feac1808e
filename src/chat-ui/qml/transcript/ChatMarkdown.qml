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

    // Looked up once every input is set: a delegate gets its model roles one
    // by one, and a state looked up or updated in between would be another
    // part's (the part with id 0 took the text of a later part).
    property ChatMarkdownState markdownState: null
    property string shownKey: ""
    readonly property string shownAs: !markdownState ? "none"
                                      : markdownState.hasStreamed ? "streamed"
                                      : markdownState.hasDocument ? "document" : "pending"

    // Until its document is there (parsed off the UI thread) and its blocks'
    // views are made (a few a frame), a part with something to draw is at
    // least as tall as its text would roughly take: never a sliver, nor one
    // that shrinks to its first blocks and grows back as the rest come. A
    // streamed part shows what it has, and one that draws nothing takes no room.
    // Shown whole once, a part's next documents (its text changed) take the
    // height they show: the height it showed is the better guess.
    readonly property real shownHeight: loader.item ? loader.item.implicitHeight : 0
    readonly property bool shownWhole: shownAs === "streamed" || (loader.item?.blocksMade ?? false)
    property bool wasShownWhole: false
    onShownWholeChanged: if (shownWhole) wasShownWhole = true
    readonly property real estimatedHeight: shownWhole || wasShownWhole || !root.session || !/\S/.test(text) ? 0
                                            : root.session.estimatedTextHeight(text, width, Theme.body.pixelSize)
    implicitHeight: Math.max(shownHeight, estimatedHeight)

    function refresh() {
        if (root.markdownState)
            root.markdownState.update(root.text, root.isStreaming, Theme.accent, Theme.scale, Theme.reduceMotion)
    }
    function show() {
        const key = root.messageId + "#" + root.partId
        if (key === root.shownKey)
            return
        root.hide()
        root.wasShownWhole = false
        // Given its inputs before it is shown, so no view is made for a state not set up yet.
        const state = root.session.markdownState(root.messageId, root.partId)
        state.update(root.text, root.isStreaming, Theme.accent, Theme.scale, Theme.reduceMotion)
        root.session.markdownViewShown(root.messageId, root.partId, true)
        root.shownKey = key
        root.markdownState = state
    }
    function hide() {
        if (root.shownKey === "")
            return
        const split = root.shownKey.lastIndexOf("#")
        // The session may go before its rows (a window closed after it): it has nothing left to count.
        if (root.session)
            root.session.markdownViewShown(root.shownKey.slice(0, split), Number(root.shownKey.slice(split + 1)), false)
        root.shownKey = ""
    }
    onTextChanged: refresh()
    onIsStreamingChanged: refresh()
    onMessageIdChanged: if (shownKey !== "") show()
    onPartIdChanged: if (shownKey !== "") show()
    Connections {
        target: Theme
        function onChanged() { root.refresh() }
    }
    Connections {
        target: root.markdownState
        function onAboutToBeDropped() { root.markdownState = null }
    }
    Component.onCompleted: show()
    Component.onDestruction: {
        // A view still being made in the background (a row made ahead of the
        // list's scrolling) stops while this part's context still stands:
        // stopped once the context has gone, the objects made so far would
        // be left behind, parentless, for good.
        loader.sourceComponent = null
        hide()
    }

    Loader {
        id: loader
        width: root.width
        // Made from its end (the reader follows the newest), a document's
        // blocks stand at the foot of its guessed height, where the reader
        // looks, and grow up from there.
        y: loader.item?.fillsFromEnd ? root.height - root.shownHeight : 0
        sourceComponent: root.shownAs === "streamed" ? streamed
                         : root.shownAs === "document" || root.shownAs === "pending" ? finished : null
    }
    Component {
        id: streamed
        StreamedMarkdownView {
            objectName: "streamedMarkdown"
            model: root.markdownState.streamModel
            fillsFromEnd: root.session !== null && root.session.followsLatest
        }
    }
    // A finished text: its prepared document, parsed here until the cache has
    // it. One view for both, so the prepared document arriving for the text
    // already shown changes nothing on screen.
    Component {
        id: finished
        DocumentView {
            objectName: root.shownAs === "document" ? "preparedMarkdown" : "pendingMarkdown"
            document: root.markdownState.hasDocument ? root.markdownState.document : parse.document
            config: root.markdownState.config
            fillsFromEnd: root.session !== null && root.session.followsLatest

            // Parses (off the UI thread) only while there is no document.
            MarkdownViewModel {
                id: parse
                config: root.markdownState.config
            }
            Binding {
                target: parse
                property: "text"
                value: root.text
                when: !root.markdownState.hasDocument
                restoreMode: Binding.RestoreNone
            }
        }
    }
}
