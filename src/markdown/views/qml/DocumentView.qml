import QtQuick
import Qt.labs.qmlmodels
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
    readonly property DocumentViewModel viewModel: viewModel

    implicitHeight: blocks.implicitHeight
    implicitWidth: blocks.implicitWidth

    DocumentViewModel {
        id: viewModel
        document: root.document
        config: root.config
        listener: root.listener
        outerContext: root.context
        window: root.Window.window
        active: root.visible && root.Window.window !== null
    }

    Column {
        id: blocks
        objectName: "documentBlocks"
        width: root.width
        spacing: viewModel.blockContext.blockSpacing

        Repeater {
            model: viewModel.blocks
            delegate: DelegateChooser {
                role: "kind"
                DelegateChoice {
                    roleValue: "paragraph"
                    ParagraphBlock {
                        width: blocks.width
                        context: viewModel.blockContext
                        lineSpacing: 5
                    }
                }
                DelegateChoice {
                    roleValue: "heading"
                    ParagraphBlock {
                        width: blocks.width
                        context: viewModel.blockContext
                        heading: true
                    }
                }
                // Code and display math.
                DelegateChoice {
                    roleValue: "codeBlock"
                    CodeBlockView {
                        width: blocks.width
                        context: viewModel.blockContext
                    }
                }
                DelegateChoice {
                    roleValue: "latex"
                    BlockMathView {
                        width: blocks.width
                        context: viewModel.blockContext
                    }
                }
                // Other kinds arrive with their own views.
                DelegateChoice {
                    Item {
                        visible: false
                    }
                }
            }
        }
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
