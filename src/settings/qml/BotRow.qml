pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// One bot of the settings list: opens its detail on click, its menu on right click.
SelectableRow {
    id: root

    required property string botId
    required property string title
    required property string detail
    required property string status
    required property string badge
    required property string menu
    required property string manageTitle

    signal viewRequested(string botId)
    signal editRequested(string botId)
    signal removeRequested(string botId)

    objectName: "botRow-" + root.botId
    Accessible.name: root.title
    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 12 * Theme.scale
    onClicked: root.viewRequested(root.botId)

    contentItem: RowLayout {
        id: content
        spacing: 10 * Theme.scale

        NavigableRow {
            title: root.title
            detail: root.detail
            detailLineLimit: 1
            badge: ""
            showsStatus: root.status !== "none"
            status: root.status === "orange" ? "#ff9500" : Theme.secondaryTextColor
            Layout.fillWidth: true
            Layout.leftMargin: 6 * Theme.scale
        }
        BotTypeBadge {
            objectName: "botBadge"
            visible: root.badge.length > 0
            title: root.badge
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
        onClicked: mouse => {
            if (root.menu !== "empty")
                contextMenu.popup();
        }
    }

    Menu {
        id: contextMenu
        objectName: "botMenu"

        MenuItem {
            text: "Edit bot"
            visible: root.menu === "direct"
            height: visible ? implicitHeight : 0
            onTriggered: root.editRequested(root.botId)
        }
        MenuSeparator {
            visible: root.menu === "direct"
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            text: "Delete bot"
            visible: root.menu === "direct" || root.menu === "missingComputer"
            height: visible ? implicitHeight : 0
            palette.text: "#ff3b30"
            palette.windowText: "#ff3b30"
            onTriggered: root.removeRequested(root.botId)
        }
        MenuItem {
            text: root.manageTitle
            visible: root.menu === "manage"
            height: visible ? implicitHeight : 0
            onTriggered: root.viewRequested(root.botId)
        }
    }
}
