import QtQuick
import QtQuick.Controls
import Nemba.Ui

// The row for a typed answer: a growing field on a faint rounded surface,
// numbered after the choices (bare when the question offers none).
Item {
    id: root

    required property string text
    // 0: a question without choices, no badge and no mark.
    required property int number
    required property bool allowsMultiple
    required property bool locked
    readonly property alias field: field
    readonly property bool marked: root.text.trim() !== ""
    readonly property real slotWidth: 22 * Theme.scale
    readonly property real fieldPadding: 10 * Theme.scale

    signal edited(string text)
    signal returnPressed()

    implicitHeight: Math.max(44 * Theme.scale, field.implicitHeight) + 16

    Row {
        x: 8
        y: 8
        width: root.width - 16
        spacing: 10
        QuestionRowBadge {
            visible: root.number > 0
            number: root.number
            isSelected: root.marked
        }
        TextArea {
            id: field
            objectName: "freeText"
            width: root.number > 0 ? parent.width - 2 * root.slotWidth - 30 : parent.width
            text: root.text
            placeholderText: "Type your answer"
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: root.locked
            font: Theme.fontAt(Theme.scale, "body")
            color: Theme.textColor
            leftPadding: root.fieldPadding + 2
            rightPadding: root.fieldPadding + 2
            topPadding: root.fieldPadding
            bottomPadding: root.fieldPadding
            implicitHeight: Math.max(44 * Theme.scale, contentHeight + topPadding + bottomPadding)
            Accessible.name: "Your answer"
            background: Rectangle {
                radius: 8
                color: Qt.rgba(Theme.textColor.r, Theme.textColor.g, Theme.textColor.b, 0.04)
                border.width: 1
                border.color: Theme.separatorColor
            }
            onTextChanged: if (text !== root.text) root.edited(text)
            // Return is the card's primary button, here too.
            Keys.onReturnPressed: root.returnPressed()
            Keys.onEnterPressed: root.returnPressed()
        }
        Item {
            visible: root.number > 0
            width: 10
            height: 1
        }
        QuestionRowMark {
            visible: root.number > 0
            allowsMultiple: root.allowsMultiple
            isMarked: root.marked
        }
    }
}
