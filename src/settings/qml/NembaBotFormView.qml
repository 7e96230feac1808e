pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// The built-in bot's form: name, model, reasoning (editor only), memory advice,
// progress, the disclosed provider's setup and the failure.
ColumnLayout {
    id: root

    // A NembaBotForm.
    required property var form
    // The provider id whose setup section is open, or empty.
    property string disclosedProvider
    // That provider's NembaProviderRowModel, or null where providers cannot be set up.
    property var providerRow: null
    // The add-bot sheet's configure step, as opposed to the editor.
    property bool isSetup: true

    signal modelChosen(int index)

    spacing: 12 * Theme.scale

    FormSection {
        objectName: "nembaBotSection"
        header: "Bot"
        footer: !root.isSetup || root.form.modelIndex >= 0 ? "Provider setup is shared by built-in Nemba bots." : ""
        enabled: !root.form.isPreparing
        Layout.fillWidth: true

        LabeledRow {
            label: "Name"
            Layout.fillWidth: true
            TextField {
                objectName: "nembaName"
                Accessible.name: "Name"
                text: root.form.name
                onTextEdited: root.form.name = text
                Layout.preferredWidth: 220 * Theme.scale
            }
        }
        LabeledRow {
            label: "Default model"
            Layout.fillWidth: true
            ComboBox {
                id: picker
                objectName: "nembaModelPicker"
                Accessible.name: "Default model"
                model: root.form.modelEntries
                textRole: "name"
                currentIndex: root.form.modelIndex + 1
                displayText: currentIndex > 0 ? root.form.modelEntries[currentIndex].name : "Choose a Model"
                onActivated: index => root.modelChosen(index - 1)
                Layout.preferredWidth: 220 * Theme.scale
                delegate: ItemDelegate {
                    id: entry
                    required property var modelData
                    required property int index
                    width: picker.width
                    contentItem: ColumnLayout {
                        spacing: 2
                        Text {
                            visible: entry.modelData.header.length > 0
                                     && (entry.index === 1 || picker.model[entry.index - 1].header !== entry.modelData.header)
                            text: entry.modelData.header
                            textFormat: Text.PlainText
                            font: Theme.caption
                            color: Theme.secondaryTextColor
                        }
                        RowLayout {
                            spacing: 4
                            Text {
                                text: entry.modelData.name
                                textFormat: Text.PlainText
                                font: Theme.body
                                color: Theme.textColor
                            }
                            Text {
                                visible: entry.modelData.trait.length > 0
                                text: "\u2014 " + entry.modelData.trait
                                textFormat: Text.PlainText
                                font: Theme.body
                                color: Theme.secondaryTextColor
                            }
                        }
                    }
                }
            }
        }
        LabeledRow {
            visible: !root.isSetup && root.form.reasoningEfforts.length > 0
            label: "Default reasoning"
            Layout.fillWidth: true
            ComboBox {
                id: reasoning
                objectName: "nembaReasoningPicker"
                Accessible.name: "Default reasoning"
                readonly property var efforts: [""].concat(root.form.reasoningEfforts)
                model: reasoning.efforts.map(e => e === "" ? "Provider Default" : e.charAt(0).toUpperCase() + e.slice(1).toLowerCase())
                currentIndex: reasoning.efforts.indexOf(root.form.reasoningEffortText)
                onActivated: index => root.form.setReasoningEffortText(reasoning.efforts[index])
                Layout.preferredWidth: 220 * Theme.scale
            }
        }
        LabeledRow {
            objectName: "nembaMemoryRow"
            visible: root.form.memoryLine.length > 0
            label: "Memory"
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 2
                Text {
                    text: root.form.memoryLine
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.textColor
                    Layout.alignment: Qt.AlignRight
                }
                Text {
                    objectName: "nembaMemoryAdvice"
                    text: root.form.memoryLine.length > 0 ? root.form.memoryAdviceText(root.isSetup) : ""
                    textFormat: Text.PlainText
                    font: Theme.footnote
                    color: Theme.secondaryTextColor
                    Layout.alignment: Qt.AlignRight
                }
            }
        }
        RowLayout {
            visible: root.form.progressLine.length > 0
            spacing: 8
            BusyIndicator {
                visible: root.form.progressFraction < 0
                running: visible
                Layout.preferredWidth: 16 * Theme.scale
                Layout.preferredHeight: 16 * Theme.scale
            }
            ProgressBar {
                visible: root.form.progressFraction >= 0
                value: Math.max(0, root.form.progressFraction)
                Layout.preferredWidth: 72 * Theme.scale
            }
            Text {
                text: root.form.progressLine
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.textColor
            }
        }
    }

    FormSection {
        objectName: "nembaProviderSection"
        visible: root.disclosedProvider.length > 0
        header: "Provider"
        footer: "Nemba stores cloud credentials in the keyring, outside bot settings and sessions."
        Layout.fillWidth: true

        Repeater {
            model: root.providerRow ? [root.providerRow] : []
            delegate: NembaProviderRow {
                required property var modelData
                row: modelData
                // The sheet is narrow: the name goes above the controls when they do not fit beside it.
                keepsControlsInline: false
            }
        }
        Text {
            visible: !root.providerRow
            text: "Model providers can\u2019t be set up on this computer yet."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.body
            color: Theme.secondaryTextColor
            Layout.fillWidth: true
        }
    }

    FormSection {
        visible: root.form.failureText.length > 0
        Layout.fillWidth: true
        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            Icon {
                name: "exclamationmark.triangle.fill"
                color: "#ff3b30"
            }
            Text {
                objectName: "nembaFailure"
                text: root.form.failureText
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: Theme.body
                color: "#ff3b30"
                Layout.fillWidth: true
            }
        }
    }
}
