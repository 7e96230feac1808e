pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// One bot of this computer: status dot and detail, opens its editor on click,
// its menu on right click.
SelectableRow {
    id: root

    required property string botId
    required property string name
    required property string kindName
    required property bool isBuiltIn
    required property string dot
    required property string detail

    signal editRequested(string botId)
    signal routinesRequested(string botId)
    signal workspaceRequested(string botId)
    signal removeRequested(string botId)

    objectName: "localBot-" + root.botId
    Accessible.name: root.name
    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 12 * Theme.scale
    onClicked: root.editRequested(root.botId)

    contentItem: RowLayout {
        id: content
        spacing: 10 * Theme.scale

        NavigableRow {
            objectName: "localBotRow"
            title: root.name
            detail: root.detail
            detailLineLimit: 1
            badge: ""
            showsStatus: root.dot !== "none"
            status: root.dot === "orange" ? "#ff9500" : Theme.secondaryTextColor
            Layout.fillWidth: true
            Layout.leftMargin: 6 * Theme.scale
        }
        BotTypeBadge {
            visible: root.kindName.length > 0
            title: root.kindName
        }
        Text {
            text: "\u203A"
            textFormat: Text.PlainText
            font: Theme.title3
            color: Theme.secondaryTextColor
            Layout.rightMargin: 6 * Theme.scale
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: contextMenu.popup()
    }

    Menu {
        id: contextMenu
        objectName: "localBotMenu"
        // Wide enough for "Show Workspace in File Manager" unelided.
        implicitWidth: 260 * Theme.scale

        MenuItem {
            text: "Edit bot"
            onTriggered: root.editRequested(root.botId)
        }
        MenuItem {
            text: "Routines"
            onTriggered: root.routinesRequested(root.botId)
        }
        MenuItem {
            objectName: "showWorkspace"
            text: "Show Workspace in File Manager"
            visible: root.isBuiltIn
            height: visible ? implicitHeight : 0
            onTriggered: root.workspaceRequested(root.botId)
        }
        MenuSeparator {}
        MenuItem {
            text: "Delete bot"
            palette.text: "#ff3b30"
            palette.windowText: "#ff3b30"
            onTriggered: root.removeRequested(root.botId)
        }
    }
}
