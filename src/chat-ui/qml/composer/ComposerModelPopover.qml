pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// The model selector's searchable popover of models and reasoning efforts. A
// file of its own, made when the button is first clicked: the window's first
// frame does not wait for it.
Popup {
    id: popover
    objectName: "modelPopover"

    required property ModelSelectorState selector
    // The button it hangs from.
    required property Item anchor
    readonly property real metricScale: Theme.scale

    parent: popover.anchor

    readonly property real rowHeight: 30 * popover.metricScale
    readonly property real contentPadding: 4 * popover.metricScale
    readonly property real gap: 4 * popover.metricScale
    x: popover.anchor.width - width
    // Under the button, or above it where the window ends too soon (the
    // composer sits at the window's bottom); the margins keep it inside.
    y: {
        const window = popover.anchor.Window.window;
        if (!window || !popover.visible)
            return popover.anchor.height + gap;
        const bottom = popover.anchor.mapToItem(null, 0, popover.anchor.height + gap + height).y;
        return bottom <= window.height - margins ? popover.anchor.height + gap : -height - gap;
    }
    margins: 8
    width: 300 * popover.metricScale
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: {
        popover.selector.open();
        search.forceActiveFocus();
        Qt.callLater(popover.revealHighlight);
    }
    background: Rectangle {
        radius: 10
        color: Theme.surfaceColor
        border.color: Theme.separatorColor
    }

    contentItem: Column {
        spacing: 0
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Models")
        Keys.onPressed: event => popover.handleKey(event)

        TextField {
            id: search
            objectName: "modelSearch"
            width: popover.width
            leftPadding: 12
            rightPadding: 12
            topPadding: 8
            bottomPadding: 8
            placeholderText: qsTr("Search models")
            font: Theme.callout
            background: null
            text: popover.selector.query
            onTextEdited: popover.selector.query = search.text
            Keys.onPressed: event => popover.handleKey(event)
        }
        Rectangle {
            width: popover.width
            height: 1
            color: Theme.separatorColor
        }
        Flickable {
            id: list
            objectName: "modelList"
            width: popover.width
            height: Math.min(10 * popover.rowHeight + 2 * popover.contentPadding,
                             rowsColumn.height > 0 ? rowsColumn.height + 2 * popover.contentPadding : 4 * popover.rowHeight)
            contentHeight: rowsColumn.height + 2 * popover.contentPadding
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: rowsColumn
                x: popover.contentPadding
                y: popover.contentPadding
                width: list.width - 2 * popover.contentPadding

                Text {
                    visible: popover.selector.rows.count === 0
                    width: parent.width
                    height: popover.rowHeight
                    text: qsTr("No models match")
                    font: Theme.caption
                    color: Theme.secondaryTextColor
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                Repeater {
                    model: popover.selector.rows
                    delegate: Rectangle {
                        id: row
                        required property string rowId
                        required property string kind
                        required property string title
                        required property bool checked
                        required property bool rowEnabled
                        required property bool indented
                        required property string tooltip
                        required property string accessibleText

                        objectName: "modelRow-" + row.rowId
                        width: rowsColumn.width
                        height: row.kind === "header" ? headerText.implicitHeight + 10 : Math.max(popover.rowHeight, rowText.implicitHeight)
                        radius: 6 * popover.metricScale
                        opacity: row.kind === "model" && !row.rowEnabled ? 0.4 : 1
                        color: row.kind !== "header" && (area.pressed || popover.selector.highlightedID === row.rowId)
                               ? Qt.alpha(Theme.secondaryTextColor, area.pressed ? 0.28 : 0.2) : "transparent"
                        scale: area.pressed ? 0.98 : 1
                        Accessible.role: row.kind === "header" ? Accessible.Heading : Accessible.Button
                        Accessible.name: row.accessibleText

                        Text {
                            id: headerText
                            visible: row.kind === "header"
                            x: 8
                            y: 8
                            text: row.title
                            textFormat: Text.PlainText
                            font: Theme.caption
                            color: Theme.secondaryTextColor
                        }
                        Text {
                            id: rowText
                            visible: row.kind !== "header"
                            x: 8 + (row.indented ? 16 * popover.metricScale : 0)
                            width: parent.width - x - 8 - check.width - 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.title
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font: row.indented ? Theme.caption : Theme.callout
                            color: Theme.textColor
                        }
                        Text {
                            id: check
                            visible: row.checked
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: "✓"
                            font: Theme.caption
                            color: Theme.textColor
                        }
                        MouseArea {
                            id: area
                            anchors.fill: parent
                            enabled: row.kind !== "header"
                            hoverEnabled: true
                            ToolTip.visible: containsMouse && row.tooltip.length > 0
                            ToolTip.text: row.tooltip
                            onEntered: popover.selector.hover(row.rowId)
                            onClicked: {
                                if (row.rowEnabled)
                                    popover.selector.commit(row.rowId);
                            }
                        }
                    }
                }
            }
        }
    }

    // Scrolls just enough to bring the highlighted row into view.
    function revealHighlight(): void {
        const name = "modelRow-" + popover.selector.highlightedID;
        for (let i = 0; i < rowsColumn.children.length; ++i) {
            const row = rowsColumn.children[i];
            if (row.objectName !== name)
                continue;
            const top = rowsColumn.y + row.y - popover.contentPadding;
            const bottom = rowsColumn.y + row.y + row.height + popover.contentPadding;
            if (top < list.contentY)
                list.contentY = Math.max(0, top);
            else if (bottom > list.contentY + list.height)
                list.contentY = Math.min(bottom, list.contentHeight) - list.height;
            return;
        }
    }
    // After the rows are laid out for the new highlight (a search rebuilds them).
    Connections {
        target: popover.selector
        function onHighlightChanged(): void {
            Qt.callLater(popover.revealHighlight);
        }
    }

    function handleKey(event: KeyEvent) {
        if (event.key === Qt.Key_Down)
            popover.selector.moveHighlight(1);
        else if (event.key === Qt.Key_Up)
            popover.selector.moveHighlight(-1);
        else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
            popover.selector.commitHighlighted();
        else
            return;
        event.accepted = true;
    }
}
