pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.App

// The single settings window: a list of panes and the chosen pane.
ApplicationWindow {
    id: root
    objectName: "settingsWindow"
    width: 780
    height: 560
    title: "Settings"
    color: Theme.windowColor
    font: Theme.body

    // Controls draw from the palette; it follows the theme like everything else.
    palette.window: Theme.windowColor
    palette.windowText: Theme.textColor
    palette.base: Theme.surfaceColor
    palette.alternateBase: Theme.windowColor
    palette.text: Theme.textColor
    palette.button: Theme.surfaceColor
    palette.buttonText: Theme.textColor
    palette.placeholderText: Theme.secondaryTextColor
    palette.highlight: Theme.accentColor
    palette.highlightedText: "white"
    palette.mid: Theme.separatorColor

    readonly property var panes: [
        { title: "General", icon: "gearshape", id: "settings-general" },
        { title: "Theme & Interface", icon: "paintpalette", id: "settings-theme" }
    ]
    property int currentPane: 0

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            color: Theme.surfaceColor
            Layout.fillHeight: true
            Layout.preferredWidth: 210 * Theme.scale

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 10 * Theme.scale
                spacing: 2

                Repeater {
                    model: root.panes
                    delegate: SelectableRow {
                        id: paneRow
                        required property var modelData
                        required property int index
                        objectName: modelData.id
                        Accessible.name: modelData.title
                        isSelected: root.currentPane === index
                        selectedFill: Qt.rgba(Theme.accentColor.r, Theme.accentColor.g, Theme.accentColor.b, 0.22)
                        Layout.fillWidth: true
                        implicitHeight: 30 * Theme.scale
                        onClicked: root.currentPane = index
                        contentItem: RowLayout {
                            spacing: 8 * Theme.scale
                            Icon {
                                name: paneRow.modelData.icon
                                color: paneRow.isSelected ? Theme.accentColor : Theme.secondaryTextColor
                                size: 16 * Theme.scale
                                Layout.leftMargin: 8 * Theme.scale
                            }
                            Text {
                                text: paneRow.modelData.title
                                textFormat: Text.PlainText
                                font: Theme.body
                                color: Theme.textColor
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }

        Rectangle {
            color: Theme.separatorColor
            Layout.fillHeight: true
            Layout.preferredWidth: 1
        }

        StackLayout {
            currentIndex: root.currentPane
            Layout.fillWidth: true
            Layout.fillHeight: true

            GeneralSettingsView {}
            ThemeAndInterfaceSettingsView {}
        }
    }
}
