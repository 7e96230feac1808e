pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// A keyboard-driven completion list: bots to mention or slash commands. It takes
// no keys itself; the composer moves `selectedRow` and hears hovers and clicks.
// Every row is laid out at once; at most five show, the rest scroll.
Item {
    id: root

    required property CompletionListModel items
    property int selectedRow: -1
    // The list's accessibility label ("Bots" or "Commands").
    property string label
    // Mention rows show a host and a status dot; command rows a hint and a summary.
    property bool mentionRows: false

    signal committed(int row)
    signal hovered(int row)

    readonly property real rowHeight: 30 * Theme.scale
    readonly property real contentPadding: 4 * Theme.scale
    readonly property real rowCornerRadius: 14 * Theme.scale
    readonly property real estimatedHeight: 2 * contentPadding + rowHeight * items.count
    readonly property real measuredHeight: rows.height > 0 ? rows.height + 2 * contentPadding : estimatedHeight

    implicitHeight: Math.min(2 * contentPadding + 5 * rowHeight, measuredHeight)
    Accessible.role: Accessible.List
    Accessible.name: root.label

    onSelectedRowChanged: scroller.reveal(root.selectedRow)

    Flickable {
        id: scroller
        objectName: "completionScroller"
        anchors.fill: parent
        clip: true
        contentHeight: rows.height + 2 * root.contentPadding
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        // Scrolls the least that shows the row.
        function reveal(row) {
            if (row < 0 || row >= repeater.count)
                return;
            const top = row * root.rowHeight + root.contentPadding;
            const bottom = top + root.rowHeight;
            if (top < contentY)
                contentY = top - root.contentPadding;
            else if (bottom > contentY + height)
                contentY = bottom + root.contentPadding - height;
        }

        Column {
            id: rows
            x: root.contentPadding
            y: root.contentPadding
            width: scroller.width - 2 * root.contentPadding

            Repeater {
                id: repeater
                model: root.items

                delegate: Rectangle {
                    id: row
                    required property int index
                    required property string rowId
                    required property string title
                    required property string hint
                    required property string summary
                    required property int dot
                    required property string accessibleText

                    objectName: "completionRow-" + row.rowId
                    width: rows.width
                    height: Math.max(root.rowHeight, content.implicitHeight)
                    radius: root.rowCornerRadius
                    color: row.index === root.selectedRow ? Qt.alpha(Theme.secondaryTextColor, 0.2) : "transparent"
                    scale: area.pressed ? 0.97 : 1
                    Accessible.role: Accessible.Button
                    Accessible.name: row.accessibleText

                    Row {
                        id: content
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8

                        Text {
                            id: titleText
                            text: row.title
                            textFormat: Text.PlainText
                            font.family: Theme.body.family
                            font.pixelSize: Theme.body.pixelSize
                            font.weight: root.mentionRows ? Font.Normal : Font.Medium
                            color: Theme.textColor
                        }
                        Text {
                            id: hintText
                            visible: !root.mentionRows && row.hint.length > 0
                            text: row.hint
                            textFormat: Text.PlainText
                            font: Theme.caption
                            color: Theme.secondaryTextColor
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            visible: row.summary.length > 0
                            width: Math.max(0, content.width - titleText.width - (hintText.visible ? hintText.width + 8 : 0)
                                            - (statusDot.visible ? statusDot.width + 8 : 0) - 8 - 12)
                            horizontalAlignment: Text.AlignRight
                            text: row.summary
                            textFormat: Text.PlainText
                            font: Theme.caption
                            color: Theme.secondaryTextColor
                            elide: Text.ElideRight
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        StatusDot {
                            id: statusDot
                            visible: root.mentionRows
                            anchors.verticalCenter: parent.verticalCenter
                            // connected, waiting, absent
                            color: row.dot === 1 ? "#34c759" : row.dot === 2 ? "#ff9500" : Theme.secondaryTextColor
                        }
                    }

                    MouseArea {
                        id: area
                        anchors.fill: parent
                        hoverEnabled: true
                        onEntered: root.hovered(row.index)
                        onClicked: root.committed(row.index)
                    }
                }
            }
        }
    }
}
