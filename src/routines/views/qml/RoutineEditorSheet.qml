pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.Routines

// The sheet for a new routine (given the surface only) or for the routine of
// a detail (given that detail too). Opens when made; `finished` when it closes.
EditorSheet {
    id: root
    objectName: "routineEditor"
    // Made in a slot of no size: the window's overlay gives it its room.
    parent: Overlay.overlay

    property RoutinesSurfaceModel surface
    property RoutineDetailModel detail
    readonly property RoutineEditorModel editor: editorModel

    signal finished()

    title: editorModel.title
    confirmLabel: editorModel.confirmLabel
    isConfirmEnabled: editorModel.canSave
    fixedWidth: 480
    onConfirmed: editorModel.save()
    onCancelled: root.close()
    onClosed: root.finished()
    Component.onCompleted: open()

    RoutineEditorModel {
        id: editorModel
        surface: root.surface
        detail: root.detail
        onDismissed: root.close()
    }

    FormSection {
        visible: editorModel.showsBotPicker
        LabeledRow {
            label: "Bot"
            ComboBox {
                objectName: "routine-bot"
                model: editorModel.bots
                textRole: "name"
                valueRole: "id"
                currentIndex: indexOfValue(editorModel.botID)
                onActivated: editorModel.botID = currentValue
                Accessible.name: "Bot"
            }
        }
    }

    FormSection {
        header: "Routine"
        TextField {
            objectName: "routine-name"
            placeholderText: "Name"
            text: editorModel.name
            onTextEdited: editorModel.name = text
            Accessible.name: "Name"
            Layout.fillWidth: true
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(Math.max(prompt.implicitHeight, prompt.lineHeight * 3 + 16), prompt.lineHeight * 8 + 16)
            TextArea {
                id: prompt
                objectName: "routine-prompt"
                readonly property real lineHeight: fontMetrics.lineSpacing
                placeholderText: "Ask the bot to…"
                text: editorModel.prompt
                wrapMode: TextArea.Wrap
                onTextChanged: if (text !== editorModel.prompt) editorModel.prompt = text
                Accessible.name: "Ask the bot to…"
                FontMetrics { id: fontMetrics; font: prompt.font }
            }
        }
    }

    FormSection {
        visible: editorModel.showsActive
        LabeledRow {
            label: "Active"
            Switch {
                objectName: "routine-active"
                checked: editorModel.isEnabled
                onToggled: editorModel.isEnabled = checked
                Accessible.name: "Active"
            }
        }
    }

    FormSection {
        header: "When"
        LabeledRow {
            label: "Repeat"
            ComboBox {
                objectName: "routine-repeat"
                model: [{text: "Every…", value: "every"}, {text: "Daily", value: "daily"}, {text: "Weekly", value: "weekly"},
                        {text: "Once", value: "once"}, {text: "Custom", value: "custom"}]
                textRole: "text"
                valueRole: "value"
                currentIndex: indexOfValue(editorModel.kind)
                onActivated: editorModel.kind = currentValue
                Accessible.name: "Repeat"
            }
        }
        LabeledRow {
            visible: editorModel.kind === "every"
            label: "Every"
            SpinBox {
                objectName: "routine-count"
                from: 0
                to: 100000
                editable: true
                value: editorModel.count
                onValueModified: editorModel.count = value
                Layout.maximumWidth: 80
                Accessible.name: "Every"
            }
            ComboBox {
                objectName: "routine-unit"
                model: [{text: editorModel.unitLabels[0], value: "minutes"}, {text: editorModel.unitLabels[1], value: "hours"},
                        {text: editorModel.unitLabels[2], value: "days"}]
                textRole: "text"
                valueRole: "value"
                currentIndex: indexOfValue(editorModel.unit)
                onActivated: editorModel.unit = currentValue
                Accessible.name: "Unit"
            }
        }
        LabeledRow {
            visible: editorModel.kind === "weekly"
            label: "Day"
            ComboBox {
                objectName: "routine-weekday"
                model: editorModel.weekdayNames
                currentIndex: editorModel.weekday
                onActivated: index => editorModel.weekday = index
                Accessible.name: "Day"
            }
        }
        LabeledRow {
            visible: editorModel.kind === "daily" || editorModel.kind === "weekly"
            label: "Time"
            RoutineTimeFields {
                hour: editorModel.hour
                minute: editorModel.minute
                uses12HourClock: editorModel.uses12HourClock
                onEdited: (hour, minute) => {
                    editorModel.hour = hour;
                    editorModel.minute = minute;
                }
            }
        }
        LabeledRow {
            visible: editorModel.kind === "once"
            label: "At"
            RoutineMomentPicker {
                moment: editorModel.onceDate
                earliest: editorModel.now
                uses12HourClock: editorModel.uses12HourClock
                onPicked: moment => editorModel.onceDate = moment
            }
        }
        ColumnLayout {
            visible: editorModel.kind === "custom"
            spacing: 4
            Layout.fillWidth: true
            TextField {
                objectName: "routine-cron"
                placeholderText: "Cron expression"
                text: editorModel.cron
                onTextEdited: editorModel.cron = text
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                font: Theme.fontAt(Theme.scale, "body", -1, "monospaced")
                Accessible.name: "Cron expression"
                Layout.fillWidth: true
            }
            Text {
                objectName: "routine-cron-reading"
                text: editorModel.cronReading
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryTextColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    FormSection {
        footer: "The chat the bot's answers land in. Only chats this bot already has can be chosen."
        LabeledRow {
            label: "Answers go to"
            ComboBox {
                objectName: "routine-origin"
                model: editorModel.originEntries
                textRole: "title"
                valueRole: "id"
                currentIndex: indexOfValue(editorModel.originSessionID)
                onActivated: editorModel.originSessionID = currentValue
                Accessible.name: "Answers go to"
                Layout.maximumWidth: 220
            }
        }
    }

    FormSection {
        visible: editorModel.failure.length > 0
        Text {
            objectName: "routine-save-failure"
            text: editorModel.failure
            textFormat: Text.PlainText
            font: Theme.body
            color: "#d92d20"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
