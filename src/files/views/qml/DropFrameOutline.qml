import QtQuick
import QtQuick.Shapes
import Nemba.Ui

// The dash pattern counts stroke widths: 10 on, 8 off at width 2.
Shape {
    id: outline
    objectName: "dropFrame"

    property real cornerRadius: 0

    antialiasing: true
    ShapePath {
        id: dash
        // Inside the frame's edge: the path runs 1 in from it.
        readonly property real r: Math.max(0, outline.cornerRadius - 1)
        readonly property real right: outline.width - 1
        readonly property real bottom: outline.height - 1
        strokeColor: Theme.accentColor
        strokeWidth: 2
        strokeStyle: ShapePath.DashLine
        dashPattern: [5, 4]
        dashOffset: 0
        fillColor: "transparent"
        capStyle: ShapePath.FlatCap
        joinStyle: ShapePath.MiterJoin
        miterLimit: 10
        startX: 1 + dash.r
        startY: 1
        PathLine { x: dash.right - dash.r; y: 1 }
        PathArc { x: dash.right; y: 1 + dash.r; radiusX: dash.r; radiusY: dash.r }
        PathLine { x: dash.right; y: dash.bottom - dash.r }
        PathArc { x: dash.right - dash.r; y: dash.bottom; radiusX: dash.r; radiusY: dash.r }
        PathLine { x: 1 + dash.r; y: dash.bottom }
        PathArc { x: 1; y: dash.bottom - dash.r; radiusX: dash.r; radiusY: dash.r }
        PathLine { x: 1; y: 1 + dash.r }
        PathArc { x: 1 + dash.r; y: 1; radiusX: dash.r; radiusY: dash.r }
    }
}
