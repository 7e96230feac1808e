pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.Settings

// The Devices pane: the gateway's problems, the devices that wait for
// approval and the paired ones, and "Add Device" with its sheet.
ColumnLayout {
    id: root

    // A GatewayDevicesSettingsContent, or null without a gateway.
    property var content: null
    // What scrolls the pane, to bring the section into view.
    property Flickable flickable: null

    spacing: 20 * Theme.scale
    Layout.fillWidth: true

    Connections {
        target: root.content
        function onScrollToDevices() {
            if (!root.flickable)
                return;
            const top = section.mapToItem(root.flickable.contentItem, 0, 0).y;
            scroll.to = Math.max(0, Math.min(top, root.flickable.contentHeight - root.flickable.height));
            scroll.restart();
        }
    }

    NumberAnimation {
        id: scroll
        target: root.flickable
        property: "contentY"
        duration: Theme.reduceMotion ? 0 : 250
        easing.type: Easing.InOutQuad
    }

    FormSection {
        id: section
        objectName: "devicesSection"
        header: "Devices"
        footer: "Paired devices can reach this computer's bots. Remove any you no longer use."

        GatewayStatusRows {
            rows: root.content ? root.content.statusRows : []
        }

        RowLayout {
            objectName: "gatewayStarting"
            visible: root.content !== null && root.content.isStarting
            spacing: 8 * Theme.scale
            SmallSpinner {}
            Text {
                text: "Starting\u2026"
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.secondaryTextColor
            }
        }

        Repeater {
            model: root.content ? root.content.rows : null
            delegate: DeviceRow {
                id: row
                required property string kind
                required property string nodeID
                required property string removeLabel
                required title
                required subtitle
                required symbol
                objectName: "deviceRow-" + row.nodeID

                Button {
                    objectName: "denyDevice"
                    visible: row.kind === "pending"
                    text: "Deny"
                    Accessible.name: "Deny device"
                    onClicked: root.content.deny(row.nodeID)
                }
                Button {
                    objectName: "approveDevice"
                    visible: row.kind === "pending"
                    text: "Approve"
                    highlighted: true
                    Accessible.name: "Approve device"
                    onClicked: root.content.approve(row.nodeID)
                }
                Button {
                    objectName: "removeDevice"
                    visible: row.kind === "paired"
                    text: "Remove"
                    flat: true
                    palette.buttonText: Theme.accentColor
                    Accessible.name: row.removeLabel
                    onClicked: root.content.requestRemoval(row.nodeID)
                }
            }
        }

        Button {
            objectName: "addDevice"
            enabled: root.content !== null && root.content.canAddDevice
            flat: true
            Accessible.name: "Add Device"
            onClicked: root.content.addDevice()
            contentItem: AppAccentLabel {
                opacity: enabled ? 1 : 0.4
                title: "Add Device"
                systemImage: "plus"
            }
        }
    }

    AddDeviceSheet {
        sheet: root.content ? root.content.sheet : null
        onClosed: {
            if (root.content && root.content.sheet)
                root.content.closeSheet();
        }
    }

    RemoveDeviceDialog {
        visible: root.content !== null && root.content.confirmingRemoval
        onConfirmedRemoval: root.content.confirmRemoval()
        onDismissedWithoutRemoving: root.content.cancelRemoval()
    }
}
