import QtQuick
import QtQuick.Shapes
import Nemba.Ui

// A small circular progress badge on a round chip: a ring filled to
// `fraction` when there is one above zero, a spinner otherwise.
Item {
    id: root

    // Undefined: no known progress.
    property var fraction: undefined
    property string label

    readonly property bool determinate: fraction !== undefined && fraction !== null && fraction > 0
    readonly property real ring: 16

    objectName: "imageActivityIndicator"
    implicitWidth: ring + 18
    implicitHeight: ring + 18
    Accessible.role: Accessible.ProgressBar
    Accessible.name: label

    // The shadow: black at 0.18, one point down.
    Rectangle {
        x: 0
        y: 1
        width: parent.width
        height: parent.height
        radius: width / 2
        color: Qt.rgba(0, 0, 0, 0.18)
        scale: 1.06
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.surfaceColor
        border.width: 0.5
        border.color: Qt.alpha(Theme.textColor, 0.12)
    }

    Shape {
        id: shape
        anchors.centerIn: parent
        width: root.ring
        height: root.ring
        // The track under a determinate ring.
        ShapePath {
            strokeColor: root.determinate ? Qt.alpha(Theme.accentColor, 0.2) : "transparent"
            strokeWidth: 2
            fillColor: "transparent"
            PathAngleArc { centerX: shape.width / 2; centerY: shape.height / 2; radiusX: shape.width / 2 - 1; radiusY: shape.height / 2 - 1; startAngle: 0; sweepAngle: 360 }
        }
        ShapePath {
            strokeColor: Theme.accentColor
            strokeWidth: 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                id: arc
                centerX: shape.width / 2
                centerY: shape.height / 2
                radiusX: shape.width / 2 - 1
                radiusY: shape.height / 2 - 1
                startAngle: -90
                sweepAngle: root.determinate ? 360 * Math.min(1, root.fraction) : 270
                Behavior on sweepAngle {
                    enabled: root.determinate
                    NumberAnimation { duration: 200; easing.type: Easing.Linear }
                }
            }
        }
        RotationAnimator on rotation {
            running: !root.determinate && root.visible
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
        }
    }
}
