import QtQuick
import Nemba.Ui

// The one drawn robot every bot wears, on a 16 by 16 grid.
Canvas {
    id: root

    property real size: 16
    // Zero or less: no bound.
    property real maxSize: 0
    readonly property real side: root.maxSize > 0 ? Math.min(root.size * Theme.scale, root.maxSize) : root.size * Theme.scale
    property color tint: Theme.secondaryTextColor

    // Implicit, not set: a layout that sizes the icon would otherwise break a
    // set width's binding, and the icon would keep its first zoom's size.
    implicitWidth: side
    implicitHeight: side
    renderStrategy: Canvas.Immediate
    onTintChanged: requestPaint()
    onSideChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        ctx.scale(width / 16, height / 16);
        ctx.strokeStyle = root.tint;
        ctx.fillStyle = root.tint;
        ctx.lineWidth = 1.2;
        ctx.beginPath();
        ctx.moveTo(8, 4);
        ctx.lineTo(8, 1.5);
        ctx.stroke();
        ctx.beginPath();
        ctx.ellipse(7.25, 0.5, 1.5, 1.5);
        ctx.fill();
        ctx.beginPath();
        ctx.roundedRect(2, 4, 12, 11, 3.5, 3.5);
        ctx.stroke();
        ctx.beginPath();
        ctx.ellipse(4.7, 7.4, 1.7, 1.7);
        ctx.fill();
        ctx.beginPath();
        ctx.ellipse(9.6, 7.4, 1.7, 1.7);
        ctx.fill();
        ctx.beginPath();
        ctx.moveTo(5.75, 11.2);
        ctx.quadraticCurveTo(8, 13.2, 10.25, 11.2);
        ctx.stroke();
    }
}
