import QtQuick
import Nemba.Ui
import Nemba.Markdown

// One parsed document as a stack of block views, with the selection sheet.
// The host gives the document, configuration and listener, and the context
// it stands in (none reads the defaults); the blocks read the context this
// view makes with the document's configuration and controller.
Item {
    id: root

    property MarkdownContext context: null
    property var document
    property var config
    property var listener
    // A long document's block views are made from its end first (a host that
    // follows its end): the part on screen stays put while the rest is made.
    property bool fillsFromEnd: false
    readonly property DocumentViewModel viewModel: viewModel
    // Its document is there and every block has had its view, so the view
    // stands at its height: until then blocks are added and measured a few a
    // frame, and the view grows over the frames that do.
    readonly property bool blocksMade: viewModel.filled && blocks.allMade

    implicitHeight: blocks.implicitHeight
    implicitWidth: blocks.implicitWidth

    DocumentViewModel {
        id: viewModel
        document: root.document
        config: root.config
        listener: root.listener
        fillsFromEnd: root.fillsFromEnd
        outerContext: root.context
        window: root.Window.window
        active: root.visible && root.Window.window !== null
    }

    BlockStack {
        id: blocks
        objectName: "documentBlocks"
        width: root.width
        model: viewModel.blocks
        context: viewModel.blockContext
    }

    Loader {
        active: viewModel.selectionRequested
        sourceComponent: TextSelectionSheet {
            text: viewModel.plainText
            sheetStyle: viewModel.sheetStyle
            onDismissed: viewModel.selectionRequested = false
        }
    }
}
