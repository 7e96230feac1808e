import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.App
import Nemba.Telemetry

// "General": open at login, then diagnostics. Updates come from the package
// manager, so there is no "Updates" group.
SettingsPane {
    title: "General"

    FormSection {
        header: qsTr("Startup")
        footer: qsTr("Automatically open Nemba when you log in to your computer.")

        LabeledRow {
            label: qsTr("Open at Login")
            Switch {
                objectName: "open-at-login"
                Accessible.name: qsTr("Open at Login")
                checked: AppShell.openAtLogin
                onToggled: {
                    AppShell.openAtLogin = checked;
                    // Show what the system holds, whatever the toggle asked for.
                    checked = Qt.binding(() => AppShell.openAtLogin);
                }
            }
        }
    }

    TelemetrySettingsView {}
}
