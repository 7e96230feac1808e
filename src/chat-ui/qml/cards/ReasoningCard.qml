import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.Markdown
import Nemba.ChatUi

// A piece of the bot's thinking or interim text: "Thinking" with the text's
// first line; open, the whole text. Opening and closing tell the transcript first.
AbstractButton {
    id: root

    required property string itemId
    required property string reasoningLine
    required property var reasoning
    property bool expanded: false

    function toggle() {
        ChatTimeline.timelineUserChange();
        root.expanded = !root.expanded;
    }

    objectName: "reasoning-" + root.itemId
    hoverEnabled: true
    implicitHeight: body.implicitHeight
    Accessible.name: "Thinking"
    onClicked: root.toggle()

    contentItem: Column {
        id: body
        spacing: 6
        topPadding: 5
        bottomPadding: 5

        Row {
            width: root.width
            spacing: 6
            Item {
                width: 12
                height: thinking.implicitHeight
                Icon {
                    anchors.centerIn: parent
                    name: "brain.head.profile"
                    size: 10 * Theme.scale
                    color: Theme.secondaryTextColor
                }
            }
            ClickableText {
                id: thinking
                text: "Thinking"
                tone: "primary"
                hovering: root.hovered
                font: Theme.fontAt(Theme.scale, "caption", Font.Medium)
            }
            ClickableText {
                objectName: "reasoningLine"
                visible: !root.expanded
                width: Math.max(0, root.width - x - 24)
                text: root.reasoningLine
                tone: "secondary"
                hovering: root.hovered
                maximumLineCount: 1
                elide: Text.ElideRight
                font: Theme.fontAt(Theme.scale, "caption")
            }
        }
        Loader {
            active: root.expanded
            visible: active
            x: 18
            width: root.width - 18
            sourceComponent: ParagraphView {
                objectName: "reasoningText"
                height: implicitHeight
                contents: root.reasoning
                dark: Theme.dark
                selectionColor: Theme.selectedTextFill
                Accessible.role: Accessible.StaticText
                Accessible.name: accessibleLabel
            }
        }
    }
    Icon {
        objectName: "chevron"
        anchors.right: parent.right
        y: 5 + (thinking.implicitHeight - height) / 2
        name: root.expanded ? "chevron.up" : "chevron.down"
        size: 10 * Theme.scale
        color: Theme.secondaryTextColor
        opacity: 0.7
    }
}
