import QtQuick
import QtQuick.Controls
import Nemba.Ui

// The button Return presses: filled with the accent while it can be pressed,
// a plain panel with dimmed text when it cannot, so the two never look alike.
Button {
    id: control

    highlighted: true
    // By group: a colour set for all groups would also reach the disabled text.
    palette.active.buttonText: control.highlighted ? "white" : Theme.textColor
    palette.inactive.buttonText: control.highlighted ? "white" : Theme.textColor
    palette.disabled.buttonText: Theme.secondaryTextColor

    background: Rectangle {
        objectName: "defaultButtonPanel"
        implicitWidth: 80
        implicitHeight: 24
        radius: 4
        readonly property color fill: control.highlighted ? Theme.accentColor : Theme.surfaceColor
        color: !control.enabled ? Theme.surfaceColor
             : control.down ? Qt.darker(fill, 1.15)
             : control.hovered ? Qt.lighter(fill, 1.06)
             : fill
        border.width: 1
        border.color: control.enabled && control.highlighted ? Qt.darker(Theme.accentColor, 1.2) : Theme.separatorColor
    }
}
