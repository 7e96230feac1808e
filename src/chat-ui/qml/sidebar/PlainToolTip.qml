import QtQuick
import QtQuick.Controls
import Nemba.Ui

// A tooltip of outside text (a bot's name, a server's error), shown plain. A
// file of its own: sidebar rows make theirs by address at the first hover, so
// the window's first frame loads no tooltip.
ToolTip {
    id: root

    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        font: Theme.footnote
        color: Theme.textColor
    }
}
