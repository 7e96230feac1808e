import QtQuick
import Qt.labs.qmlmodels
import Nemba.Ui
import Nemba.Markdown
import Nemba.ChatUi

// One message: the user's in a tinted bubble on the trailing side, everything
// else as full-width text; Markdown parts and image groups in text order, the
// other files below, then the typing dots or the accessory, then the footer.
// Each piece is made only while the row shows it: most rows need one or two.
// Not ComponentBehavior: Bound: Qt 6.4 refuses to load a bound component in a Loader.
Column {
    id: root

    required property ChatTranscriptSession session
    required property ChatTranscriptModel transcript
    required property string messageId
    required property bool fromUser
    required property string text
    required property bool rendersMarkdown
    required property bool isStreaming
    required property bool showsTypingIndicator
    required property var attachments
    property var delivery: ({ isSending: false, progress: {} })
    property bool showsAccessory: false
    property Component accessory: null
    property Component footer: null

    // By length: a comparison with "" hashes all of a long reply at each change.
    readonly property bool showsText: text.length > 0 && (!rendersMarkdown || parts.hasVisibleContent)
    readonly property var trailing: rendersMarkdown ? parts.trailingAttachments : attachments
    readonly property bool typing: text.length === 0 && attachments.length === 0 && isStreaming && showsTypingIndicator

    spacing: 8

    MessagePartsModel {
        id: parts
        text: root.rendersMarkdown ? root.text : ""
        attachments: root.rendersMarkdown ? root.attachments : []
    }

    Column {
        id: contentStack
        width: root.width
        spacing: 4

        // Markdown parts, keyed by part id.
        Column {
            width: parent.width
            visible: root.showsText && root.rendersMarkdown
            spacing: 4
            Repeater {
                model: root.rendersMarkdown ? parts : null
                delegate: DelegateChooser {
                    role: "kind"
                    DelegateChoice {
                        roleValue: "markdown"
                        ChatMarkdown {
                            width: contentStack.width
                            session: root.session
                            messageId: root.messageId
                            isStreaming: root.isStreaming
                        }
                    }
                    DelegateChoice {
                        roleValue: "images"
                        AttachmentGallery {
                            width: contentStack.width
                            messageAttachments: root.attachments
                            delivery: root.delivery
                        }
                    }
                }
            }
        }

        // A plain reply: the text as it is.
        Loader {
            width: parent.width
            active: !root.rendersMarkdown && !root.fromUser
            visible: root.showsText && active
            sourceComponent: Text {
                objectName: "plainText"
                text: root.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fontAt(Theme.scale, "body")
                color: Qt.alpha(Theme.textColor, 0.86)
            }
        }

        // The user's bubble, as narrow as its lines allow.
        Loader {
            width: parent.width
            active: !root.rendersMarkdown && root.fromUser
            visible: root.showsText && active
            sourceComponent: Item {
                height: bubble.height
                UserBubbleText {
                    id: bubbleText
                    text: root.text
                    transcript: root.transcript
                    accent: Theme.accent
                    scale: Theme.scale
                    proposedWidth: root.width
                }
                Rectangle {
                    id: bubble
                    objectName: "userBubble"
                    anchors.right: parent.right
                    width: Math.ceil(bubbleText.textWidth) + 28
                    height: paragraph.height + 22
                    radius: 18
                    color: Qt.alpha(Theme.accentColor, 0.14)
                    ParagraphView {
                        id: paragraph
                        x: 14
                        y: 11
                        width: Math.ceil(bubbleText.textWidth)
                        height: implicitHeight
                        contents: bubbleText.contents
                        dark: Theme.dark
                    }
                }
            }
        }

        Loader {
            width: parent.width
            active: root.trailing.length > 0
            visible: active
            sourceComponent: AttachmentGallery {
                files: root.trailing
                messageAttachments: root.attachments
                delivery: root.delivery
                leading: !root.fromUser
            }
        }
    }

    // The typing dots while an empty reply streams, the accessory after.
    Row {
        anchors.right: root.fromUser ? parent.right : undefined
        spacing: 8
        visible: root.typing || root.showsAccessory
        Loader {
            active: root.typing
            visible: active
            sourceComponent: ChatTypingIndicator {
                session: root.session
            }
        }
        Loader {
            active: root.showsAccessory
            visible: active
            sourceComponent: root.accessory
        }
    }

    Loader {
        active: root.footer !== null
        visible: active
        sourceComponent: root.footer
    }
}
