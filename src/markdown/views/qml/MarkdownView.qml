import QtQuick
import Nemba.Markdown

// A complete Markdown text, parsed off the UI thread. Until the first parse
// arrives an empty document view stands in; then a new one takes its place.
Item {
    id: root

    property string text
    property var config
    property var listener
    property MarkdownContext context: null
    property bool fillsFromEnd: false
    readonly property MarkdownViewModel viewModel: parseModel

    implicitHeight: loader.implicitHeight

    MarkdownViewModel {
        id: parseModel
        config: root.config
        listener: root.listener
        text: root.text
    }

    Loader {
        id: loader
        width: root.width
        sourceComponent: parseModel.hasDocument ? parsed : empty
    }
    Component {
        id: parsed
        DocumentView {
            objectName: "parsedDocument"
            context: root.context
            fillsFromEnd: root.fillsFromEnd
            document: parseModel.document
            config: parseModel.config
            listener: parseModel.listener
        }
    }
    Component {
        id: empty
        DocumentView {
            objectName: "emptyDocument"
            context: root.context
            config: parseModel.config
            listener: parseModel.listener
        }
    }
}
