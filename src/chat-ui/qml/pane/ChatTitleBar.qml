pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// The strip at the top of the chat pane: title, bot badge, the chat's options
// menu and, at the trailing end, the connection status with a reconnect
// button. While the sidebar is collapsed its toggle sits in the leading space.
Rectangle {
    id: root
    objectName: "chatTitleBar"

    property string title
    // Empty: no badge.
    property string botName
    // Empty: no status text and no reconnect button.
    property string status
    property bool offersReconnect: false
    // Makes the options menu (a Menu); null: no options button.
    property Component menuItems: null
    property bool sidebarCollapsed: false
    // Whether the pane can open the sidebar (its toggle shows while collapsed).
    property bool canOpenSidebar: false

    signal reconnectRequested()
    signal openSidebarRequested()

    // Only the height and the vertical padding follow the zoom, never below the base.
    readonly property real verticalPadding: 6 * Theme.scale
    readonly property real minimumHeight: Math.max(52, 52 * Theme.scale)
    // The leading space holds the sidebar toggle while the sidebar is collapsed.
    readonly property real leadingPadding: root.showsSidebarToggle ? 18 + 28 + 8 : 18
    readonly property bool showsSidebarToggle: root.sidebarCollapsed && root.canOpenSidebar

    implicitHeight: Math.max(root.minimumHeight, row.implicitHeight + 2 * root.verticalPadding)
    color: Theme.surfaceColor

    Rectangle {
        objectName: "chatTitleBarDivider"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.separatorColor
    }

    RowLayout {
        id: row
        objectName: "chatTitleRow"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: root.leadingPadding
        Behavior on anchors.leftMargin {
            enabled: !Theme.reduceMotion
            NumberAnimation { duration: 250; easing.type: Easing.InOutQuad }
        }
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Text {
            id: titleText
            objectName: "chatTitle"
            text: root.title
            textFormat: Text.PlainText
            font: Theme.fontAt(Theme.scale, "headline", Font.DemiBold)
            color: Theme.textColor
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            // The layout rounds widths down to whole pixels: a fractional
            // natural width would elide a title that fits. A title of several
            // lines shows its first with an ellipsis: room for that too.
            Layout.maximumWidth: Math.ceil(titleText.implicitWidth
                                           + (root.title.indexOf("\n") >= 0 ? titleEllipsis.advanceWidth : 0))
        }

        TextMetrics {
            id: titleEllipsis
            font: titleText.font
            text: "\u2026"
        }

        Rectangle {
            id: badge
            objectName: "chatBotBadge"
            visible: root.botName.length > 0
            implicitWidth: badgeText.implicitWidth + 14
            implicitHeight: badgeText.implicitHeight + 6
            radius: height / 2
            color: Qt.rgba(Theme.secondaryTextColor.r, Theme.secondaryTextColor.g, Theme.secondaryTextColor.b, 0.09)
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Bot: %1").arg(root.botName)

            Text {
                id: badgeText
                objectName: "chatBotBadgeText"
                anchors.centerIn: parent
                text: root.botName
                textFormat: Text.PlainText
                font: Theme.fontAt(Theme.scale, "caption2", Font.Medium)
                color: Theme.secondaryTextColor
                maximumLineCount: 1
                Accessible.ignored: true
            }
        }

        HeaderControl {
            id: menuButton
            objectName: "chat-options"
            visible: root.menuItems !== null
            iconName: "ellipsis"
            Accessible.name: qsTr("Chat options")
            onClicked: {
                menuLoader.active = true
                const menu = menuLoader.item
                if (menu && menu.popup)
                    menu.popup(menuButton, 0, menuButton.height)
            }

            Loader {
                id: menuLoader
                active: false
                sourceComponent: root.menuItems
            }
        }

        Item {
            objectName: "chatTitleSpacer"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        }

        ToolButton {
            id: reconnectButton
            objectName: "chat-agent-reconnect"
            visible: root.status.length > 0 && root.offersReconnect
            icon.source: "image://icon/arrow.clockwise/" + Theme.secondaryTextColor.toString().slice(1)
            icon.width: 14 * Theme.scale
            icon.height: 14 * Theme.scale
            flat: true
            padding: 2
            Accessible.name: qsTr("Reconnect")
            onClicked: root.reconnectRequested()
        }

        Text {
            objectName: "chatStatus"
            visible: root.status.length > 0
            text: root.status
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryTextColor
            maximumLineCount: 1
        }
    }

    HeaderControl {
        id: sidebarToggle
        objectName: "show-chats"
        x: 18
        anchors.verticalCenter: parent.verticalCenter
        visible: root.showsSidebarToggle
        iconName: "line.3.horizontal"
        Accessible.name: qsTr("Show chats")
        onClicked: root.openSidebarRequested()
    }

    component HeaderControl: AbstractButton {
        id: control
        property string iconName
        implicitWidth: 28
        implicitHeight: 28
        hoverEnabled: true
        Accessible.role: Accessible.Button
        background: Rectangle {
            objectName: "headerControlFill"
            radius: 6
            color: Qt.rgba(Theme.secondaryTextColor.r, Theme.secondaryTextColor.g, Theme.secondaryTextColor.b, 0.14)
            opacity: control.hovered || control.pressed ? 1 : 0
        }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: control.iconName
                color: Theme.secondaryTextColor
                size: 16
            }
        }
    }
}
