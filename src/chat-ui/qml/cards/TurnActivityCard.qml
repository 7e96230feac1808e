import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// The activity of a reply's turn in its bubble: one line with who works or
// worked and for how long, the tool count and a chevron; open, the turn's
// tools and reasoning, then the failure with a button that copies it.
Column {
    id: root

    // The bubble's card model, which follows its message's exchange and
    // keeps whether the card is open while the card is not made.
    required property ActivityCardModel model
    readonly property color red: Theme.dark ? "#ff453a" : "#ff3b30"

    function toggle() {
        if (!root.model.hasActivity)
            return;
        ChatTimeline.timelineUserChange();
        root.model.toggle();
    }

    objectName: "turnActivity"
    visible: root.model.shown
    height: visible ? implicitHeight : 0
    spacing: 0

    AbstractButton {
        id: header
        objectName: "activityHeader"
        width: root.width
        implicitHeight: headerRow.implicitHeight + 10
        enabled: root.model.hasActivity
        hoverEnabled: root.model.hasActivity
        focusPolicy: Qt.NoFocus
        Accessible.name: root.model.summary
        Accessible.description: root.model.hasActivity ? (root.model.expanded ? "Hides activity" : "Shows all activity") : ""
        onClicked: root.toggle()

        contentItem: Item {
            implicitHeight: headerRow.implicitHeight
            Row {
                id: headerRow
                y: 5
                width: parent.width
                spacing: 6
                ClickableText {
                    objectName: "activitySummary"
                    width: Math.min(implicitWidth, headerRow.width - counts.width - 12)
                    text: root.model.summary
                    tone: root.model.tone === "primary" ? "primary" : "secondary"
                    hovering: header.hovered
                    color: root.model.tone === "failed" ? root.red
                         : tone === "primary" || hovering ? Theme.textColor : Theme.secondaryTextColor
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font: Theme.fontAt(Theme.scale, "caption", Font.Medium)
                }
            }
            Row {
                id: counts
                anchors.right: parent.right
                y: 5
                spacing: 6
                Text {
                    objectName: "toolCount"
                    visible: root.model.toolCount > 0
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.model.toolCount
                    textFormat: Text.PlainText
                    font: Theme.fontAt(Theme.scale, "caption2")
                    color: Theme.secondaryTextColor
                    opacity: 0.7
                }
                Icon {
                    objectName: "chevron"
                    visible: root.model.hasActivity
                    anchors.verticalCenter: parent.verticalCenter
                    name: root.model.expanded ? "chevron.up" : "chevron.down"
                    size: 10 * Theme.scale
                    color: Theme.secondaryTextColor
                    opacity: 0.7
                }
            }
        }
    }

    Loader {
        id: section
        objectName: "activitySection"
        active: root.model.expanded
        visible: active
        width: root.width
        sourceComponent: Column {
            id: entries
            objectName: "activityEntries"
            spacing: 0
            opacity: 0
            transform: Translate { id: entriesShift; y: Theme.reduceMotion ? 0 : 4 }
            Component.onCompleted: appear.start()
            ParallelAnimation {
                id: appear
                NumberAnimation { target: entries; property: "opacity"; to: 1; duration: 220 }
                NumberAnimation { target: entriesShift; property: "y"; to: 0; duration: 220; easing.type: Easing.OutQuad }
            }

            Repeater {
                model: root.model.items
                delegate: Loader {
                    id: entry
                    required property string itemId
                    required property string kind
                    required property string title
                    required property string symbol
                    required property string status
                    required property bool isActive
                    required property string previewLine
                    required property string previewBlock
                    required property bool showsPreviewBlock
                    required property var details
                    required property bool showsDetails
                    required property string subagentSummary
                    required property var subagents
                    required property string reasoningLine
                    required property string reasoning
                    width: entries.width
                    sourceComponent: entry.kind === "tool" ? toolEntry : reasoningEntry
                    Component {
                        id: toolEntry
                        ToolCard {
                            width: entry.width
                            itemId: entry.itemId
                            title: entry.title
                            symbol: entry.symbol
                            status: entry.status
                            isActive: entry.isActive
                            previewLine: entry.previewLine
                            previewBlock: entry.previewBlock
                            showsPreviewBlock: entry.showsPreviewBlock
                            details: entry.details
                            showsDetails: entry.showsDetails
                            subagentSummary: entry.subagentSummary
                            subagents: entry.subagents
                        }
                    }
                    Component {
                        id: reasoningEntry
                        ReasoningCard {
                            id: reasoningCard
                            width: entry.width
                            itemId: entry.itemId
                            reasoningLine: entry.reasoningLine
                            // Set only while open: closed, a row streaming a
                            // long text reads none of it on each update.
                            reasoning: reasoningCard.expanded
                                       ? root.model.reasoningContents(entry.reasoning, root.model.scale) : undefined
                        }
                    }
                }
            }

            Item {
                objectName: "errorBlock"
                visible: root.model.hasFailure
                width: entries.width
                implicitHeight: visible ? errorColumn.implicitHeight + 18 + 10 : 0
                Rectangle {
                    y: 5
                    width: parent.width
                    height: errorColumn.implicitHeight + 18
                    radius: 8
                    color: Qt.rgba(Theme.secondaryTextColor.r, Theme.secondaryTextColor.g, Theme.secondaryTextColor.b, 0.12)
                    Column {
                        id: errorColumn
                        x: 9
                        y: 9
                        width: parent.width - 18
                        spacing: 8
                        TextEdit {
                            objectName: "failureText"
                            width: parent.width
                            text: root.model.failureText
                            textFormat: TextEdit.PlainText
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            font: Theme.fontAt(Theme.scale, "caption", -1, "monospaced")
                            color: Theme.secondaryTextColor
                        }
                        Button {
                            objectName: "copyError"
                            flat: true
                            text: root.model.errorCopied ? "Copied" : "Copy error"
                            icon.source: "image://icon/" + (root.model.errorCopied ? "checkmark" : "doc.on.doc")
                            font: Theme.fontAt(Theme.scale, "caption")
                            Accessible.name: root.model.errorCopied ? "Error copied" : "Copy error details"
                            onClicked: root.model.copyError()
                        }
                    }
                }
            }
        }
    }
}
