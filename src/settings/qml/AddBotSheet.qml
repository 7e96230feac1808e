import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Nemba.Ui

// The add-bot sheet: choose what to add, configure the built-in bot, watch the setup.
EditorSheet {
    id: root

    // An AddBotFlow, or null while closed.
    property var flow: null

    objectName: "addBotSheet"
    visible: root.flow !== null
    fixedWidth: 460
    title: root.flow ? root.flow.title : ""
    confirmLabel: root.flow ? root.flow.confirmLabel : ""
    isConfirmEnabled: root.flow ? root.flow.isConfirmEnabled : false
    cancelLabel: root.flow ? root.flow.cancelLabel : ""
    showsCancel: root.flow ? root.flow.hasCancel : false
    onConfirmed: root.flow.confirm()
    onCancelled: root.flow.cancel()

    // The choose step.
    ColumnLayout {
        visible: root.flow !== null && root.flow.step === "choose"
        spacing: 12 * Theme.scale
        Layout.fillWidth: true

        FormSection {
            objectName: "foundSection"
            visible: root.flow !== null && root.flow.mainSection === "found"
            enabled: root.flow !== null && !root.flow.isWorking
            header: "Found on this computer"
            footer: root.flow ? root.flow.foundFooter : ""
            Layout.fillWidth: true

            Repeater {
                model: root.flow ? root.flow.foundRows : null
                delegate: FoundBotRow {
                    id: found
                    required property var model
                    required property int index
                    objectName: "foundRow" + found.index
                    name: found.model.name
                    kindName: found.model.kindName
                    isDefault: found.model.isDefault
                    isExperimental: found.model.isExperimental
                    isAdding: found.model.isAdding
                    isSelected: found.model.isSelected
                    canToggle: found.model.canToggle
                    onToggled: root.flow.toggleFoundAt(found.index)
                }
            }
            LabeledRow {
                visible: root.flow !== null && root.flow.showsFolderRow
                label: "Folder"
                Layout.fillWidth: true
                Text {
                    text: root.flow && root.flow.folderText.length > 0 ? root.flow.folderText : "Choose where this bot works"
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: Theme.body
                    color: root.flow && root.flow.folderText.length > 0 ? Theme.textColor : Theme.secondaryTextColor
                    Layout.maximumWidth: 200 * Theme.scale
                }
                Button {
                    objectName: "chooseFolder"
                    text: "Choose\u2026"
                    Accessible.name: "Choose\u2026"
                    onClicked: folderPicker.open()
                }
            }
            LookAgainRow {
                isScanning: root.flow !== null && root.flow.stepScanning
                scanningText: "Looking for more\u2026"
                onLook: root.flow.lookAgain()
                Layout.fillWidth: true
            }
        }

        FormSection {
            objectName: "focusedSection"
            visible: root.flow !== null && root.flow.mainSection === "focused"
            enabled: root.flow !== null && !root.flow.isWorking
            footer: root.flow ? root.flow.focusFooter : ""
            Layout.fillWidth: true

            ColumnLayout {
                spacing: 12
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                BotAvatarIcon {
                    size: 44
                    Accessible.ignored: true
                    Layout.alignment: Qt.AlignHCenter
                }
                Text {
                    text: root.flow ? root.flow.focusSummary : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    font: Theme.headline
                    color: Theme.textColor
                    Layout.fillWidth: true
                }
                Text {
                    visible: text.length > 0
                    text: root.flow ? root.flow.focusInformation : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    font: Theme.body
                    color: Theme.secondaryTextColor
                    Layout.fillWidth: true
                }
                AbstractButton {
                    id: visit
                    objectName: "visitLink"
                    visible: root.flow !== null && root.flow.focusWebsite.length > 0
                    Accessible.name: root.flow ? root.flow.focusLinkTitle : ""
                    hoverEnabled: true
                    onClicked: Qt.openUrlExternally(root.flow.focusWebsite)
                    Layout.alignment: Qt.AlignHCenter
                    contentItem: Text {
                        text: root.flow ? root.flow.focusLinkTitle : ""
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.body.pixelSize
                        font.family: Theme.body.family
                        font.underline: visit.hovered
                        color: Theme.accentColor
                    }
                }
            }
            RowLayout {
                visible: root.flow !== null && root.flow.presenceNote.length > 0
                spacing: 6
                Layout.fillWidth: true
                Icon {
                    name: "exclamationmark.triangle"
                    color: Theme.secondaryTextColor
                }
                Text {
                    text: root.flow ? root.flow.presenceNote : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font: Theme.footnote
                    color: Theme.secondaryTextColor
                    Layout.fillWidth: true
                }
            }
            LookAgainRow {
                isScanning: root.flow !== null && root.flow.stepScanning
                scanningText: "Looking on this computer\u2026"
                onLook: root.flow.lookAgain()
                Layout.fillWidth: true
            }
        }

        FormSection {
            objectName: "otherSection"
            visible: root.flow !== null && root.flow.mainSection === "other"
            enabled: root.flow !== null && !root.flow.isWorking
            header: "Other bots on this computer"
            footer: root.flow ? root.flow.otherFooter : ""
            Layout.fillWidth: true

            Text {
                objectName: "nothingElse"
                visible: root.flow !== null && !root.flow.stepScanning
                text: root.flow ? root.flow.nothingElseText : ""
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: Theme.body
                color: Theme.secondaryTextColor
                Layout.fillWidth: true
            }
            LookAgainRow {
                isScanning: root.flow !== null && root.flow.stepScanning
                scanningText: "Looking on this computer\u2026"
                onLook: root.flow.lookAgain()
                Layout.fillWidth: true
            }
        }

        FormSection {
            visible: root.flow !== null && root.flow.cantAdd.length > 0
            header: "Can\u2019t add"
            Layout.fillWidth: true
            Repeater {
                model: root.flow ? root.flow.cantAdd : []
                delegate: RowLayout {
                    id: cantAddRow
                    required property string modelData
                    spacing: 6
                    Layout.fillWidth: true
                    Icon {
                        name: "exclamationmark.triangle"
                        color: Theme.secondaryTextColor
                    }
                    Text {
                        text: cantAddRow.modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font: Theme.footnote
                        color: Theme.secondaryTextColor
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    FolderDialog {
        id: folderPicker
        currentFolder: root.flow ? root.flow.homeFolder : ""
        onAccepted: root.flow.setOmpDirectory(selectedFolder)
    }

    // The configure step. Loaded only while shown: the form needs the flow's model.
    Loader {
        active: root.flow !== null && root.flow.step === "configureNemba"
        visible: active
        Layout.fillWidth: true
        sourceComponent: NembaBotFormView {
            form: root.flow.nembaForm
            disclosedProvider: root.flow.disclosedProvider
            providerRow: root.flow.nembaProviderRow
            isSetup: true
            onModelChosen: index => root.flow.chooseModel(index)
        }
    }

    // The setup step: per system a "Setting up ..." section of stage rows, then its failure lines.
    ColumnLayout {
        objectName: "setupStages"
        visible: root.flow !== null && root.flow.step === "setUp"
        spacing: 8 * Theme.scale
        Layout.fillWidth: true
        Repeater {
            model: root.flow ? root.flow.stageRows : null
            delegate: ColumnLayout {
                id: row
                required property int index
                required property string rowKind
                required property string label
                required property string status
                required property string detail
                spacing: 0
                Layout.fillWidth: true
                Text {
                    objectName: "setupHeader"
                    visible: row.rowKind === "header"
                    topPadding: row.index > 0 ? 8 * Theme.scale : 0
                    text: row.label
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.secondaryTextColor
                    Layout.fillWidth: true
                }
                GatewaySetupStageRow {
                    objectName: "setupStage"
                    visible: row.rowKind === "stage"
                    label: row.label
                    status: row.status
                    detail: row.detail
                    Layout.fillWidth: true
                }
                RowLayout {
                    objectName: "setupIssue"
                    visible: row.rowKind === "issue"
                    spacing: 6 * Theme.scale
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: row.label
                    Icon {
                        name: "exclamationmark.triangle.fill"
                        color: "#ff3b30"
                        Layout.alignment: Qt.AlignTop
                    }
                    Text {
                        objectName: "setupIssueText"
                        text: row.label
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.footnote
                        color: "#ff3b30"
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }
}
