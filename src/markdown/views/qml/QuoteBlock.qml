import QtQuick
import Nemba.Ui
import Nemba.Markdown

// A block quote: its text beside one bar per level of quoting.
QuoteLevel {
    id: quote

    required property string blockId
    required property var quote
    property MarkdownContext context: null

    objectName: "quote-" + blockId
    node: quote.quote
    blockStyle: BlockStyle {
        context: quote.context
        dark: Theme.dark
    }
}
