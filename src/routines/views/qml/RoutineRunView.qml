import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi
import Nemba.Routines

// One run's conversation, laid out like a chat: the requests plain, the
// replies as Markdown with their files.
Item {
    id: root
    objectName: "routineRun"

    required property RoutinesSurfaceModel surface
    required property int routeIndex
    property QtObject markdownCache: null
    readonly property RoutineRunModel run: runModel

    RoutineRunModel {
        id: runModel
        surface: root.surface
        routeIndex: root.routeIndex
        markdownCache: root.markdownCache
    }

    BusyIndicator {
        objectName: "routineRunLoading"
        anchors.centerIn: parent
        visible: runModel.state === "loading"
        running: visible
    }

    RoutinesEmptyState {
        objectName: "routineRunEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: runModel.state === "failed" || runModel.state === "empty"
        title: runModel.state === "failed" ? "No transcript" : "Nothing written"
        description: runModel.state === "failed" ? runModel.failure : "This run finished without an answer."
    }

    Loader {
        anchors.fill: parent
        active: runModel.state === "shown"
        sourceComponent: PreparedMarkdownSurface {
            objectName: "routineRunSurface"
            preparationId: runModel.runID
            contents: runModel.textsToPrepare
            cache: runModel.markdownCache
            content: Component {
                ChatTranscript {
                    objectName: "routineRunTranscript"
                    transcript: runModel.transcript
                    session: runModel.session
                    contentMaxWidth: 800
                    messageSpacing: 4
                    groupSpacing: 24
                    topPadding: 24
                    bottomPadding: 24
                }
            }
        }
    }
}
