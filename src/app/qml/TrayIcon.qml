pragma ComponentBehavior: Bound
import QtQuick
import Qt.labs.platform as Platform
import Nemba.Ui
import Nemba.App

// The tray item and its menu: the lines of the tray model, settings and quit.
Platform.SystemTrayIcon {
    objectName: "trayIcon"
    visible: available
    icon.name: AppShell.tray.themeIconName
    icon.source: AppShell.tray.iconSource
    icon.mask: AppShell.tray.iconMask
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
