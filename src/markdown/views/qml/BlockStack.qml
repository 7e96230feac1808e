import QtQuick
import Nemba.Ui
import Nemba.Markdown

// Blocks one under another, each shown by the view of its kind, exactly the
// context's block spacing apart; only those near the window have views.
// Lists use it for the blocks of their items.
BlockColumn {
    id: stack

    spacing: stack.context ? stack.context.blockSpacing : 0

    // The first block's first baseline and the last block's last, from the
    // top. A block without text (a rule, a table, a formula) has both at its
    // bottom, so a list marker beside it meets its middle.
    readonly property Item firstBlock: stack.firstItem
    readonly property Item lastBlock: stack.lastItem
    readonly property real firstBaseline: stack.firstBlock
        ? stack.firstBlock.y + (stack.firstBlock.firstBaseline ?? stack.firstBlock.height) : stack.height
    readonly property real lastBaseline: stack.lastBlock
        ? stack.lastBlock.y + (stack.lastBlock.lastBaseline ?? stack.lastBlock.height) : stack.height

    // Other kinds arrive with their own views.
    delegates: ({
        paragraph: paragraphView,
        heading: headingView,
        blockQuote: quoteView,
        orderedList: listView,
        unorderedList: listView,
        thematicBreak: ruleView,
        table: tableView,
        codeBlock: codeView,
        latex: mathView,
        image: imageView
    })

    Component {
        id: paragraphView
        ParagraphBlock {
            width: stack.width
            context: stack.context
            lineSpacing: 5
        }
    }
    Component {
        id: headingView
        ParagraphBlock {
            width: stack.width
            context: stack.context
            heading: true
        }
    }

    // Quotes, lists, rules and tables.
    Component {
        id: quoteView
        QuoteBlock {
            width: stack.width
            context: stack.context
        }
    }
    Component {
        id: listView
        ListBlock {
            width: stack.width
            context: stack.context
        }
    }
    Component {
        id: ruleView
        ThematicBreakBlock {
            width: stack.width
            context: stack.context
        }
    }
    Component {
        id: tableView
        TableBlock {
            width: stack.width
            context: stack.context
        }
    }

    // Code and display math.
    Component {
        id: codeView
        CodeBlockView {
            width: stack.width
            context: stack.context
        }
    }
    Component {
        id: mathView
        BlockMathView {
            width: stack.width
            context: stack.context
        }
    }

    // Images.
    Component {
        id: imageView
        BlockImageView {
            width: stack.width
            context: stack.context
        }
    }
}
