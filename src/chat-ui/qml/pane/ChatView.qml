import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// One chat on screen: its title bar, transcript or empty state, and the composer
// (or the card of a pending interaction) at the bottom. The shell builds one per
// active chat; the send and the draft's edits go to its `shell`, the other
// actions back through the signals.
Item {
    id: root
    objectName: "chatView"

    // The chat's manager agent (AbstractManagerAgent).
    property QtObject agent: null
    property string title
    // The one bot this chat talks to, or null when the manager picks per message:
    // its id as text, or any object with an `id` text (the pane reads the live bot).
    property var fixedBot: null
    property bool isDM: false
    // Makes the chat menu: a Menu, opened under the title bar's options button;
    // null shows no options button.
    property Component menuItems: null
    property string prompt
    property var attachments: []
    property bool hasOpenSidebar: false
    property bool sidebarOpen: false
    property bool sidebarCollapsed: false
    property int composerFocusRequest: 0
    // The application's rendered-Markdown cache (ChatMarkdownCache); the pane
    // keeps its own when none is given.
    property QtObject markdownCache: null
    // The transcript is made in the background, over frames, instead of at
    // once (the engine must incubate: the app's window engine does).
    property bool transcriptAsynchronous: false
    // Where the composer's send and its edits of the draft go (ChatShellModel);
    // without one they only go out as the pane's signals.
    property ChatShellModel shell: null

    signal stopRequested()
    signal reconnectRequested()
    signal startSetupRequested()
    signal openSidebarRequested()
    // The transcript's item is made.
    signal transcriptLoaded()

    // What the pane works out from its chat (ChatPaneModel).
    readonly property ChatPaneModel pane: paneModel
    // The measured height of the composer; the transcript keeps clear of it.
    readonly property real composerHeight: composerSlot.item ? Math.max(composerSlot.item.implicitHeight, 0) : 72

    function dismissKeyboard() {
        paneModel.dismissKeyboard()
    }

    ChatPaneModel {
        id: paneModel
        agent: root.agent
        transcriptInBackground: root.transcriptAsynchronous
        fixedBotID: root.fixedBot === null || root.fixedBot === undefined ? ""
                    : typeof root.fixedBot === "string" ? root.fixedBot : String(root.fixedBot.id)
        isDM: root.isDM
        prompt: root.prompt
        markdownCache: root.markdownCache
        shell: root.shell
        onComposerFocusRequested: {
            if (composerSlot.item)
                composerSlot.item.forceActiveFocus()
        }
        onKeyboardDismissalsChanged: {
            // Takes the keyboard from the composer without giving it to anything else.
            if (composerSlot.item && composerSlot.item.activeFocus)
                root.forceActiveFocus()
        }
    }

    onComposerFocusRequestChanged: paneModel.requestComposerFocus(root.composerFocusRequest)
    onSidebarOpenChanged: {
        if (root.sidebarOpen)
            paneModel.dismissKeyboard()
    }
    Component.onCompleted: paneModel.requestComposerFocus(root.composerFocusRequest)

    // The window is named after the chat.
    Binding {
        target: root.Window.window
        property: "title"
        value: root.title
        when: root.Window.window !== null
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.windowColor
    }

    ChatTitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: implicitHeight
        z: 2
        title: root.title
        botName: paneModel.badgeName
        status: paneModel.statusText
        offersReconnect: paneModel.offersReconnect
        menuItems: root.menuItems
        sidebarCollapsed: root.sidebarCollapsed
        canOpenSidebar: root.hasOpenSidebar
        onReconnectRequested: root.reconnectRequested()
        onOpenSidebarRequested: root.openSidebarRequested()
    }

    Item {
        id: content
        objectName: "chatContent"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom

        // A tap on the transcript or its overlay takes the keyboard away,
        // without taking the press from whatever handles it.
        ChatPaneTapArea {
            objectName: "transcriptTapArea"
            anchors.fill: parent
            onTapped: paneModel.dismissKeyboard()

            PreparedMarkdownSurface {
                id: surface
                objectName: "chatSurface"
                anchors.fill: parent
                preparationId: paneModel.chatID
                contents: paneModel.textsToPrepare
                cache: paneModel.markdownCache
                // A transcript made in the background keeps the placeholder until it is
                // whole and its rows fill the view.
                contentReady: !surface.contentItem || (surface.contentItem.status !== Loader.Loading
                                                       && !paneModel.transcript.revealing)
                // Made by address once the chat has a message, so that the
                // transcript's types (rows, Markdown, activity cards) load only
                // when a pane shows one: an empty chat never needs them.
                content: Component {
                    Loader {
                        id: transcriptSlot
                        objectName: "chatTranscriptSlot"
                        asynchronous: root.transcriptAsynchronous
                        onLoaded: root.transcriptLoaded()
                        Component.onCompleted: loadWhenNeeded()
                        Connections {
                            target: paneModel
                            function onMessagesChanged() { transcriptSlot.loadWhenNeeded() }
                        }
                        function loadWhenNeeded() {
                            if (paneModel.isEmpty || transcriptSlot.source.toString() !== "")
                                return
                            setSource(Qt.resolvedUrl("../transcript/ChatTranscript.qml"), {
                                objectName: "chatTranscript",
                                transcript: paneModel.transcript,
                                session: paneModel.session,
                                contentMaxWidth: 800,
                                messageSpacing: 4,
                                groupSpacing: 24,
                                topPadding: 24,
                                bottomPadding: 24,
                                bottomInset: Math.max(root.composerHeight, cardArea.height)
                            })
                        }
                        // Clear of the composer, or of the card in its place when that is taller.
                        Binding {
                            target: transcriptSlot.item
                            property: "bottomInset"
                            value: Math.max(root.composerHeight, cardArea.height)
                            when: transcriptSlot.item !== null
                        }
                    }
                }
            }

            // The scroll trigger reaches the transcript's session.
            Binding {
                target: paneModel.session
                property: "scrollToLatestTrigger"
                value: paneModel.scrollToLatestTrigger
            }

            Loader {
                id: emptyState
                objectName: "emptyState"
                anchors.fill: parent
                anchors.bottomMargin: root.composerHeight
                // Not in the moment a new chat's pane waits for its agent.
                active: paneModel.isEmpty && root.agent !== null
                sourceComponent: paneModel.hasFixedBot ? emptyFixedChat : emptyChat
            }
        }

        // The bar at the bottom: as high as the composer; a taller card grows
        // upwards past it.
        Item {
            id: bottomBar
            objectName: "bottomBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: root.composerHeight
            z: 1

            // The composer slot. Its component binds straight to the pane:
            //   paneModel.composer, .modelSelector      its state objects, whose send,
            //                                           edits and model choice the pane takes
            //   root.prompt, root.attachments           the draft's text and files
            //   root.stopRequested()                    stop
            //   paneModel.isResponding, .hasActiveTurn  whether a reply runs
            //   paneModel.placeholder                   the hint ("" for the composer's own)
            //   paneModel.connection                    "ready", "connecting", "notConnected", "needsSetup"
            //   paneModel.keyboardDismissals            raised when the keyboard should go
            //   paneModel.selectedConfiguration         the unsent model choice
            //   root.agent                              models, commands and mention candidates
            // Its item's implicitHeight is the composer's height; the pane
            // focuses it (forceActiveFocus) on a focus request.
            Loader {
                id: composerSlot
                objectName: "composerSlot"
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(800, parent.width)
                // A pending interaction takes the composer's place: gone from
                // sight, input and the accessibility tree, but kept with its state.
                opacity: paneModel.hasPendingInteraction ? 0 : 1
                enabled: !paneModel.hasPendingInteraction
                Accessible.ignored: paneModel.hasPendingInteraction
                sourceComponent: composerHost
            }

            // The interaction card slot, shown while an interaction waits for
            // the user; made afresh for every interaction. Its component binds to:
            //   paneModel.pendingInteraction   id, threadID, turnID, kind, title, text
            //   paneModel.questionState()      the question's shared form state (AgentQuestionState)
            //   paneModel.cancelPendingTurn()  stops the turn that asked
            //   paneModel.answer(resolution)   answers (BackendInteractionResolution JSON);
            //                                  a refusal arrives as paneModel.answerFailed(id, message)
            Item {
                id: cardArea
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(800, parent.width)
                height: interactionCardSlot.item ? interactionCardSlot.item.implicitHeight + 24 : 0
                visible: interactionCardSlot.active

                // The interaction card slot, shown while an interaction waits for
                // the user; made afresh for every interaction. Its component binds to:
                //   paneModel.pendingInteraction   id, threadID, turnID, kind, title, text
                //   paneModel.questionState()      the question's shared form state (AgentQuestionState)
                //   paneModel.cancelPendingTurn()  stops the turn that asked
                //   paneModel.answer(resolution)   answers (BackendInteractionResolution JSON);
                //                                  a refusal arrives as paneModel.answerFailed(id, message)
                // Its item's implicitHeight is the card's natural height.
                Loader {
                    id: interactionCardSlot
                    objectName: "interactionCardSlot"
                    readonly property string interactionKey:
                        paneModel.hasPendingInteraction ? String(paneModel.pendingInteraction.id) : ""
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    anchors.bottomMargin: 12
                    height: item ? item.implicitHeight : 0
                    active: false
                    onInteractionKeyChanged: {
                        active = false
                        active = interactionKey.length > 0
                    }
                    // By address: the cards' types load when the first interaction comes.
                    Component.onCompleted: {
                        setSource(Qt.resolvedUrl("../cards/InteractionCardSlot.qml"), {pane: paneModel})
                        active = interactionKey.length > 0
                    }
                }
            }
        }
    }

    // Files dragged anywhere onto the pane go to the composer (text drags are
    // left to the message field); not while a reply is being produced.
    FileDropZone {
        objectName: "paneDropZone"
        anchors.fill: parent
        z: 3
        isEnabled: !paneModel.isResponding
        onFilesDropped: urls => {
            if (composerSlot.item)
                composerSlot.item.adoptFiles(urls)
        }
    }

    Component {
        id: emptyChat
        EmptyChat {
            connection: paneModel.connection
            onStartSetup: root.startSetupRequested()
        }
    }
    Component {
        id: emptyFixedChat
        EmptyFixedChat {
            botName: paneModel.fixedBotName
            isDM: root.isDM
        }
    }

    // The composer in the bottom bar.
    Component {
        id: composerHost
        ComposerHost {
            view: root
            pane: paneModel
        }
    }
}
