import QtQuick
import Nemba.Ui
import Nemba.Markdown

// A thin rule across the reply, 8 pixels clear above and below.
Item {
    id: rule

    required property string blockId
    property MarkdownContext context: null

    objectName: "rule-" + blockId
    implicitHeight: 20

    BlockStyle {
        id: look
        context: rule.context
        dark: Theme.dark
    }

    // A rule made while the reply streams fades in with the text around it.
    OpacityFade {
        target: rule
        context: rule.context
    }

    Rectangle {
        objectName: "ruleLine"
        y: 10
        width: rule.width
        height: 1
        color: look.thematicBreakColor
    }
}
