pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Nemba.Ui
import Nemba.ChatUi

// The column of bots and chats: the title row, the list (Routines, drafts,
// one group per bot) and the bottom bar. Every click becomes one coordinator
// operation through the sidebar model; the chat menus' dialogs hang on the
// sidebar's root, so they outlive the row that opened them.
Item {
    id: root
    objectName: "chatSidebar"

    property QtObject coordinator
    // Made here unless a test hands one in.
    property ChatSidebarModel model: null
    // Not `??`: Qt 6.4's compiled bindings take a null object for a value there.
    readonly property ChatSidebarModel sidebar: root.model !== null ? root.model : ownModel

    // The sidebar's own menu state: a rename ({id, text}) and a direct-chat deletion ({id, name}).
    property var renaming: null
    property var deletingDM: null

    signal settingsRequested()
    signal botSettingsRequested(string kind, string botID)
    signal hideSidebarRequested()

    ChatSidebarModel {
        id: ownModel
        coordinator: root.model ? null : root.coordinator
        window: root.Window.window
    }

    Binding {
        target: root.model
        when: root.model !== null
        property: "window"
        value: root.Window.window
    }
    Binding {
        target: root.model
        when: root.model !== null
        property: "coordinator"
        value: root.coordinator
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 44 * Theme.scale
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: 8

            Text {
                objectName: "sidebar-title"
                text: qsTr("Nemba")
                textFormat: Text.PlainText
                font: Theme.fontAt(Theme.scale, "title2", Font.Medium)
                color: Theme.textColor
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            SidebarIconButton {
                objectName: "sidebarToggle"
                side: 28 * Theme.scale
                symbol: "sidebar.left"
                label: qsTr("Hide Sidebar")
                onClicked: root.hideSidebarRequested()
            }
        }

        ListView {
            id: list
            objectName: "sidebarList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            topMargin: 4
            boundsBehavior: Flickable.StopAtBounds
            // `sidebar` may not be bound yet when this binding first runs.
            model: root.sidebar ? root.sidebar.rows : null
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            delegate: DelegateChooser {
                role: "kind"

                DelegateChoice {
                    roleValue: "routines"
                    SidebarRowButton {
                        id: routinesRow
                        required property bool isCurrent
                        width: ListView.view.width
                        sidebar: root.sidebar
                        identifier: "sidebar-routines"
                        isSelected: routinesRow.isCurrent
                        onClicked: root.sidebar.openRoutines()

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 0
                            Item {
                                Layout.preferredWidth: 22
                                Layout.preferredHeight: 18
                                Accessible.ignored: true
                                Icon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "clock.arrow.circlepath"
                                    size: Math.min(14 * Theme.scale, 18)
                                    color: Theme.secondaryTextColor
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: qsTr("Routines")
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font: Theme.body
                                color: Theme.textColor
                            }
                        }
                    }
                }

                DelegateChoice {
                    roleValue: "header"
                    Item {
                        id: header
                        required property string title
                        width: ListView.view.width
                        implicitHeight: headerText.implicitHeight + 18
                        Accessible.role: Accessible.Heading
                        Accessible.name: header.title
                        HoverHandler {
                            onHoveredChanged: if (hovered) root.sidebar.enterRow("")
                        }
                        Text {
                            id: headerText
                            objectName: "sectionHeader"
                            x: 18
                            y: 14
                            text: header.title
                            textFormat: Text.PlainText
                            font: Theme.fontAt(Theme.scale, "caption", Font.DemiBold)
                            color: Theme.secondaryTextColor
                            opacity: 0.7
                        }
                    }
                }

                DelegateChoice {
                    roleValue: "chat"
                    SidebarChatRow {
                        id: chatRow
                        width: ListView.view.width
                        sidebar: root.sidebar
                        onClicked: root.sidebar.clickChat(chatRow.chatID)
                        onArchiveRequested: root.sidebar.archive(chatRow.chatID)
                        onContextMenuRequested: root.openMenu(chatRow.chatID, "")
                    }
                }

                DelegateChoice {
                    roleValue: "bot"
                    SidebarBotRow {
                        id: botRow
                        width: ListView.view.width
                        sidebar: root.sidebar
                        onClicked: root.sidebar.clickBot(botRow.section)
                        onDoubleClicked: root.sidebar.doubleClickBot(botRow.section)
                        onToggleRequested: root.sidebar.toggle(botRow.section)
                        onComposeRequested: root.sidebar.compose(botRow.section)
                        onContextMenuRequested: root.openMenu("", botRow.section)
                    }
                }

                DelegateChoice {
                    roleValue: "showMore"
                    SidebarShowButton {
                        id: moreRow
                        width: ListView.view.width
                        sidebar: root.sidebar
                        onClicked: root.sidebar.showMore(moreRow.section)
                    }
                }

                DelegateChoice {
                    roleValue: "showLess"
                    SidebarShowButton {
                        id: lessRow
                        width: ListView.view.width
                        sidebar: root.sidebar
                        onClicked: root.sidebar.showLess(lessRow.section)
                    }
                }
            }
        }

        // The bottom bar: settings, and a new chat.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: bar.implicitHeight + 24
            color: Theme.surfaceColor

            RowLayout {
                id: bar
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 12
                anchors.bottomMargin: 12
                spacing: 8

                RoundButton {
                    objectName: "sidebar-settings"
                    Layout.preferredWidth: 36 * Theme.scale
                    Layout.preferredHeight: 36 * Theme.scale
                    focusPolicy: Qt.NoFocus
                    Accessible.name: qsTr("Settings")
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Settings")
                    onClicked: root.settingsRequested()
                    background: Rectangle {
                        radius: width / 2
                        color: Qt.rgba(Theme.textColor.r, Theme.textColor.g, Theme.textColor.b, 0.08)
                    }
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: "gearshape"
                            size: 17 * Theme.scale
                        }
                    }
                }
                Item { Layout.fillWidth: true }
                RoundButton {
                    objectName: "sidebar-new-chat"
                    Layout.preferredWidth: 36 * Theme.scale
                    Layout.preferredHeight: 36 * Theme.scale
                    focusPolicy: Qt.NoFocus
                    Accessible.name: qsTr("New chat")
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("New chat")
                    onClicked: root.sidebar.newChat()
                    background: Rectangle {
                        radius: width / 2
                        color: Theme.accentColor
                    }
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: "square.and.pencil"
                            size: 17 * Theme.scale
                            color: Theme.accent === "orange" || Theme.accent === "green" ? "black" : "white"
                        }
                    }
                }
            }
        }
    }

    function openMenu(chatID: string, botID: string): void {
        if (!menu.item)
            menu.setSource(Qt.resolvedUrl("../pane/ChatMenu.qml"), {parent: root});
        const chatMenu = menu.item;
        chatMenu.coordinator = root.coordinator;
        chatMenu.chatID = chatID;
        chatMenu.botID = botID;
        chatMenu.popup();
    }

    // The rows' chat menu, made at the first right click.
    Loader {
        id: menu
    }
    Connections {
        target: menu.item
        function onRenameRequested(chatID: string, title: string): void {
            root.renaming = {id: chatID, text: title};
        }
        function onDeleteDMRequested(botID: string, botName: string): void {
            root.deletingDM = {id: botID, name: botName};
        }
        function onBotSettingsRequested(kind: string, botID: string): void {
            root.botSettingsRequested(kind, botID);
        }
    }

    // Made on the first request, by address: the dialogs' types need not
    // load before the window shows.
    Loader {
        objectName: "menuDialogs"
        readonly property bool needed: !!root.renaming || !!root.deletingDM
        onNeededChanged: {
            if (needed && !item)
                setSource(Qt.resolvedUrl("../pane/ChatMenuDialogs.qml"), {host: root, coordinator: root.coordinator});
        }
    }
}
