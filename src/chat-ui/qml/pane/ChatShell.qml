import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// The main window's content: the sidebar of bots and chats beside the chat
// pane, or the routines surface. Everything shown comes from the window's
// coordinator; the pane's actions go back to it. The shell also keeps the
// latest replies of the first active chats rendered ahead.
Item {
    id: root
    objectName: "chatShell"

    required property QtObject coordinator
    // The shared rendered-Markdown cache; nothing is rendered ahead without one.
    property QtObject markdownCache: null
    // Panes make their transcripts in the background, over frames, the pane
    // showing its placeholder until the transcript is whole (the window's
    // engine must incubate; the app's does). The window's first frame (an
    // empty chat) then waits for none of the transcript's types, and a switch
    // of chats takes a slice of each frame instead of one long one.
    property bool firstTranscriptInBackground: false
    // Made by the sidebar unless a test hands one in.
    property ChatSidebarModel sidebarModel: null

    // Only the user hides or shows the sidebar.
    property bool sidebarCollapsed: false
    property real sidebarWidth: 320
    readonly property real minimumSidebarWidth: 280
    readonly property real maximumSidebarWidth: 400
    readonly property real minimumDetailWidth: 480
    readonly property real minimumDetailHeight: 520
    readonly property real minimumWidth: (root.sidebarCollapsed ? 0 : root.minimumSidebarWidth) + root.minimumDetailWidth

    // The shell's own menu state: a rename ({id, text}) and a direct-chat deletion ({id, name}).
    property var renaming: null
    property var deletingDM: null

    readonly property bool showsRoutines: root.coordinator.showsRoutines
    readonly property ChatShellModel shell: shellModel

    signal settingsRequested()
    signal botSettingsRequested(string kind, string botID)
    signal startSetupRequested()

    ChatShellModel {
        id: shellModel
        coordinator: root.coordinator
    }

    MarkdownPreparation {
        objectName: "recentChatsPreparation"
        preparationId: "recent-chats"
        contents: shellModel.recentReplies
        accent: Theme.accent
        scale: Theme.scale
        cache: root.markdownCache
    }

    ChatSidebar {
        id: sidebar
        objectName: "chatSidebar"
        visible: !root.sidebarCollapsed
        width: root.sidebarCollapsed ? 0 : root.sidebarWidth
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        coordinator: root.coordinator
        model: root.sidebarModel
        onSettingsRequested: root.settingsRequested()
        onBotSettingsRequested: (kind, botID) => root.botSettingsRequested(kind, botID)
        onHideSidebarRequested: root.sidebarCollapsed = true
    }

    // The divider: drag to size the sidebar within its limits.
    Rectangle {
        id: divider
        objectName: "sidebarDivider"
        visible: !root.sidebarCollapsed
        x: sidebar.width
        width: 1
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        color: Theme.separatorColor

        MouseArea {
            anchors.fill: parent
            anchors.leftMargin: -3
            anchors.rightMargin: -3
            cursorShape: Qt.SplitHCursor
            onPositionChanged: mouse => {
                if (!pressed)
                    return;
                const x = mapToItem(root, mouse.x, 0).x;
                root.sidebarWidth = Math.max(root.minimumSidebarWidth, Math.min(root.maximumSidebarWidth, x));
            }
        }
    }

    Item {
        id: detail
        objectName: "detailColumn"
        anchors.left: root.sidebarCollapsed ? parent.left : divider.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        // A replaced pane waits here until the window shows the new one, so its
        // destruction does not lengthen the frame that brings the new chat.
        RetiredItems {
            id: retiredPanes
        }

        // One pane per active chat: a new chat builds a new pane, with no transition.
        Repeater {
            id: panes
            model: [root.coordinator.activeID]

            Item {
                id: paneHolder
                required property string modelData
                width: detail.width
                height: detail.height
                // On the routines surface the pane lives on, hidden.
                opacity: root.showsRoutines ? 0 : 1
                enabled: !root.showsRoutines
                visible: true
                Accessible.ignored: root.showsRoutines

                // Stop acts on the agent of this pane's chat. The coordinator
                // names a new chat before it hands over that chat's agent, so
                // the agent is taken once it is the one of this chat.
                property QtObject stopAgent: null
                function takeAgent(): void {
                    const agent = root.coordinator.agent;
                    if (agent && agent.chatID === paneHolder.modelData)
                        paneHolder.stopAgent = agent;
                }
                Component.onCompleted: paneHolder.takeAgent()
                Component.onDestruction: retiredPanes.retire(pane)
                Connections {
                    target: root.coordinator
                    function onAgentChanged(): void {
                        paneHolder.takeAgent();
                    }
                }

                ChatView {
                    id: pane
                    anchors.fill: parent
                    // Only this chat's agent: made as the coordinator names
                    // the new chat, the pane would otherwise start on the
                    // previous chat's agent and read all of that chat first.
                    agent: root.coordinator.agent && root.coordinator.agent.chatID === paneHolder.modelData
                           ? root.coordinator.agent : null
                    title: root.coordinator.activeTitle
                    fixedBot: shellModel.fixedBot
                    isDM: root.coordinator.recipientIsDM
                    menuItems: shellModel.hasMenuSubject ? windowMenu : null
                    prompt: root.coordinator.draftText
                    attachments: root.coordinator.draftAttachments
                    hasOpenSidebar: root.sidebarCollapsed
                    sidebarOpen: false
                    sidebarCollapsed: root.sidebarCollapsed
                    composerFocusRequest: root.coordinator.composerFocusRequest
                    markdownCache: root.markdownCache
                    transcriptAsynchronous: root.firstTranscriptInBackground
                    shell: shellModel
                    onStopRequested: shellModel.stop(paneHolder.stopAgent)
                    onReconnectRequested: shellModel.reconnect()
                    onStartSetupRequested: root.startSetupRequested()
                    onOpenSidebarRequested: root.sidebarCollapsed = false
                }
            }
        }

        // The routines pane (Nemba.Routines) sits above this module and reuses
        // its transcript: made by address, afresh each time it shows.
        Loader {
            id: routinesSlot
            objectName: "routinesSurface"
            anchors.fill: parent
            active: root.showsRoutines
            readonly property url surfaceUrl: "qrc:/Nemba/Routines/qml/RoutinesSurface.qml"
            function reload(): void {
                if (active)
                    setSource(surfaceUrl, {coordinator: root.coordinator, markdownCache: root.markdownCache,
                                           sidebarCollapsed: root.sidebarCollapsed});
                else
                    setSource("");
            }
            onActiveChanged: reload()
            Component.onCompleted: reload()
            Binding {
                target: routinesSlot.item
                property: "sidebarCollapsed"
                value: root.sidebarCollapsed
                when: routinesSlot.item !== null
            }
        }
    }

    // Not bound to this file's context: the pane instantiates it in its title bar.
    Component {
        id: windowMenu
        ChatMenu {
            coordinator: root.coordinator
            followsWindow: true
            onRenameRequested: (chatID, title) => root.renaming = {id: chatID, text: title}
            onDeleteDMRequested: (botID, botName) => root.deletingDM = {id: botID, name: botName}
            onBotSettingsRequested: (kind, botID) => root.botSettingsRequested(kind, botID)
        }
    }

    UserNoticeAlert { anchors.fill: parent; notices: root.coordinator.notices }

    // Made on the first request, by address: the dialogs' types need not
    // load before the window shows.
    Loader {
        objectName: "menuDialogs"
        readonly property bool needed: !!root.renaming || !!root.deletingDM
        onNeededChanged: {
            if (needed && !item)
                setSource(Qt.resolvedUrl("ChatMenuDialogs.qml"), {host: root, coordinator: root.coordinator});
        }
    }
}
