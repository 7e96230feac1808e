pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls

// Scrolls a display formula wider than its block sideways, over the whole block.
Flickable {
    id: flickable

    // The formula, set as the scroller is made; it is moved inside.
    required property Item formula

    objectName: "latexScroller"
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    contentWidth: flickable.formula.implicitWidth
    contentHeight: flickable.formula.implicitHeight
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.horizontal: sideBar.bar

    Component.onCompleted: flickable.formula.parent = flickable.contentItem

    SideScrollBar {
        id: sideBar
        flickable: flickable
    }
}
