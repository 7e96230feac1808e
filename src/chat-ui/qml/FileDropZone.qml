import QtQuick
import Nemba.Ui

// Takes files dragged onto the chat and hands their URLs on; text drags are
// left to the message field. Shows a tinted outline while files hover.
DropArea {
    id: root

    signal filesDropped(var urls)

    onEntered: drag => {
        if (!drag.hasUrls)
            drag.accepted = false;
    }
    onDropped: drop => {
        if (!drop.hasUrls)
            return;
        root.filesDropped(drop.urls);
        drop.acceptProposedAction();
    }

    Rectangle {
        anchors.fill: parent
        visible: root.containsDrag
        radius: 12
        color: Qt.alpha(Theme.accentColor, 0.08)
        border.color: Theme.accentColor
        border.width: 2
    }
}
