import QtQuick
import QtQuick.Layouts
import Nemba.Ui

// A label drawn in the accent colour: a symbol and a title.
RowLayout {
    id: root

    property string title
    property string systemImage

    spacing: 6 * Theme.scale

    Icon {
        name: root.systemImage
        color: Theme.accentColor
        size: 14 * Theme.scale
    }
    Text {
        text: root.title
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.accentColor
    }
}
