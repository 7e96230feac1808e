pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.Routines

// A routine's runs as its bot lists them; a run with a transcript opens it.
FormSection {
    id: root

    required property RoutineDetailModel detail

    header: "Runs"

    RowLayout {
        objectName: "routine-runs-loading"
        visible: root.detail.runsState === "loading"
        spacing: 8
        SmallSpinner {}
        Text {
            text: "Loading…"
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryTextColor
        }
    }
    RoutineActionButton {
        objectName: "routine-runs-retry"
        visible: root.detail.runsState === "retry"
        text: "Try again"
        onClicked: root.detail.retryRuns()
    }
    Text {
        visible: root.detail.runsState === "empty"
        text: "No runs yet."
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.secondaryTextColor
    }
    Repeater {
        model: root.detail.runs
        delegate: AbstractButton {
            id: runButton
            required property int index
            required property string runID
            required property string title
            required property string detail
            required property bool hasTranscript
            required property bool failed
            readonly property color failureTint: Theme.dark ? "#ff453a" : "#ff3b30"
            objectName: "routine-run-" + runID
            enabled: hasTranscript
            hoverEnabled: true
            Accessible.name: title
            Layout.fillWidth: true
            implicitHeight: runRow.implicitHeight
            onClicked: root.detail.openRun(index)
            background: Item {}
            contentItem: RowLayout {
                id: runRow
                spacing: 10
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 4 * Theme.scale
                        Icon {
                            objectName: "routine-run-failed"
                            visible: runButton.failed
                            name: "xmark.octagon.fill"
                            color: runButton.failureTint
                            size: 12 * Theme.scale
                            Accessible.ignored: true
                        }
                        ClickableText {
                            text: runButton.title
                            tone: runButton.hasTranscript ? "primary" : "secondary"
                            hovering: runButton.hovered
                            font: Theme.fontAt(Theme.scale, "body", Font.Medium)
                        }
                    }
                    Text {
                        visible: runButton.detail.length > 0
                        text: runButton.detail
                        textFormat: Text.PlainText
                        font: Theme.caption
                        color: runButton.failed ? runButton.failureTint : Theme.secondaryTextColor
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                Icon {
                    visible: runButton.hasTranscript
                    name: "chevron.right"
                    size: 12 * Theme.scale
                    color: Theme.secondaryTextColor
                    opacity: 0.7
                }
                Text {
                    visible: !runButton.hasTranscript
                    text: "No transcript"
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondaryTextColor
                    opacity: 0.7
                }
            }
        }
    }
    Text {
        objectName: "routine-runs-failure"
        visible: root.detail.runsFailure.length > 0
        text: "Couldn't load runs: " + root.detail.runsFailure
        textFormat: Text.PlainText
        font: Theme.footnote
        color: "#d92d20"
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
