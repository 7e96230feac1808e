import QtQuick
import QtQuick.Controls
import Nemba.Ui

// A small symbol button over a sidebar row. Hidden, it keeps its space but
// takes no clicks and is not announced.
AbstractButton {
    id: root

    property real side: 30 * Theme.scale
    property string symbol
    property string label
    property bool isShown: true
    property real lift: 0

    implicitWidth: root.side
    implicitHeight: root.side
    opacity: root.isShown ? 1 : 0
    enabled: root.isShown
    hoverEnabled: true
    Accessible.name: root.label
    Accessible.ignored: !root.isShown

    // Bot names are outside text: shown plain. Made at the first hover, by
    // address: every sidebar row has such a button.
    Loader {
        id: tip
    }
    onHoveredChanged: {
        if (root.hovered && !tip.item) {
            tip.setSource(Qt.resolvedUrl("PlainToolTip.qml"), {
                parent: root,
                delay: 600,
                text: Qt.binding(() => root.label),
                visible: Qt.binding(() => root.isShown && root.hovered)
            });
        }
    }

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -root.lift
            name: root.symbol
            size: 15 * Theme.scale
            color: root.hovered ? Theme.textColor : Theme.secondaryTextColor
        }
    }
    background: null
}
