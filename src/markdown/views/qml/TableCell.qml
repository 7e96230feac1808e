import QtQuick
import Nemba.Ui
import Nemba.Markdown

// One cell of a table: a heading or a body cell, 12 pixels of padding
// around its text. The table draws the heading row's background and the
// grid the lines between cells, once each rather than per cell.
Item {
    id: cell

    required property int index
    required property string kind
    required property string text
    required property font font
    required property var contents
    required property string positionText
    property MarkdownContext context: null
    property BlockStyle blockStyle: null

    readonly property bool heading: cell.kind === "heading"
    readonly property bool attachment: cell.kind === "attachment"
    // The width the cell's text takes unwrapped: the grid's measure.
    readonly property real idealWidth: Math.ceil(cell.attachment ? (paragraph.item ? paragraph.item.idealWidth : 0) : plain.idealWidth) + 24

    objectName: "cell-" + index
    implicitWidth: idealWidth
    implicitHeight: (cell.attachment ? (paragraph.item ? paragraph.item.implicitHeight : 0) : plain.implicitHeight) + 24

    FadeInText {
        id: plain
        objectName: "cellText"
        visible: !cell.attachment
        x: 12
        y: cell.heading ? (cell.height - height) / 2 : 12
        width: Math.max(0, cell.width - 24)
        height: implicitHeight
        // Each run in its own font and colours: bold, code and links as in paragraphs.
        contents: cell.attachment ? undefined : cell.contents
        font: cell.font
        dark: Theme.dark
        color: cell.blockStyle ? (cell.heading ? cell.blockStyle.tableHeaderTextColor : cell.blockStyle.tableRegularTextColor)
                               : "black"
        animated: cell.context !== null && cell.context.shouldAnimateText
        context: cell.context
        Accessible.role: Accessible.StaticText
        Accessible.name: cell.text
        Accessible.description: cell.positionText
    }

    // Only cells holding attachments (citations, formulas) pay for a paragraph view.
    Loader {
        id: paragraph
        active: cell.attachment
        x: 12
        y: 12
        width: Math.max(0, cell.width - 24)
        sourceComponent: ParagraphView {
            objectName: "cellParagraph"
            height: implicitHeight
            contents: cell.contents
            context: cell.context
            dark: Theme.dark
            Accessible.role: Accessible.StaticText
            Accessible.name: accessibleLabel
            Accessible.description: cell.positionText
        }
    }
}
