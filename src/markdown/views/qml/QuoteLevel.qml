import QtQuick
import Nemba.Ui
import Nemba.Markdown

// One level of a quote ({children}: a bar, 8 pixels, then the children 12
// apart) or one text item ({text}); each pads 4 above and below and takes
// the height of what it holds. A level narrower than a readable width (nested
// dozens deep) moves its nested levels no further in: their bars stand on its own.
Item {
    id: level

    property var node: ({})
    property BlockStyle blockStyle: null
    readonly property bool nested: level.node !== undefined && level.node.children !== undefined
    // Where the first and the last line sit, from the top: a list marker
    // beside the quote is placed by them.
    readonly property Item firstChild: level.nested && levels.count > 0 ? levels.itemAt(0) : null
    readonly property Item lastChild: level.nested && levels.count > 0 ? levels.itemAt(levels.count - 1) : null
    readonly property real firstBaseline: !level.nested ? body.y + body.baselineOffset
        : level.firstChild && level.firstChild.item ? level.firstChild.y + level.firstChild.item.firstBaseline
        : level.height
    readonly property real lastBaseline: !level.nested
        ? body.y + body.baselineOffset + Math.max(0, body.lineCount - 1) * body.lineHeight
        : level.lastChild && level.lastChild.item ? level.lastChild.y + level.lastChild.item.lastBaseline
        : level.height

    implicitHeight: content.implicitHeight
    height: implicitHeight

    Rectangle {
        objectName: "quoteBar"
        visible: level.nested
        width: 3
        height: level.height
        radius: 1.5
        color: level.blockStyle ? level.blockStyle.dividerColor : "transparent"
    }

    Column {
        id: content
        x: level.nested ? 11 : 0
        width: level.width - x
        spacing: 12
        topPadding: 4
        bottomPadding: 4

        Text {
            id: body
            objectName: "quoteText"
            visible: !level.nested
            width: content.width
            text: level.nested ? "" : (level.node.text ?? "")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            topPadding: 4
            bottomPadding: 4
            font: level.blockStyle ? level.blockStyle.quoteFont : Qt.application.font
            color: level.blockStyle ? level.blockStyle.quoteColor : "black"
            lineHeightMode: Text.FixedHeight
            lineHeight: level.blockStyle && level.blockStyle.quoteLineHeight > 0 ? level.blockStyle.quoteLineHeight
                                                                                  : fontInfo.lineSpacing
            // Only a long quote draws just its lines in view.
            ViewportCulling.enabled: text.length > 10000
            FontMetrics {
                id: fontInfo
                font: level.blockStyle ? level.blockStyle.quoteFont : Qt.application.font
            }
        }

        Repeater {
            id: levels
            model: level.nested ? level.node.children : []
            delegate: Loader {
                id: child
                required property var modelData
                x: level.width < (level.blockStyle ? level.blockStyle.readableWidth : 240)
                   && child.modelData.children !== undefined ? -content.x : 0
                width: content.width - x
                // A level holds levels: loaded by name, as a type cannot hold itself.
                source: Qt.resolvedUrl("QuoteLevel.qml")
                onLoaded: {
                    child.item.node = Qt.binding(() => child.modelData);
                    child.item.blockStyle = Qt.binding(() => level.blockStyle);
                    child.item.width = Qt.binding(() => child.width);
                }
            }
        }
    }
}
