pragma ComponentBehavior: Bound
import QtQuick
import Qt.labs.platform as Platform
import Nemba.Ui
import Nemba.App

// What lives for the whole run: the application-wide shortcuts and the tray item.
Item {
    id: root

    Shortcut {
        sequences: ["Ctrl+N"]
        context: Qt.ApplicationShortcut
        onActivated: AppShell.newChat()
    }
    Shortcut {
        sequences: ["Ctrl+,"]
        context: Qt.ApplicationShortcut
        onActivated: AppShell.openSettings()
    }
    Shortcut {
        sequences: ["Ctrl++", "Ctrl+="]
        context: Qt.ApplicationShortcut
        enabled: Theme.canZoomIn
        onActivated: Theme.zoomIn()
    }
    Shortcut {
        sequences: ["Ctrl+-"]
        context: Qt.ApplicationShortcut
        enabled: Theme.canZoomOut
        onActivated: Theme.zoomOut()
    }
    Shortcut {
        sequences: ["Ctrl+0"]
        context: Qt.ApplicationShortcut
        enabled: Theme.canResetZoom
        onActivated: Theme.actualSize()
    }

    Platform.SystemTrayIcon {
        visible: available
        icon.source: "qrc:/nemba/icons/" + AppShell.tray.iconName + ".svg"
        icon.mask: true
        tooltip: AppShell.tray.accessibleValue

        // Software updates come from the package manager: no "Install Update…".
        menu: Platform.Menu {
            id: trayMenu

            Instantiator {
                model: AppShell.tray.lines
                delegate: Platform.MenuItem {
                    required property string modelData
                    text: modelData
                    enabled: false
                }
                onObjectAdded: (index, object) => trayMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => trayMenu.removeItem(object)
            }

            Platform.MenuSeparator {}
            Platform.MenuItem {
                text: qsTr("Settings…")
                shortcut: "Ctrl+,"
                onTriggered: AppShell.openSettingsFromTray()
            }
            Platform.MenuSeparator {}
            Platform.MenuItem {
                text: qsTr("Quit Nemba")
                shortcut: "Ctrl+Q"
                onTriggered: AppShell.quit()
            }
        }
    }
}
