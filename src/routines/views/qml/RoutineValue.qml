import QtQuick
import Nemba.Ui

// The value side of a fact row.
Text {
    textFormat: Text.PlainText
    font: Theme.body
    color: Theme.secondaryTextColor
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignRight
}
