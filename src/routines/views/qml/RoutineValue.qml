import QtQuick
import QtQuick.Layouts
import Nemba.Ui

// The value side of a fact row. A long value (a failure's text) wraps within
// the row, leaving the label its room, instead of widening the row.
Text {
    id: root
    // The fact row this value sits in (its slot's parent).
    readonly property Item row: root.parent ? root.parent.parent : null

    textFormat: Text.PlainText
    font: Theme.body
    color: Theme.secondaryTextColor
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignRight
    Layout.maximumWidth: root.row ? root.row.width * 0.7 : Number.POSITIVE_INFINITY
}
