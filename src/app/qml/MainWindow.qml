pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.App
import Nemba.Settings

// The main chat window: the sidebar and the chat pane under the File and View menus.
ApplicationWindow {
    id: root
    objectName: "mainWindow"
    width: 960
    height: 680
    title: "Nemba"
    color: Theme.windowColor
    font: Theme.body

    // Controls draw from the palette; it follows the theme like everything else.
    palette.window: Theme.windowColor
    palette.windowText: Theme.textColor
    palette.base: Theme.surfaceColor
    palette.alternateBase: Theme.windowColor
    palette.text: Theme.textColor
    palette.button: Theme.surfaceColor
    palette.buttonText: Theme.textColor
    palette.placeholderText: Theme.secondaryTextColor
    palette.highlight: Theme.accentColor
    palette.highlightedText: "white"
    palette.mid: Theme.separatorColor

    // The window's root: launch offer, router requests, phases. None in a test host.
    property var scene: null

    Component.onCompleted: {
        AppShell.mainWindowAppeared();
        root.scene = SettingsServices.attachMainWindow(root);
    }

    menuBar: MenuBar {
        font: Theme.body

        Menu {
            title: qsTr("&File")
            implicitWidth: 240 * Theme.scale
            ShortcutMenuItem {
                objectName: "menu-new-chat"
                text: qsTr("New Chat")
                keys: "Ctrl+N"
                onTriggered: AppShell.newChat()
            }
            ShortcutMenuItem {
                objectName: "menu-settings"
                text: qsTr("Settings…")
                keys: "Ctrl+,"
                onTriggered: AppShell.openSettings()
            }
        }
        Menu {
            title: qsTr("&View")
            implicitWidth: 240 * Theme.scale
            ShortcutMenuItem {
                text: qsTr("Zoom In")
                keys: "Ctrl++"
                enabled: Theme.canZoomIn
                onTriggered: Theme.zoomIn()
            }
            ShortcutMenuItem {
                text: qsTr("Zoom Out")
                keys: "Ctrl+-"
                enabled: Theme.canZoomOut
                onTriggered: Theme.zoomOut()
            }
            ShortcutMenuItem {
                text: qsTr("Actual Size")
                keys: "Ctrl+0"
                enabled: Theme.canResetZoom
                onTriggered: Theme.actualSize()
            }
        }
    }

    SplitView {
        anchors.fill: parent

        Rectangle {
            objectName: "sidebar"
            SplitView.preferredWidth: 260 * Theme.scale
            SplitView.minimumWidth: 180
            color: Theme.surfaceColor

            Text {
                objectName: "sidebarTitle"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.margins: 16 * Theme.scale
                text: "Chats"
                textFormat: Text.PlainText
                font: Theme.headline
                color: Theme.textColor
            }
        }

        Item {
            objectName: "chatPane"
            SplitView.fillWidth: true

            Text {
                objectName: "emptyChat"
                anchors.centerIn: parent
                text: "No chat selected"
                textFormat: Text.PlainText
                font: Theme.title3
                color: Theme.secondaryTextColor
            }
        }
    }
}
