import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.Telemetry

// "Diagnostics": what support needs to find this installation's reports, the
// version, and the way into the feedback window.
FormSection {
    id: root
    objectName: "diagnosticsSection"

    property string installID: Telemetry.installID

    header: qsTr("Diagnostics")

    OnDeviceModelStatusRow {
        Layout.fillWidth: true
    }

    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true

        RowLayout {
            spacing: 4
            Layout.fillWidth: true

            Text {
                text: qsTr("Install ID")
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.textColor
            }
            Item {
                Layout.fillWidth: true
            }
            TextEdit {
                objectName: "install-id"
                text: root.installID
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                font: Theme.fontAt(Theme.scale, "caption", -1, "monospaced")
                color: Theme.secondaryTextColor
                selectionColor: Theme.accentColor
            }
            ToolButton {
                objectName: "copy-install-id"
                flat: true
                display: AbstractButton.IconOnly
                text: qsTr("Copy")
                icon.source: "image://icon/doc.on.doc"
                icon.color: Theme.accentColor
                Accessible.name: qsTr("Copy Install ID")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Copy Install ID")
                onClicked: Telemetry.copyInstallID()
            }
        }

        Text {
            objectName: "install-id-note"
            Layout.fillWidth: true
            text: qsTr("Quote this ID to support to find your reports. It changes if you reinstall Nemba.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.caption
            color: Theme.secondaryTextColor
        }
    }

    LabeledRow {
        label: qsTr("Version")

        TextEdit {
            objectName: "app-version"
            text: Telemetry.displayVersion
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            font: Theme.fontAt(Theme.scale, "caption", -1, "monospaced")
            color: Theme.secondaryTextColor
            selectionColor: Theme.accentColor
        }
    }

    // Only where feedback reaches a collector: a test host, or a build that names
    // none, offers no way to send it.
    Loader {
        active: Telemetry.canSendFeedback
        visible: active
        sourceComponent: Button {
            objectName: "send-feedback"
            text: qsTr("Send Feedback…")
            Accessible.name: text
            onClicked: Telemetry.openFeedback()
        }
    }

    Text {
        objectName: "feedback-unavailable"
        visible: Telemetry.isEnabled && !Telemetry.canSendFeedback
        Layout.fillWidth: true
        text: qsTr("This build of Nemba sends no reports or feedback: it names no place to send them to.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.caption
        color: Theme.secondaryTextColor
    }
}
