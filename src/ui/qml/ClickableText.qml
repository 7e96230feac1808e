import QtQuick
import Nemba.Ui

// Text that looks clickable and brightens while its control is hovered.
Text {
    id: root

    // "primary" or "secondary".
    property string tone: "primary"
    // The hover of the control around it; set by that control.
    property bool hovering: false

    textFormat: Text.PlainText
    font: Theme.body
    color: root.tone === "primary" ? Theme.textColor : (root.hovering ? Theme.textColor : Theme.secondaryTextColor)
    opacity: root.tone === "primary" ? (root.hovering ? 1 : 0.72) : (root.hovering ? 0.8 : 1)

    Behavior on opacity {
        enabled: !Theme.reduceMotion
        NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
    }
}
