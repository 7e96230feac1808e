import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.Routines

// One routine: its facts, the actions its bot allows, and its runs.
Item {
    id: root
    objectName: "routineDetail"

    required property RoutinesSurfaceModel surface
    required property int routeIndex
    property bool active: true
    readonly property RoutineDetailModel detail: detailModel
    property bool editing: false

    RoutineDetailModel {
        id: detailModel
        surface: root.surface
        routeIndex: root.routeIndex
        active: root.active
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48 * Theme.scale
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: (flick.width - width) / 2
            y: 24 * Theme.scale
            width: Math.min(flick.width - 48 * Theme.scale, 720 * Theme.scale)
            spacing: 20 * Theme.scale

            FormSection {
                visible: !detailModel.exists
                Text {
                    objectName: "routineGone"
                    text: "This routine is no longer on its bot."
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.secondaryTextColor
                    Layout.fillWidth: true
                }
            }

            FormSection {
                header: "Routine"
                visible: detailModel.exists
                RoutineFact { label: "Bot"; valueName: "routineBot"; value: detailModel.botName }
                LabeledRow {
                    label: "Status"
                    RoutineStatusPill { objectName: "routineStatus"; text: detailModel.statusText; tone: detailModel.pillTone }
                }
                RoutineFact { label: "When"; valueName: "routineWhen"; value: detailModel.when }
                RoutineFact { visible: detailModel.nextRun.length > 0; label: "Next run"; value: detailModel.nextRun }
                RoutineFact { visible: detailModel.lastRun.length > 0; label: "Last run"; value: detailModel.lastRun }
                RoutineFact {
                    visible: detailModel.lastResult.length > 0
                    label: "Last result"
                    valueName: "routineLastResult"
                    value: detailModel.lastResult
                }
                RoutineFact { visible: detailModel.about.length > 0; label: "About"; value: detailModel.about }
            }

            FormSection {
                header: "Asks the bot to"
                visible: detailModel.exists && detailModel.prompt.length > 0
                TextEdit {
                    text: detailModel.prompt
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: Theme.body
                    color: Theme.textColor
                    Layout.fillWidth: true
                }
            }

            FormSection {
                visible: detailModel.exists && detailModel.systemNote.length > 0
                Text {
                    text: detailModel.systemNote
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.secondaryTextColor
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            FormSection {
                objectName: "routineActions"
                visible: detailModel.exists && detailModel.showsActions
                enabled: !detailModel.isWorking
                RoutineActionButton {
                    objectName: "routine-edit"
                    text: "Edit routine"
                    visible: detailModel.showsEdit
                    onClicked: root.editing = true
                }
                RoutineActionButton {
                    objectName: "routine-pause"
                    text: "Pause"
                    visible: detailModel.showsPause
                    onClicked: detailModel.pause()
                }
                RoutineActionButton {
                    objectName: "routine-resume"
                    text: "Resume"
                    visible: detailModel.showsResume
                    onClicked: detailModel.resume()
                }
                RoutineActionButton {
                    objectName: "routine-run-now"
                    text: "Run now"
                    visible: detailModel.showsRunNow
                    onClicked: detailModel.runNow()
                }
            }

            FormSection {
                visible: detailModel.exists && detailModel.showsDelete
                enabled: !detailModel.isWorking
                RoutineActionButton {
                    objectName: "routine-delete"
                    text: "Delete routine"
                    destructive: true
                    onClicked: deleteDialog.open()
                }
            }

            RoutineRunsSection {
                visible: detailModel.exists
                detail: detailModel
                Layout.fillWidth: true
            }
        }
    }

    Loader {
        objectName: "routineEditorSlot"
        active: root.editing && detailModel.exists
        sourceComponent: RoutineEditorSheet {
            surface: root.surface
            detail: detailModel
            onFinished: root.editing = false
        }
    }

    RoutineAlert {
        id: deleteDialog
        objectName: "routineDeleteConfirm"
        title: "Delete this routine?"
        message: "Its bot stops running it. Answers already in your chats stay."
        confirmLabel: "Delete routine"
        destructive: true
        onConfirmed: detailModel.deleteRoutine()
    }

    RoutineAlert {
        objectName: "routineFailure"
        title: "Couldn't change the routine"
        message: detailModel.failure
        confirmLabel: "OK"
        showsCancel: false
        visible: detailModel.failure.length > 0
        onClosed: detailModel.dismissFailure()
    }
}
