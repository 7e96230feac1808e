import QtQuick
import Nemba.Ui
import Nemba.Markdown

// A table: a grid of cells in a rounded frame that scrolls sideways when
// wider than the reply. With a controller, a click shows copy and download
// under it; both hand the table's Markdown to the controller.
Column {
    id: table

    required property string blockId
    required property var block
    property MarkdownContext context: null
    property bool expanded: false
    property bool copyPressed: false

    objectName: "table-" + blockId
    spacing: 0

    BlockStyle {
        id: look
        context: table.context
        dark: Theme.dark
    }

    TableModel {
        id: cells
        block: table.block
        context: table.context
    }

    Flickable {
        id: area
        objectName: "tableArea"
        width: table.width
        height: frame.height
        contentWidth: frame.width
        contentHeight: frame.height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentWidth > width
        clip: true

        Item {
            id: frame
            width: grid.implicitWidth
            height: grid.implicitHeight

            // The heading row's background, rounded at the table's top corners.
            RoundedBox {
                objectName: "tableHeadingBackground"
                width: grid.implicitWidth
                height: grid.headingHeight
                color: look.tableHeaderBackgroundColor
                topLeftRadius: 12
                topRightRadius: 12
            }

            TableGrid {
                id: grid
                objectName: "tableGrid"
                columnCount: cells.columnCount
                columnMaxWidths: cells.columnMaxWidths(area.width)
                defaultRowHeight: 44
                lineColor: look.tableBorderColor
                width: implicitWidth
                height: implicitHeight

                TableCells {
                    model: cells
                    grid: grid
                    context: table.context
                    blockStyle: look
                }
            }

            Rectangle {
                objectName: "tableBorder"
                anchors.fill: parent
                anchors.margins: 0.5
                radius: 12
                color: "transparent"
                border.width: 1
                border.color: look.tableBorderColor
            }
        }

        TapHandler {
            enabled: cells.interactive
            onTapped: table.expanded = !table.expanded
        }
    }

    Row {
        id: actions
        objectName: "tableActions"
        topPadding: 8

        // The bar comes and goes over 0.2 s.
        OpacityFade {
            objectName: "tableActionsFade"
            target: actions
            context: table.context
            shown: table.expanded
            fadesWhenMade: false
            duration: 0.2
            eased: true
        }

        ActionButton {
            objectName: "tableCopy"
            iconName: table.copyPressed ? "CopyFilled" : "Copy"
            iconScale: table.copyPressed ? 1.3 : 1
            Accessible.name: "Copy"
            onClicked: {
                cells.copy();
                table.copyPressed = true;
                // Each click clears the pressed look 0.2 s after itself.
                resetCopy.createObject(table);
            }
        }
        ActionButton {
            objectName: "tableDownload"
            iconName: "downloadArrow"
            iconPadding: 2
            Accessible.name: "Download"
            onClicked: cells.download()
        }
    }

    Component {
        id: resetCopy
        Timer {
            id: timer
            interval: 200
            running: true
            onTriggered: {
                table.copyPressed = false;
                timer.destroy();
            }
        }
    }

    component ActionButton: Item {
        id: button

        property string iconName
        property real iconScale: 1
        property real iconPadding: 0
        signal clicked

        width: 32
        height: 32
        Accessible.role: Accessible.Button
        Accessible.onPressAction: button.clicked()

        Icon {
            anchors.centerIn: parent
            name: button.iconName
            size: 20 - 2 * button.iconPadding
            color: look.tableActionButtonColor
            scale: button.iconScale
            Behavior on scale {
                NumberAnimation {
                    duration: 200
                    easing.type: Easing.InOutQuad
                }
            }
        }
        TapHandler {
            onTapped: button.clicked()
        }
    }
}
