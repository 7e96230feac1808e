import QtQuick
import QtQuick.Controls
import Nemba.Ui

// A row the user clicks to choose something: a rounded background showing the
// press, else the selection, else the hover; shrinks slightly while pressed.
AbstractButton {
    id: root

    property real cornerRadius: 6 * Theme.scale
    property bool isSelected: false
    property color selectedFill: Theme.accentColor
    property color hoverFill: Qt.rgba(Theme.secondaryTextColor.r, Theme.secondaryTextColor.g, Theme.secondaryTextColor.b, 0.12)
    property bool respondsToHover: true
    property bool scalesOnPress: true
    // Off for a row whose control publishes no hover.
    property bool tracksHover: true
    readonly property alias showingPress: latch.showingPress
    readonly property color fill: latch.showingPress ? Theme.pressedFill
        : root.isSelected ? root.selectedFill
        : (root.tracksHover && root.hovered && root.respondsToHover) ? root.hoverFill
        : "transparent"

    hoverEnabled: root.tracksHover
    Component.onDestruction: latch.cancel()

    LatchedPress {
        id: latch
        pressed: root.pressed
        // The press shows at once; its end springs back.
        onShowingPressChanged: {
            scaleMotion.enabled = !showingPress && !Theme.reduceMotion;
            fillMotion.enabled = !showingPress && !Theme.reduceMotion;
            root.scale = showingPress && root.scalesOnPress ? 0.98 : 1;
        }
    }

    background: Rectangle {
        objectName: "rowBackground"
        radius: root.cornerRadius
        color: root.fill

        Behavior on color {
            id: fillMotion
            enabled: !Theme.reduceMotion
            ColorAnimation { duration: 120; easing.type: Easing.OutQuad }
        }
    }

    Behavior on scale {
        id: scaleMotion
        enabled: !Theme.reduceMotion
        // SpringAnimation steps in 16 ms frames, so it takes per-frame terms.
        SpringAnimation {
            spring: Theme.springStiffness(0.25) * 0.016
            damping: Theme.springDamping(0.25, 0.85) * 0.016
            mass: 1
        }
    }
}
