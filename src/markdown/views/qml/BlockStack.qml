import QtQuick
import Qt.labs.qmlmodels
import Nemba.Ui
import Nemba.Markdown

// Blocks one under another, each shown by the view of its kind, exactly the
// context's block spacing apart. Lists use it for the blocks of their items.
Column {
    id: stack

    property alias model: repeater.model
    property MarkdownContext context: null

    spacing: stack.context ? stack.context.blockSpacing : 0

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
