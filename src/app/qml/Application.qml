pragma ComponentBehavior: Bound
import QtQuick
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
        sequences: ["Ctrl+Q"]
        context: Qt.ApplicationShortcut
        onActivated: AppShell.quit()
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

    // Set once the first window is on screen.
    property bool trayWanted: false

    // The tray item, made in the background after the first frame: its
    // platform types, menus and icon need not load before the window shows.
    Loader {
        objectName: "trayLoader"
        asynchronous: true
        active: root.trayWanted
        source: Qt.resolvedUrl("TrayIcon.qml")
    }
}
