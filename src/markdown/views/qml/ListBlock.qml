import QtQuick
import Nemba.Ui
import Nemba.Markdown

// An ordered or unordered list: each item's marker beside its first block,
// meeting a paragraph's first line at its centre and any other block at
// (height - (last baseline - first baseline)) / 2, its first line when the
// block pads alike above and below; the item's other blocks stand under that
// row from the list's leading edge. Each level of bullet nesting moves the
// list 8 pixels in while it keeps a readable width; a list narrower than that
// (nested dozens deep) moves no further in, and a list or quote that starts
// an item stands in the place of its marker.
Item {
    id: list

    required property string blockId
    required property var block
    property MarkdownContext context: null
    // The views of the items' blocks, by kind (a block stack's delegates).
    property var delegates: ({})

    // The first item's first baseline and the last item's last, from the top.
    readonly property real firstBaseline: entries.firstBaseline
    readonly property real lastBaseline: entries.lastBaseline

    objectName: "list-" + blockId
    implicitHeight: entries.height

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
    // Too narrow to move further in.
    readonly property bool flat: list.width < look.readableWidth

    BlockColumn {
        id: entries
        x: Math.max(0, Math.min(items.nestedLevel * 8, list.width - look.readableWidth))
        width: list.width - x
        spacing: 8
        model: items
        delegates: ({ item: entryView })
        context: list.context
    }

    Component {
        id: entryView
        Item {
            id: entry

            required property int index
            required property string marker
            required property real markerSize
            required property var firstBlocks
            required property var restBlocks
            required property bool hasRest
            required property string accessibleLabel
            required property real firstLineCenter
            required property bool firstNests
            // A nested list or quote that starts the item, in a list too
            // narrow to move it in: it takes the marker's place.
            readonly property bool inMarkersPlace: list.flat && entry.firstNests

            readonly property real firstBaseline: first.y + first.firstBaseline
            readonly property real lastBaseline: entry.hasRest ? rest.y + rest.lastBaseline : first.y + first.lastBaseline

            objectName: "listItem-" + index
            width: entries.width
            // The item's further blocks stand 8 under its row.
            implicitHeight: entry.hasRest && rest.height > 0 ? rest.y + rest.height : row.height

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
                        objectName: "listNumber"
                        visible: items.ordered && !entry.inMarkersPlace
                        text: items.ordered ? entry.marker : ""
                        textFormat: Text.PlainText
                        font: look.orderedMarkerFont
                        color: look.orderedMarkerColor
                        ViewportCulling.enabled: false
                    }
                    Icon {
                        objectName: "listBullet"
                        visible: !items.ordered && !entry.inMarkersPlace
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
                    x: entry.inMarkersPlace ? 0 : Math.round(markerBox.width + (items.ordered ? 11 : 1))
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
                y: row.height + 8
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
    component ItemBlocks: BlockColumn {
        id: blocks
        spacing: blocks.context ? blocks.context.blockSpacing : 0
    }
}
