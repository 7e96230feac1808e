pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.Settings

// The add-device sheet: the pairing code to scan or paste, then the device
// that used it, to approve or deny, then that device until it connects.
EditorSheet {
    id: root

    // An AddDeviceSheetModel, or null while closed.
    property var sheet: null
    readonly property string mode: root.sheet ? root.sheet.mode : ""

    objectName: "addDeviceSheet"
    parent: Overlay.overlay
    visible: root.sheet !== null
    // The code wraps inside this width rather than widening the sheet.
    fixedWidth: 460
    title: "Add Device"
    confirmLabel: root.sheet ? root.sheet.confirmTitle : ""
    isConfirmEnabled: root.sheet ? root.sheet.isConfirmEnabled : false
    cancelLabel: "Deny"
    showsCancel: root.sheet ? root.sheet.showsCancel : false
    onConfirmed: root.sheet.confirm()
    onCancelled: root.sheet.cancel()

    // Escape closes the sheet; while a device waits it denies it instead, as "Deny" does.
    Shortcut {
        sequence: "Escape"
        enabled: root.visible && !root.showsCancel
        onActivated: root.sheet.dismiss()
    }

    GatewayStatusRows {
        rows: root.sheet ? root.sheet.statusRows : []
    }

    DeviceCard {
        objectName: "addDeviceCard"
        visible: root.mode === "approved" || root.mode === "pending"
        symbol: root.sheet ? root.sheet.cardSymbol : "iphone"
        name: root.sheet ? root.sheet.cardName : ""
        subtitle: root.sheet ? root.sheet.cardSubtitle : ""
        spins: root.sheet !== null && root.sheet.cardSpins
    }

    ColumnLayout {
        objectName: "pairingQRSection"
        visible: root.mode === "code"
        spacing: 12 * Theme.scale
        Layout.fillWidth: true

        Text {
            text: "Scan this code with Nemba on another device."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font: Theme.footnote
            color: Theme.secondaryTextColor
            Layout.fillWidth: true
        }
        // A white plate keeps the code's quiet zone light in a dark theme too.
        Rectangle {
            visible: root.sheet !== null && root.sheet.hasQRImage
            color: "white"
            radius: 6
            implicitWidth: 216
            implicitHeight: 216
            Layout.alignment: Qt.AlignHCenter
            PairingQRView {
                id: qr
                objectName: "pairingQR"
                anchors.centerIn: parent
                width: 200
                height: 200
                Binding on image {
                    when: root.sheet !== null
                    value: root.sheet ? root.sheet.qrImage : qr.image
                }
                Accessible.role: Accessible.Graphic
                Accessible.name: "Pairing QR code"
            }
        }
        RowLayout {
            spacing: 6 * Theme.scale
            Layout.alignment: Qt.AlignHCenter
            StatusDot {
                size: 8
                color: Theme.secondaryTextColor
            }
            Text {
                text: "Waiting to pair"
                textFormat: Text.PlainText
                font: Theme.footnote
                color: Theme.secondaryTextColor
            }
        }
    }

    ColumnLayout {
        objectName: "cantScanSection"
        visible: root.mode === "code"
        spacing: 0
        Layout.fillWidth: true

        ItemDelegate {
            objectName: "cantScan"
            Accessible.role: Accessible.Button
            Accessible.name: "Can't scan?"
            padding: 4
            Layout.fillWidth: true
            onClicked: root.sheet.showsPairingCode = !root.sheet.showsPairingCode
            contentItem: RowLayout {
                spacing: 6 * Theme.scale
                Icon {
                    name: root.sheet && root.sheet.showsPairingCode ? "chevron.down" : "chevron.right"
                    color: Theme.secondaryTextColor
                    size: 12 * Theme.scale
                    Accessible.ignored: true
                }
                Text {
                    text: "Can't scan?"
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.textColor
                }
                Item { Layout.fillWidth: true }
            }
        }

        ColumnLayout {
            objectName: "pairingCodeDisclosure"
            visible: root.sheet !== null && root.sheet.showsPairingCode
            spacing: 8 * Theme.scale
            Layout.fillWidth: true
            Layout.topMargin: 4

            Text {
                text: "Paste this code into Nemba on another device."
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: Theme.footnote
                color: Theme.secondaryTextColor
                Layout.fillWidth: true
            }
            PairingCodeText {
                code: root.sheet ? root.sheet.pairingCode : ""
                Layout.fillWidth: true
                Layout.preferredWidth: 0
            }
            Button {
                objectName: "copyPairingCode"
                text: root.sheet && root.sheet.copied ? "Copied" : "Copy pairing code"
                Accessible.name: text
                onClicked: root.sheet.copyPairingCode()
            }
        }
    }

    RowLayout {
        objectName: "gatewayStartingInSheet"
        visible: root.mode === "starting"
        spacing: 8 * Theme.scale
        SmallSpinner {}
        Text {
            text: "Starting gateway\u2026"
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryTextColor
        }
    }
}
