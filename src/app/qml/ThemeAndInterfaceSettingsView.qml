import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.App

// "Theme & Interface": colour scheme, accent and how chat images are laid out.
SettingsPane {
    title: "Theme & Interface"

    FormSection {
        header: qsTr("Theme")
        footer: qsTr("Used for selections, links, key actions, and active work.")

        LabeledRow {
            label: qsTr("Appearance")
            AppColorSchemePicker { Layout.preferredWidth: 180 * Theme.scale }
        }
        LabeledRow {
            label: qsTr("Accent color")
            AppAccentPicker { Layout.preferredWidth: 180 * Theme.scale }
        }
    }

    FormSection {
        header: qsTr("Interface")
        footer: AppShell.imageDisplay === "collage" ? "Images in chat are displayed in a grid."
                                                     : "Images in chat are displayed in an interactive stack."

        LabeledRow {
            label: qsTr("Image display")
            ComboBox {
                objectName: "image-display"
                Accessible.name: qsTr("Image display")
                Layout.preferredWidth: 180 * Theme.scale
                font: Theme.body
                model: [{ value: "stack", name: "Stack" }, { value: "collage", name: "Collage" }]
                textRole: "name"
                valueRole: "value"
                currentIndex: AppShell.imageDisplay === "collage" ? 1 : 0
                onActivated: index => AppShell.imageDisplay = valueAt(index)
            }
        }
    }
}
