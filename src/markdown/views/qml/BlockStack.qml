import QtQuick
import Qt.labs.qmlmodels
import Nemba.Ui
import Nemba.Markdown

// Blocks one under another, each shown by the view of its kind, exactly the
// context's block spacing apart; only those near the window are shown. Lists
// use it for the blocks of their items.
BlockColumn {
    id: stack

    property alias model: repeater.model
    property MarkdownContext context: null

    spacing: stack.context ? stack.context.blockSpacing : 0

    // The first block's first baseline and the last block's last, from the
    // top. A block without text (a rule, a table, a formula) has both at its
    // bottom, so a list marker beside it meets its middle.
    readonly property Item firstBlock: repeater.count > 0 ? repeater.itemAt(0) : null
    readonly property Item lastBlock: repeater.count > 0 ? repeater.itemAt(repeater.count - 1) : null
    readonly property real firstBaseline: stack.firstBlock
        ? stack.firstBlock.y + (stack.firstBlock.firstBaseline ?? stack.firstBlock.height) : stack.height
    readonly property real lastBaseline: stack.lastBlock
        ? stack.lastBlock.y + (stack.lastBlock.lastBaseline ?? stack.lastBlock.height) : stack.height

    Repeater {
        id: repeater
        delegate: DelegateChooser {
            role: "kind"
            DelegateChoice {
                roleValue: "paragraph"
                ParagraphBlock {
                    width: stack.width
                    context: stack.context
                    lineSpacing: 5
                }
            }
            DelegateChoice {
                roleValue: "heading"
                ParagraphBlock {
                    width: stack.width
                    context: stack.context
                    heading: true
                }
            }

            // Quotes, lists, rules and tables.
            DelegateChoice {
                roleValue: "blockQuote"
                QuoteBlock {
                    width: stack.width
                    context: stack.context
                }
            }
            DelegateChoice {
                roleValue: "orderedList"
                ListBlock {
                    width: stack.width
                    context: stack.context
                }
            }
            DelegateChoice {
                roleValue: "unorderedList"
                ListBlock {
                    width: stack.width
                    context: stack.context
                }
            }
            DelegateChoice {
                roleValue: "thematicBreak"
                ThematicBreakBlock {
                    width: stack.width
                    context: stack.context
                }
            }
            DelegateChoice {
                roleValue: "table"
                TableBlock {
                    width: stack.width
                    context: stack.context
                }
            }

            // Code and display math.
            DelegateChoice {
                roleValue: "codeBlock"
                CodeBlockView {
                    width: stack.width
                    context: stack.context
                }
            }
            DelegateChoice {
                roleValue: "latex"
                BlockMathView {
                    width: stack.width
                    context: stack.context
                }
            }

            // Images.
            DelegateChoice {
                roleValue: "image"
                BlockImageView {
                    width: stack.width
                    context: stack.context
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
