import QtQuick
import QtQuick.Layouts
import Nemba.Ui

// One fact of a routine: its label at the leading edge, its value at the
// trailing edge. A short value takes the width of its text; a long one (a
// failure's text) wraps within the row, leaving the label its room, instead of
// widening the row. Placed by hand: in a row layout a wrapped value kept the
// width and height it had before the row had a width of its own, a column a
// letter or two wide running over the rows below.
Item {
    id: root

    property string label
    property string value
    // The value's object name.
    property string valueName

    readonly property real spacing: 12 * Theme.scale
    readonly property real unwrappedWidth: Math.ceil(unwrapped.advanceWidth) + 1

    Layout.fillWidth: true
    implicitWidth: labelText.implicitWidth + root.spacing + Math.min(root.unwrappedWidth, 240 * Theme.scale)
    implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight)

    Text {
        id: labelText
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.textColor
    }

    Text {
        id: valueText
        objectName: root.valueName
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, Math.min(root.unwrappedWidth, root.width * 0.7,
                                    root.width - labelText.implicitWidth - root.spacing))
        text: root.value
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.secondaryTextColor
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignRight
    }

    TextMetrics {
        id: unwrapped
        font: valueText.font
        text: root.value
    }
}
