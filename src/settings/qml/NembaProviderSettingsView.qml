pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Nemba.Ui

// The Providers pane: one row per model provider, shared by every built-in bot.
FormSection {
    id: root

    // A NembaProviderSettingsModel.
    required property var settings

    objectName: "providerSettings"
    footer: root.settings.footer

    Repeater {
        model: root.settings.rows
        delegate: NembaProviderRow {
            required property var modelData
            row: modelData
            keepsControlsInline: false
        }
    }
}
