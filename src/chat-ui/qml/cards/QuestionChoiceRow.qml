import QtQuick
import QtQuick.Controls
import Nemba.Ui

// One offered answer: the number, the label with its description under it,
// and the mark; a click selects it through the card. Holding the keyboard from
// Tab, it shows the accent outline the app's buttons show then.
SelectableRow {
    id: root

    required property string choiceId
    required property string label
    required property string description
    required property int number
    required property bool selected
    required property bool allowsMultiple
    readonly property real slotWidth: 22 * Theme.scale

    // Return is the card's primary button, not a press of the focused row.
    signal returnPressed()

    objectName: "choice-" + root.choiceId
    isSelected: root.selected
    cornerRadius: 8
    selectedFill: Qt.rgba(Theme.accentColor.r, Theme.accentColor.g, Theme.accentColor.b, 0.09)
    hoverFill: Qt.rgba(Theme.textColor.r, Theme.textColor.g, Theme.textColor.b, 0.04)
    scalesOnPress: false
    implicitHeight: Math.max(44 * Theme.scale, content.implicitHeight + 16)
    Accessible.role: Accessible.Button
    Accessible.name: root.label
    Accessible.checkable: true
    Accessible.checked: root.selected
    Keys.onReturnPressed: root.returnPressed()
    Keys.onEnterPressed: root.returnPressed()

    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        visible: root.visualFocus && !KeyboardFocusRings.focusEffectDisabled
        radius: root.cornerRadius
        color: "transparent"
        border.width: 2
        border.color: Theme.accentColor
    }

    contentItem: Item {
        Row {
            id: content
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 10
            QuestionRowBadge {
                number: root.number
                isSelected: root.selected
            }
            Column {
                width: content.width - 2 * root.slotWidth - 30
                spacing: 2
                Text {
                    width: parent.width
                    text: root.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.fontAt(Theme.scale, "body")
                    color: Theme.textColor
                }
                Text {
                    objectName: "description"
                    visible: root.description !== ""
                    width: parent.width
                    text: root.description
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.fontAt(Theme.scale, "footnote")
                    color: Theme.secondaryTextColor
                }
            }
            Item {
                width: 10
                height: 1
            }
            QuestionRowMark {
                allowsMultiple: root.allowsMultiple
                isMarked: root.selected
                hovering: root.hovered
            }
        }
    }
}
