import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// One stored message in the transcript: the exchange's activity card and
// question summaries above, the message row, the copy button under a
// finished reply, or "Reply interrupted" with "Try again".
Column {
    id: root

    required property ChatTranscriptModel transcript
    required property ChatTranscriptSession session
    required property string messageId
    required property string origin
    required property string text
    required property bool isStreaming
    required property bool wasInterrupted
    required property bool isLatest
    required property bool showsTypingIndicator
    required property var attachments
    required property bool hasExchange
    // isSending and progress per attachment id.
    property var delivery: ({ isSending: false, progress: {} })

    readonly property bool isHovering: hover.hovered
    // Searched, not trimmed: a trimmed copy of a long reply would be a new string to collect.
    readonly property bool showsCopyButton: origin === "manager" && !isStreaming && !wasInterrupted
                                            && /\S/.test(text)

    objectName: "message-" + messageId
    spacing: 4
    Accessible.role: Accessible.Grouping
    Accessible.name: text

    HoverHandler {
        id: hover
    }

    // A reply's turn: its activity card and its interaction summaries, each
    // made only while it shows. Most finished replies have neither, and a
    // switch of chats makes every visible row at once. The models stay while
    // the row has its exchange, and keep an opened card open.
    Loader {
        objectName: "exchangeParts"
        active: root.hasExchange
        visible: active && item !== null && item.shows
        width: root.width
        sourceComponent: Column {
            readonly property bool shows: activity.shown || summaries.count > 0
            spacing: root.spacing
            ActivityCardModel {
                id: activity
                transcript: root.transcript
                messageId: root.messageId
                scale: Theme.scale
            }
            InteractionSummaryListModel {
                id: summaries
                transcript: root.transcript
                messageId: root.messageId
            }
            Loader {
                objectName: "turnActivityCard"
                active: activity.shown
                visible: active
                width: root.width
                sourceComponent: TurnActivityCard {
                    model: activity
                }
            }
            Loader {
                objectName: "interactionSummaries"
                active: summaries.count > 0
                visible: active
                width: root.width
                sourceComponent: InteractionSummaryColumn {
                    model: summaries
                }
            }
        }
    }

    ChatMessageRow {
        width: root.width
        session: root.session
        transcript: root.transcript
        messageId: root.messageId
        fromUser: root.origin === "user"
        text: root.text
        rendersMarkdown: root.origin === "manager"
        isStreaming: root.isStreaming
        showsTypingIndicator: root.showsTypingIndicator
        attachments: root.attachments
        delivery: root.delivery
        showsAccessory: root.showsCopyButton
        accessory: Component {
            ChatCopyButton {
                readReply: () => root.text
                session: root.session
                // Keeps its place when hidden.
                opacity: root.isLatest || root.isHovering ? 1 : 0
            }
        }
        footer: root.wasInterrupted ? interrupted : null
    }

    Component {
        id: interrupted
        Row {
            objectName: "interruptedLine"
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Reply interrupted"
                textFormat: Text.PlainText
                font: Theme.fontAt(Theme.scale, "caption")
                color: Theme.secondaryTextColor
            }
            Button {
                objectName: "tryAgain"
                text: "Try again"
                font: Theme.fontAt(Theme.scale, "caption")
                Accessible.name: text
                onClicked: root.transcript.retry(root.messageId)
            }
        }
    }
}
