import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.Markdown
import Nemba.ChatUi

// One tool call of a turn: its symbol in the status colour, its title and,
// closed, a one-line preview; open, its helpers, its preview and its details.
// Opening and closing tell the transcript first.
Column {
    id: root

    required property string itemId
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
    property bool expanded: false
    readonly property color red: Theme.dark ? "#ff453a" : "#ff3b30"
    readonly property real captionLine: 13 * Theme.scale

    function toggle() {
        ChatTimeline.timelineUserChange();
        root.expanded = !root.expanded;
    }

    objectName: "tool-" + root.itemId
    spacing: 6
    topPadding: 5
    bottomPadding: 5

    AbstractButton {
        id: header
        objectName: "toolHeader"
        width: root.width
        implicitHeight: headerRow.implicitHeight
        hoverEnabled: true
        Accessible.name: root.title
        onClicked: root.toggle()

        contentItem: Row {
            id: headerRow
            spacing: 6
            Item {
                width: 12
                height: titleText.implicitHeight
                Icon {
                    anchors.centerIn: parent
                    name: root.symbol
                    size: 10 * Theme.scale
                    color: root.status === "failed" ? root.red
                         : root.status === "complete" ? Theme.secondaryTextColor : Theme.accentColor
                }
            }
            ClickableText {
                id: titleText
                text: root.title
                tone: "primary"
                hovering: header.hovered
                font: Theme.fontAt(Theme.scale, "caption", Font.Medium)
            }
            ClickableText {
                objectName: "previewLine"
                visible: !root.expanded && root.previewLine !== ""
                width: Math.max(0, header.width - x - trailing.width - 6)
                text: root.previewLine
                tone: "secondary"
                hovering: header.hovered
                maximumLineCount: 1
                elide: Text.ElideRight
                font: Theme.fontAt(Theme.scale, "caption")
            }
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            ClickableText {
                visible: root.subagentSummary !== ""
                text: root.subagentSummary
                tone: "secondary"
                hovering: header.hovered
                maximumLineCount: 1
                font: Theme.fontAt(Theme.scale, "caption")
            }
            BusyIndicator {
                objectName: "activity"
                visible: root.isActive
                running: root.isActive
                width: 12 * Theme.scale
                height: 12 * Theme.scale
            }
            Icon {
                objectName: "chevron"
                name: root.expanded ? "chevron.up" : "chevron.down"
                size: 10 * Theme.scale
                color: Theme.secondaryTextColor
                opacity: 0.7
            }
        }
    }

    Repeater {
        model: root.expanded ? root.subagents : []
        delegate: Row {
            required property var modelData
            leftPadding: 18
            spacing: 6
            Item {
                width: 12
                height: nameText.implicitHeight
                Icon {
                    anchors.centerIn: parent
                    name: "circle.fill"
                    size: 6
                    color: modelData.status === "running" ? Theme.accentColor
                         : modelData.status === "failed" ? root.red : Theme.secondaryTextColor
                }
            }
            Text {
                id: nameText
                text: modelData.name
                textFormat: Text.PlainText
                maximumLineCount: 1
                font: Theme.fontAt(Theme.scale, "caption", Font.Medium)
                color: Theme.textColor
            }
            Text {
                visible: modelData.detail !== ""
                text: modelData.detail
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: Theme.fontAt(Theme.scale, "caption")
                color: Theme.secondaryTextColor
            }
        }
    }

    Text {
        objectName: "previewBlock"
        visible: root.expanded && root.showsPreviewBlock
        x: 18
        width: root.width - 18
        text: root.previewBlock
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 12
        elide: Text.ElideRight
        font: Theme.fontAt(Theme.scale, "caption")
        color: Theme.secondaryTextColor
    }

    Loader {
        objectName: "detailsBlock"
        active: root.expanded && root.showsDetails
        visible: active
        x: 18
        width: root.width - 18
        sourceComponent: Rectangle {
            radius: 8
            color: Qt.rgba(Theme.secondaryTextColor.r, Theme.secondaryTextColor.g, Theme.secondaryTextColor.b, 0.12)
            implicitHeight: Math.min(detailsText.implicitHeight, 12 * root.captionLine) + 18
            clip: true
            ParagraphView {
                id: detailsText
                objectName: "details"
                x: 9
                y: 9
                width: parent.width - 18
                height: Math.min(implicitHeight, 12 * root.captionLine)
                contents: root.details
                dark: Theme.dark
                selectionColor: Theme.selectedTextFill
                Accessible.role: Accessible.StaticText
                Accessible.name: detailsText.accessibleLabel
            }
        }
    }
}
