import QtQuick
import QtQuick.Controls
import Nemba.Ui

// "Appearance": System, Light or Dark, stored for every window.
ComboBox {
    id: root
    objectName: "settings-appearance"
    Accessible.name: "Appearance"

    model: Theme.colorSchemes
    textRole: "name"
    valueRole: "value"
    font: Theme.body
    // Read again once the options are in: at creation the model is not set yet.
    currentIndex: root.count > 0 ? root.indexOfValue(Theme.colorScheme) : -1
    onActivated: index => Theme.colorScheme = valueAt(index)

    delegate: ItemDelegate {
        required property var modelData
        required property int index
        objectName: "appearance-" + modelData.value
        width: ListView.view ? ListView.view.width : implicitWidth
        text: modelData.name
        font: Theme.body
        highlighted: root.highlightedIndex === index
    }
}
