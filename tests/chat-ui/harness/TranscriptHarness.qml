import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

ApplicationWindow {
    id: window

    required property ChatTranscriptModel transcriptModel
    required property ChatTranscriptSession transcriptSession

    objectName: "transcriptHarness"
    title: "Transcript harness"
    width: 900
    height: 700
    visible: true
    color: Theme.windowColor

    ChatTranscript {
        objectName: "transcript"
        anchors.fill: parent
        transcript: window.transcriptModel
        session: window.transcriptSession
    }
}
