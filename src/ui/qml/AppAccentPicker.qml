pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// "Accent color": each option is its name after a swatch of its colour.
ComboBox {
    id: root
    objectName: "settings-accent"
    Accessible.name: "Accent color"

    model: Theme.accents
    textRole: "name"
    valueRole: "value"
    font: Theme.body
    // Read again once the options are in: at creation the model is not set yet.
    currentIndex: root.count > 0 ? root.indexOfValue(Theme.accent) : -1
    onActivated: index => Theme.accent = valueAt(index)

    component Swatch: Item {
        property color swatchColor
        // 12 by 8: an 8-point dot at the leading edge, 4 points of space after it.
        implicitWidth: 12 * Theme.scale
        implicitHeight: 8 * Theme.scale
        Rectangle {
            width: 8 * Theme.scale
            height: width
            radius: width / 2
            color: parent.swatchColor
        }
    }

    contentItem: RowLayout {
        spacing: 4
        Swatch {
            objectName: "accentSwatch"
            swatchColor: Theme.accentColor
            Layout.leftMargin: 10
        }
        Text {
            text: root.displayText
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.textColor
            verticalAlignment: Text.AlignVCenter
            Layout.fillWidth: true
        }
    }

    delegate: ItemDelegate {
        id: option
        required property var modelData
        required property int index
        objectName: "accent-" + modelData.value
        width: ListView.view ? ListView.view.width : implicitWidth
        highlighted: root.highlightedIndex === index
        contentItem: RowLayout {
            spacing: 4
            Swatch { swatchColor: option.modelData.color }
            Text {
                text: option.modelData.name
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.textColor
                Layout.fillWidth: true
            }
        }
    }
}
