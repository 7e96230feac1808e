import QtQuick
import Nemba.Ui
import Nemba.Markdown

// An ordered or unordered list: each item's marker beside its first block,
// meeting a paragraph's first line at its centre and any other block at
// (height - (last baseline - first baseline)) / 2, its first line when the
// block pads alike above and below; the item's other blocks stand under that
// row from the list's leading edge. Each level of bullet nesting moves the
// list 8 pixels in.
Column {
    id: list

    required property string blockId
    required property var block
    property MarkdownContext context: null
    // The views of the items' blocks, by kind (a block stack's delegates).
    property var delegates: ({})

    // The first item's first baseline and the last item's last, from the top.
    readonly property Item firstEntry: entries.firstItem
    readonly property Item lastEntry: entries.lastItem
    readonly property real firstBaseline: list.firstEntry
        ? entries.y + list.firstEntry.y + list.firstEntry.firstBaseline : list.height
    readonly property real lastBaseline: list.lastEntry
        ? entries.y + list.lastEntry.y + list.lastEntry.lastBaseline : list.height

    objectName: "list-" + blockId
    spacing: 8
    leftPadding: items.nestedLevel * 8

    BlockStyle {
        id: look
        context: list.context
        dark: Theme.dark
    }

    ListItemModel {
        id: items
        block: list.block
    }

    // The items stand as blocks do: only those near the window have views,
    // and a new list's items share out the frames they are made in.
    BlockColumn {
        id: entries
        width: list.width - list.leftPadding
        spacing: 8
        model: items
        delegates: ({ item: entryView })
        context: list.context
    }

    Component {
        id: entryView
        Column {
            id: entry

            required property int index
            required property string marker
            required property real markerSize
            required property var firstBlocks
            required property var restBlocks
            required property bool hasRest
            required property string accessibleLabel
            required property real firstLineCenter

            readonly property real firstBaseline: row.y + first.y + first.firstBaseline
            readonly property real lastBaseline: entry.hasRest ? rest.y + rest.lastBaseline : row.y + first.y + first.lastBaseline

            objectName: "listItem-" + index
            width: entries.width
            spacing: 8

            Item {
                id: row
                objectName: "listRow"
                width: entry.width
                // Markers are single lines: their centre meets the content's guide.
                readonly property real markerGuide: markerBox.height / 2
                readonly property real contentGuide: entry.firstLineCenter >= 0 ? entry.firstLineCenter
                    : (first.height - (first.lastBaseline - first.firstBaseline)) / 2
                readonly property real guide: Math.max(markerGuide, contentGuide)
                height: Math.max(markerBox.y + markerBox.height, first.y + first.height)

                Item {
                    id: markerBox
                    objectName: "listMarker"
                    // The number's width as soon as it has its text, not once
                    // the Text completes: the blocks beside it are laid out
                    // at the width left, before it would.
                    width: items.ordered ? numberWidth.advanceWidth : 22
                    height: items.ordered ? number.implicitHeight : entry.markerSize
                    // Whole pixels keep the text crisp.
                    y: Math.round(row.guide - row.markerGuide)

                    TextMetrics {
                        id: numberWidth
                        text: number.text
                        font: number.font
                    }
                    Text {
                        id: number
                        visible: items.ordered
                        text: items.ordered ? entry.marker : ""
                        textFormat: Text.PlainText
                        font: look.orderedMarkerFont
                        color: look.orderedMarkerColor
                        ViewportCulling.enabled: false
                    }
                    Icon {
                        visible: !items.ordered
                        anchors.centerIn: parent
                        name: items.ordered ? "" : entry.marker
                        size: entry.markerSize
                        color: look.bulletColor
                    }
                    // A marker made while the reply streams fades in with its text.
                    OpacityFade {
                        target: markerBox
                        context: list.context
                    }
                }

                ItemBlocks {
                    id: first
                    objectName: "listFirstBlock"
                    x: Math.round(markerBox.width + (items.ordered ? 11 : 1))
                    y: Math.round(row.guide - row.contentGuide)
                    width: row.width - x
                    model: entry.firstBlocks
                    delegates: list.delegates
                    context: list.context
                    Accessible.role: entry.accessibleLabel.length > 0 ? Accessible.ListItem : Accessible.NoRole
                    Accessible.name: entry.accessibleLabel
                }
            }

            ItemBlocks {
                id: rest
                objectName: "listRestBlocks"
                visible: entry.hasRest
                width: entry.width
                model: entry.hasRest ? entry.restBlocks : null
                delegates: list.delegates
                context: list.context
            }
        }
    }

    // An item's blocks, in a column of the views of the stack that holds the
    // list (lists hold blocks that may be lists: a type cannot hold itself).
    // Its first block's first baseline and its last block's last, from the
    // top; a block without text has both at its bottom.
    component ItemBlocks: Item {
        id: holder

        property alias model: blocks.model
        property alias delegates: blocks.delegates
        property alias context: blocks.context
        readonly property real firstBaseline: blocks.firstItem
            ? blocks.firstItem.y + (blocks.firstItem.firstBaseline ?? blocks.firstItem.height) : blocks.height
        readonly property real lastBaseline: blocks.lastItem
            ? blocks.lastItem.y + (blocks.lastItem.lastBaseline ?? blocks.lastItem.height) : blocks.height

        height: blocks.height

        BlockColumn {
            id: blocks
            width: holder.width
            spacing: blocks.context ? blocks.context.blockSpacing : 0
        }
    }
}
