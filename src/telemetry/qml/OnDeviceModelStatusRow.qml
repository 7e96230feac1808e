import QtQuick
import QtQuick.Layouts
import Nemba.Ui
import Nemba.Telemetry

// The on-device model's row in the diagnostics settings: its state and what it
// is for. The system offers no settings page for it here, so no button shows.
ColumnLayout {
    id: root
    objectName: "onDeviceModelStatusRow"

    // The app's model; a view loaded on its own has none and shows no state.
    property OnDeviceModelStatus status: Telemetry.onDeviceModel

    spacing: 2
    Component.onCompleted: {
        if (root.status)
            root.status.shown = true
    }
    Component.onDestruction: {
        if (root.status)
            root.status.shown = false
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            text: qsTr("On-device model")
            font: Theme.body
            color: Theme.textColor
        }
        Item {
            Layout.fillWidth: true
        }
        Text {
            objectName: "onDeviceModelStatus"
            text: root.status ? root.status.statusText : ""
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryTextColor
        }
    }
    Text {
        Layout.fillWidth: true
        text: qsTr("Chooses between connected bots when available; otherwise Nemba uses the first.")
        font: Theme.caption
        color: Theme.secondaryTextColor
        wrapMode: Text.Wrap
    }
    // Where the model looked and what it found missing; the address comes from outside.
    Text {
        objectName: "onDeviceModelDetail"
        Layout.fillWidth: true
        visible: text.length > 0
        text: root.status ? root.status.detail : ""
        textFormat: Text.PlainText
        font: Theme.caption
        color: Theme.secondaryTextColor
        wrapMode: Text.Wrap
    }
}
