pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// Pairs this device with another computer: its pairing code and a name, then
// the computer's status until it connects.
EditorSheet {
    id: root

    // A PairComputerModel, or null while closed.
    property var pairing: null
    readonly property bool waiting: root.pairing !== null && root.pairing.isWaiting

    objectName: "pairComputerSheet"
    parent: Overlay.overlay
    visible: root.pairing !== null
    fixedWidth: 460
    title: "Pair with a computer"
    // While the computer connects, the one button closes the sheet.
    confirmLabel: root.waiting ? "Close" : "Pair"
    isConfirmEnabled: root.waiting || (root.pairing !== null && root.pairing.canPair)
    showsCancel: !root.waiting
    escapeConfirms: true
    onConfirmed: root.waiting ? root.pairing.cancel() : root.pairing.pair()
    onCancelled: root.pairing.cancel()

    FormSection {
        visible: !root.waiting
        Layout.fillWidth: true
        header: "Pairing code"
        footer: "On the other computer, open Settings \u2192 Devices \u2192 Add Device and copy its pairing code."

        TextField {
            objectName: "pairCode"
            placeholderText: "nemba-pair:\u2026"
            Accessible.name: "Pairing code"
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
            text: root.pairing ? root.pairing.code : ""
            onTextEdited: root.pairing.code = text
            Layout.fillWidth: true
        }
        Label {
            objectName: "pairCodeProblem"
            visible: text !== ""
            text: root.pairing ? root.pairing.codeProblem : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#ff3b30"
            Layout.fillWidth: true
        }
    }

    FormSection {
        visible: !root.waiting
        Layout.fillWidth: true
        header: "Computer"

        TextField {
            objectName: "pairName"
            placeholderText: "Name"
            Accessible.name: "Name"
            text: root.pairing ? root.pairing.name : ""
            onTextEdited: root.pairing.name = text
            Layout.fillWidth: true
        }
        Label {
            objectName: "pairNameProblem"
            visible: text !== ""
            text: root.pairing ? root.pairing.nameProblem : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#ff3b30"
            Layout.fillWidth: true
        }
    }

    Label {
        objectName: "pairError"
        visible: text !== ""
        text: root.pairing ? root.pairing.pairError : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#ff3b30"
        Layout.fillWidth: true
    }

    RowLayout {
        visible: root.waiting
        spacing: 10 * Theme.scale
        Layout.fillWidth: true

        SmallSpinner {
            visible: root.pairing !== null && root.pairing.isUnderWay
        }
        Text {
            objectName: "pairStatus"
            text: root.pairing ? root.pairing.statusText : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.body
            color: Theme.textColor
            Layout.fillWidth: true
        }
    }
}
