import QtQuick
import Nemba.Ui
import Nemba.Markdown

// Blocks one under another, each shown by the view of its kind, exactly the
// context's block spacing apart; only those near the window have views.
// Lists stand the blocks of their items with these same views, each as wide
// as the column it stands in.
BlockColumn {
    id: stack

    spacing: stack.context ? stack.context.blockSpacing : 0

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
            width: parent ? parent.width : 0
            context: stack.context
            lineSpacing: 5
        }
    }
    Component {
        id: headingView
        ParagraphBlock {
            width: parent ? parent.width : 0
            context: stack.context
            heading: true
        }
    }

    // Quotes, lists, rules and tables.
    Component {
        id: quoteView
        QuoteBlock {
            width: parent ? parent.width : 0
            context: stack.context
        }
    }
    Component {
        id: listView
        ListBlock {
            width: parent ? parent.width : 0
            context: stack.context
            delegates: stack.delegates
        }
    }
    Component {
        id: ruleView
        ThematicBreakBlock {
            width: parent ? parent.width : 0
            context: stack.context
        }
    }
    Component {
        id: tableView
        TableBlock {
            width: parent ? parent.width : 0
            context: stack.context
        }
    }

    // Code and display math.
    Component {
        id: codeView
        CodeBlockView {
            width: parent ? parent.width : 0
            context: stack.context
        }
    }
    Component {
        id: mathView
        BlockMathView {
            width: parent ? parent.width : 0
            context: stack.context
        }
    }

    // Images.
    Component {
        id: imageView
        BlockImageView {
            width: parent ? parent.width : 0
            context: stack.context
        }
    }
}
