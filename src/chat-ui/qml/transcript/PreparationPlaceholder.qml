import QtQuick
import QtQuick.Controls
import Nemba.Ui

// Stands in for a transcript until its newest replies are rendered.
Rectangle {
    objectName: "preparationPlaceholder"
    color: Theme.windowColor

    BusyIndicator {
        anchors.centerIn: parent
        width: 20
        height: 20
        running: parent.visible
        Accessible.name: "Loading conversation"
    }
}
