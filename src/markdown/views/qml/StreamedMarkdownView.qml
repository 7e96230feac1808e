import QtQuick
import Nemba.Markdown

// A growing reply: streams while shown and shows each published document.
Item {
    id: root

    required property StreamedMarkdownViewModel model
    property MarkdownContext context: null
    property bool fillsFromEnd: false

    implicitHeight: documentView.implicitHeight

    Binding {
        target: root.model
        property: "active"
        value: root.visible && root.Window.window !== null
    }

    DocumentView {
        id: documentView
        width: root.width
        context: root.context
        fillsFromEnd: root.fillsFromEnd
        document: root.model.document
        config: root.model.config
        listener: root.model.listener
    }
}
