pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Nemba.Ui

// A form row: a label at the leading edge, its control or value at the trailing edge.
RowLayout {
    id: root

    property string label
    default property alias trailing: slot.data

    spacing: 12 * Theme.scale
    Layout.fillWidth: true

    Text {
        text: root.label
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.textColor
        elide: Text.ElideRight
        Layout.fillWidth: true
    }

    RowLayout {
        id: slot
        spacing: 6 * Theme.scale
    }
}
