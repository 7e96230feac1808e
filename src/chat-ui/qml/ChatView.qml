pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Nemba.Ui

// One chat on screen: its title bar, transcript or empty state, and the composer
// (or the card of a pending interaction) at the bottom. The shell builds one per
// active chat and hands the user's actions back through the signals.
Item {
    id: root
    objectName: "chatView"

    // The chat's manager agent (AbstractManagerAgent).
    property QtObject agent: null
    property string title
    // The one bot this chat talks to, or null when the manager picks per message.
    property var fixedBot: null
    property bool isDM: false
    // Builds the chat menu's items; null shows no chat menu.
    property Component menuItems: null
    property string prompt
    property var attachments: []
    property bool hasOpenSidebar: false
    property bool sidebarOpen: false
    property bool sidebarCollapsed: false
    property int composerFocusRequest: 0

    signal promptEdited(string text)
    // `change` is the BackendSessionConfigurationChange to apply with the message.
    signal sendRequested(var change)
    signal stopRequested()
    signal reconnectRequested()
    signal startSetupRequested()
    signal openSidebarRequested()

    Rectangle {
        anchors.fill: parent
        color: Theme.windowColor
    }
}
