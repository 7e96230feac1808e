pragma ComponentBehavior: Bound

import QtQuick
import Nemba.Ui
import Nemba.Markdown

// A display formula at 17 points in the paragraph colour; a formula wider
// than the block scrolls sideways. The flickable that scrolls it, and what
// makes one, are made only once it is wider: most formulas fit, and a
// flickable (and its clip) cost about as much as the rest of the block, made
// and at every frame after.
Item {
    id: root

    required property string blockId
    required property var block
    property MarkdownContext context: null
    readonly property MathView formulaView: math
    // The sideways scroller, once the formula has been wider than the block.
    property Flickable scroller: null
    readonly property bool wide: math.implicitWidth > root.width

    objectName: "latex-" + blockId
    implicitHeight: math.implicitHeight
    height: implicitHeight

    function makeScroller(): void {
        if (!root.wide || root.scroller)
            return;
        root.scroller = Qt.createComponent("FormulaScroller.qml").createObject(root, { formula: math });
    }

    onWideChanged: root.makeScroller()
    Component.onCompleted: root.makeScroller()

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
