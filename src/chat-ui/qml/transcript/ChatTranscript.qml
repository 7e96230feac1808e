pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import Nemba.Ui
import Nemba.Markdown
import Nemba.ChatUi

// One chat's transcript: a centred column of date headers and message bubbles
// that follows the newest message, with the button back to it.
Item {
    id: root

    required property ChatTranscriptModel transcript
    required property ChatTranscriptSession session
    property real contentMaxWidth: 800
    property real messageSpacing: 4
    property real groupSpacing: 24
    property real topPadding: 24
    property real bottomPadding: 24
    // Space the composer covers at the bottom.
    property real bottomInset: 0
    // Rows find the session through here (ChatTimeline.timelineUserChange).
    readonly property ChatTranscriptSession transcriptSession: session
    readonly property ListView list: list

    Rectangle {
        anchors.fill: parent
        color: Theme.windowColor
    }

    ListView {
        id: list
        objectName: "transcriptList"
        anchors.fill: parent
        // A swiped image card or a wide row never draws over the sidebar.
        clip: true
        model: root.transcript
        bottomMargin: root.bottomPadding + root.bottomInset
        // Short content sits at the bottom: the top margin takes the room the
        // rows leave. Set, not bound: a new margin moves the list, which makes
        // rows and changes contentHeight (an estimate) while it is being set.
        property bool placingShortContent: false
        function placeShortContent() {
            if (placingShortContent)
                return
            placingShortContent = true
            for (let i = 0; i < 4; ++i) {
                const margin = Math.max(root.topPadding, height - bottomMargin - contentHeight)
                if (margin === topMargin)
                    break
                topMargin = margin
            }
            placingShortContent = false
        }
        onContentHeightChanged: placeShortContent()
        onHeightChanged: placeShortContent()
        onBottomMarginChanged: placeShortContent()
        Component.onCompleted: placeShortContent()
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: 600
        // The list has no highlight, but would move an invisible default one
        // towards its current row, frame after frame.
        highlightFollowsCurrentItem: false
        ScrollBar.vertical: ScrollBar {
            id: scrollBar
            objectName: "transcriptScrollBar"
            policy: ScrollBar.AsNeeded
        }

        delegate: DelegateChooser {
            role: "kind"
            DelegateChoice {
                roleValue: "header"
                Item {
                    id: headerElement
                    required property int gap
                    required property var date
                    width: root.columnWidth
                    x: (list.width - width) / 2
                    height: root.gapHeight(gap) + header.implicitHeight
                    ChatDateHeader {
                        id: header
                        x: 18
                        y: root.gapHeight(headerElement.gap)
                        width: parent.width - 36
                        session: root.session
                        date: headerElement.date
                    }
                }
            }
            DelegateChoice {
                roleValue: "row"
                Item {
                    id: rowElement
                    required property int gap
                    required property string messageId
                    required property string origin
                    required property string content
                    required property bool isStreaming
                    required property bool wasInterrupted
                    required property bool isLatest
                    required property bool showsTypingIndicator
                    required property var attachments
                    required property bool hasExchange
                    required property var delivery
                    width: root.columnWidth
                    x: (list.width - width) / 2
                    // Until its bubble is laid out (the list may place a row it makes
                    // while another row completes before the row lays out) it is as
                    // tall as its text would roughly take, never the gap alone: rows
                    // of that height made hundreds in one pass to fill the cache buffer.
                    height: root.gapHeight(gap) + (bubble.implicitHeight > 0 || !/\S/.test(content) ? bubble.implicitHeight
                        : root.session?.estimatedTextHeight(content, bubble.width, Theme.body.pixelSize) ?? 0)
                    // Placed by the list at its full height, not the height before its blocks are laid out.
                    Component.onCompleted: root.session?.layOutMadeRow(rowElement)
                    ChatBubble {
                        id: bubble
                        x: 18
                        y: root.gapHeight(rowElement.gap)
                        width: parent.width - 36
                        transcript: root.transcript
                        session: root.session
                        messageId: rowElement.messageId
                        origin: rowElement.origin
                        text: rowElement.content
                        isStreaming: rowElement.isStreaming
                        wasInterrupted: rowElement.wasInterrupted
                        isLatest: rowElement.isLatest
                        showsTypingIndicator: rowElement.showsTypingIndicator
                        attachments: rowElement.attachments
                        hasExchange: rowElement.hasExchange
                        delivery: rowElement.delivery
                    }
                }
            }
        }
    }

    onTopPaddingChanged: list.placeShortContent()
    readonly property real columnWidth: Math.min(list.width, contentMaxWidth)
    function gapHeight(gap: int): real {
        return gap === 0 ? 0 : gap === 1 ? root.messageSpacing : root.groupSpacing
    }

    // A mouse wheel notch moves three lines; Qt's own handling starts a flick
    // that barely moves the list. Touchpads keep Qt's handling.
    WheelScroller {
        id: wheelScroller
        target: list
    }

    Binding {
        target: root.session
        property: "scrollBarPressed"
        value: scrollBar.pressed
    }
    Binding {
        target: root.session
        property: "wheelMoving"
        value: wheelScroller.moving
    }
    Binding {
        target: root.session
        property: "reduceMotion"
        value: Theme.reduceMotion
    }
    Component.onCompleted: {
        root.transcript.window = root.Window.window
        root.transcript.session = root.session
        root.session.view = list
    }

    Button {
        id: jumpButton
        objectName: "jumpButton"
        visible: !!root.session && root.session.showsJumpButton
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        anchors.bottomMargin: 16 + root.bottomInset
        text: root.session ? root.session.jumpButtonText : ""
        font: Theme.fontAt(Theme.scale, "subheadline", Font.DemiBold)
        leftPadding: 14
        rightPadding: 14
        topPadding: 10
        bottomPadding: 10
        contentItem: Row {
            spacing: 6
            Icon {
                objectName: "jumpIcon"
                anchors.verticalCenter: parent.verticalCenter
                name: "arrow.down"
                size: 12 * Theme.scale
                color: Theme.textColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: jumpButton.text
                font: jumpButton.font
                color: Theme.textColor
                textFormat: Text.PlainText
            }
        }
        Accessible.name: root.session ? root.session.jumpButtonAccessibleName : ""
        background: Rectangle {
            radius: height / 2
            color: Theme.surfaceColor
            border.color: Qt.rgba(0, 0, 0, 0.12)
        }
        onClicked: root.session.scrollToLatest(true)
    }
}
