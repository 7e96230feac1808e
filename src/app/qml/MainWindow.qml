import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.App
import Nemba.Settings
import Nemba.ChatUi
import Nemba.Telemetry

// The main chat window: the sidebar and the chat pane under the File, Edit, View and Help menus.
ThemedWindow {
    id: root
    objectName: "mainWindow"
    width: 960
    height: 680
    // The chat pane names the window after its chat.
    title: "Nemba"

    // The window's root: launch offer, router requests, phases. None in a test host.
    property var scene: null

    Component.onCompleted: {
        AppShell.mainWindowAppeared();
        root.scene = SettingsServices.attachMainWindow(root);
    }

    menuBar: MenuBar {
        id: menus
        font: Theme.body

        // Help holds only "Send Feedback…", offered only where feedback reaches a collector.
        Component.onCompleted: {
            if (Telemetry.canSendFeedback)
                menus.addMenu(helpMenu.createObject(menus));
        }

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
            MenuSeparator {}
            ShortcutMenuItem {
                objectName: "menu-quit"
                text: qsTr("Quit")
                keys: "Ctrl+Q"
                onTriggered: AppShell.quit()
            }
        }
        EditMenu {
            window: root
            undo: undo
        }
        Menu {
            title: qsTr("&View")
            implicitWidth: 240 * Theme.scale
            ShortcutMenuItem {
                objectName: "menu-toggle-sidebar"
                text: content.item && content.item.sidebarCollapsed ? qsTr("Show Sidebar") : qsTr("Hide Sidebar")
                keys: "Ctrl+Alt+S"
                enabled: content.item !== null
                onTriggered: root.toggleSidebar()
            }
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

    Component {
        id: helpMenu

        Menu {
            title: qsTr("&Help")
            implicitWidth: 240 * Theme.scale
            ShortcutMenuItem {
                objectName: "menu-send-feedback"
                text: qsTr("Send Feedback…")
                onTriggered: Telemetry.openFeedback()
            }
        }
    }

    // The window's chat: the shell over the app's coordinator (none in a test host).
    readonly property QtObject coordinator: AppShell.chatCoordinator

    WindowUndo {
        id: undo
        coordinator: root.coordinator
        windowActive: root.active
    }

    // Undo and redo belong to a focused text field first.
    readonly property bool textHasFocus: root.activeFocusItem !== null && root.activeFocusItem.cursorPosition !== undefined

    Shortcut {
        sequences: [StandardKey.Undo]
        enabled: undo.canUndo && !root.textHasFocus
        onActivated: undo.undo()
    }
    Shortcut {
        sequences: [StandardKey.Redo]
        enabled: undo.canRedo && !root.textHasFocus
        onActivated: undo.redo()
    }

    Shortcut {
        sequences: ["Ctrl+Alt+S"]
        enabled: content.item !== null
        onActivated: root.toggleSidebar()
    }

    function toggleSidebar(): void {
        if (content.item)
            content.item.sidebarCollapsed = !content.item.sidebarCollapsed;
    }

    Loader {
        id: content
        objectName: "chatContent"
        anchors.fill: parent
        active: root.coordinator !== null
        sourceComponent: ChatShell {
            // Focus rings show only while the keyboard moves.
            KeyboardFocusRings.navigation: KeyboardNavigation
            coordinator: root.coordinator
            markdownCache: AppShell.markdownCache
            firstTranscriptInBackground: true
            onSettingsRequested: {
                if (root.scene)
                    root.scene.openSettings();
            }
            onBotSettingsRequested: (kind, botID) => {
                if (root.scene)
                    root.scene.openBotSettings(kind, botID);
            }
            onStartSetupRequested: {
                if (root.scene)
                    root.scene.startSetup();
            }
        }
    }
    minimumWidth: content.item ? content.item.minimumWidth : 0
    minimumHeight: content.item ? content.item.minimumDetailHeight : 0
}
