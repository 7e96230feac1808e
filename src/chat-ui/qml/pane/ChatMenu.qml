pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// The chat menu of one chat or bot, or of the window's conversation: plain
// text entries built when it opens. A rename, a direct-chat deletion and bot
// settings go to the host, which owns their dialogs and the settings window.
Menu {
    id: root
    objectName: "chatMenu"

    property alias coordinator: menuItems.coordinator
    property alias chatID: menuItems.chatID
    property alias botID: menuItems.botID
    property alias followsWindow: menuItems.followsWindow
    readonly property ChatMenuItems items: menuItems

    signal renameRequested(string chatID, string title)
    signal deleteDMRequested(string botID, string botName)
    signal botSettingsRequested(string kind, string botID)

    font: Theme.body
    implicitWidth: 220 * Theme.scale

    ChatMenuItems {
        id: menuItems
        onRenameRequested: (chatID, title) => root.renameRequested(chatID, title)
        onDeleteDMRequested: (botID, botName) => root.deleteDMRequested(botID, botName)
        onBotSettingsRequested: (kind, botID) => root.botSettingsRequested(kind, botID)
    }

    Component {
        id: entryComponent
        MenuItem {
            id: entry
            property int entryIndex
            property bool destructive
            // By position, so a script can choose an entry: "chatMenuEntry-0" is the first.
            objectName: "chatMenuEntry-" + entry.entryIndex
            font: Theme.body
            onTriggered: menuItems.choose(entry.entryIndex)
            // Entries carry bot names and hosts: shown plain.
            contentItem: Text {
                leftPadding: 4
                text: entry.text
                textFormat: Text.PlainText
                font: Theme.body
                color: entry.destructive ? "#d92d20" : Theme.textColor
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
    }
    Component {
        id: dividerComponent
        MenuSeparator {}
    }

    // The entries are read when the menu opens, so they show the current state.
    function rebuild(): void {
        while (root.count > 0)
            root.takeItem(0).destroy();
        const entries = menuItems.entries();
        for (let i = 0; i < entries.length; ++i) {
            const entry = entries[i];
            // Made inside the menu's list (an item), which owns them until the next rebuild.
            root.addItem(entry.divider ? dividerComponent.createObject(root.contentItem)
                                       : entryComponent.createObject(root.contentItem,
                                                                     {text: entry.text, entryIndex: i,
                                                                      destructive: entry.destructive}));
        }
    }

    onAboutToShow: rebuild()
}
