pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.Markdown

// A fenced code block: a header with the language and the copy control over
// the code, which never wraps and scrolls sideways. One rounded rectangle
// behind both parts makes the card (Qt 6.4 has no per-corner radius).
Item {
    id: root

    required property string blockId
    required property var block
    property MarkdownContext context: null
    readonly property CodeBlockViewModel blockModel: codeModel

    // The language label's baseline and the code's last: a list marker
    // beside the block is placed by them.
    readonly property real firstBaseline: header.y + language.y + language.baselineOffset
    readonly property real lastBaseline: scroller.y + code.y + (codeModel.chunked ? chunks.lastBaseline : code.lastBaseline)

    objectName: "codeBlock-" + blockId
    implicitHeight: column.implicitHeight
    implicitWidth: column.implicitWidth

    CodeBlockViewModel {
        id: codeModel
        context: root.context
        block: root.block
        dark: Theme.dark
    }

    Rectangle {
        objectName: "codeBlockBackground"
        anchors.fill: parent
        radius: 20
        color: codeModel.backgroundColor
        visible: codeModel.hasBackground
    }

    Column {
        id: column
        width: root.width
        spacing: 0

        Item {
            id: header
            width: parent.width
            implicitHeight: Math.max(language.implicitHeight, copyControl.implicitHeight) + 24

            Text {
                id: language
                objectName: "codeBlockLanguage"
                x: 16
                y: 12
                width: Math.max(0, copyControl.x - x - 8)
                text: codeModel.language
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: codeModel.chromeFont
                color: codeModel.chromeColor
                ViewportCulling.enabled: false
            }

            Row {
                id: copyControl
                x: header.width - width - 16
                y: 12
                spacing: 6

                Icon {
                    name: "copyIcon14"
                    size: 14
                    color: codeModel.chromeColor
                    anchors.verticalCenter: copyLabel.verticalCenter
                }
                Text {
                    id: copyLabel
                    objectName: "codeBlockCopy"
                    text: codeModel.copyLabel
                    textFormat: Text.PlainText
                    font: codeModel.chromeFont
                    color: codeModel.chromeColor
                    Accessible.role: Accessible.Button
                    Accessible.name: codeModel.copyLabel
                    Accessible.onPressAction: codeModel.copyCode()
                    ViewportCulling.enabled: false

                    TapHandler {
                        onTapped: codeModel.copyCode()
                    }
                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                }
            }
        }

        Flickable {
            id: scroller
            objectName: "codeBlockScroller"
            width: parent.width
            height: (codeModel.chunked ? chunks.implicitHeight : code.implicitHeight) + 32
            contentWidth: (codeModel.chunked ? chunks.implicitWidth : code.implicitWidth) + 32
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.horizontal: sideBar.bar

            SideScrollBar {
                id: sideBar
                flickable: scroller
            }

            ParagraphView {
                id: code
                objectName: "codeBlockText"
                x: 16
                y: 16
                width: Math.max(implicitWidth, scroller.width - 32)
                height: implicitHeight
                context: root.context
                wrapping: false
                contents: codeModel.contents
                lineSpacing: codeModel.lineSpacing
                dark: Theme.dark
                selectionColor: Theme.selectedTextFill
                visible: !codeModel.chunked
                Accessible.role: Accessible.StaticText
                Accessible.name: code.accessibleLabel
            }

            // A long block: only its chunks near the window are laid out.
            CodeChunkColumn {
                id: chunks
                objectName: "codeBlockChunks"
                x: 16
                y: 16
                width: Math.max(implicitWidth, scroller.width - 32)
                height: implicitHeight
                visible: codeModel.chunked
                model: codeModel.chunked ? codeModel : null
                context: root.context
                lineSpacing: codeModel.lineSpacing
                dark: Theme.dark
                selectionColor: code.selectionColor
                Accessible.role: Accessible.StaticText
                Accessible.name: codeModel.language
            }
        }
    }
}
