import QtQuick
import Nemba.Ui

// The place of a picture that is still loading: a rounded, faint block the
// column's width and 200 high, with a highlight band sweeping across it. The
// band runs only while the placeholder is shown.
Rectangle {
    id: root

    // Where the band's centre is, from its start before the left edge to its end past the right.
    property real phase: -kBand
    readonly property real kBand: 0.3
    readonly property color base: Qt.rgba(Theme.textColor.r, Theme.textColor.g, Theme.textColor.b, 0.05)
    readonly property color highlight: Qt.rgba(Theme.textColor.r, Theme.textColor.g, Theme.textColor.b, 0.12)
    readonly property alias running: sweep.running

    implicitHeight: 200
    radius: 8
    Accessible.ignored: true
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: root.base }
        GradientStop { position: Math.max(0, Math.min(1, root.phase - root.kBand / 2)); color: root.base }
        GradientStop { position: Math.max(0, Math.min(1, root.phase)); color: root.highlight }
        GradientStop { position: Math.max(0, Math.min(1, root.phase + root.kBand / 2)); color: root.base }
        GradientStop { position: 1; color: root.base }
    }

    NumberAnimation on phase {
        id: sweep
        objectName: "placeholderSweep"
        from: -root.kBand
        to: 1 + root.kBand
        duration: 1500
        loops: Animation.Infinite
        running: root.visible
    }
}
