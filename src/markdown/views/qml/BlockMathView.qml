import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.Markdown

// A display formula at 17 points in the paragraph colour; a formula wider
// than the block scrolls sideways.
Flickable {
    id: root

    required property string blockId
    required property var block
    property MarkdownContext context: null
    readonly property MathView formulaView: math

    objectName: "latex-" + blockId
    implicitHeight: math.implicitHeight
    height: implicitHeight
    contentWidth: math.implicitWidth
    contentHeight: math.implicitHeight
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.horizontal: sideBar.bar

    SideScrollBar {
        id: sideBar
        flickable: root
    }

    MathView {
        id: math
        objectName: "latexFormula"
        block: root.block
        context: root.context
        dark: Theme.dark
        pointSize: 17
        width: implicitWidth
        height: implicitHeight
    }
}
