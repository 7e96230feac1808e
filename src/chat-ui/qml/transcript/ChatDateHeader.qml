import QtQuick
import Nemba.Ui
import Nemba.ChatUi

// The date above a group of messages; read when shown, never refreshed on a timer.
Text {
    id: root

    required property ChatTranscriptSession session
    required property var date

    objectName: "dateHeader"
    text: root.session ? root.session.headerLabel(root.date) : ""
    textFormat: Text.PlainText
    font: Theme.fontAt(Theme.scale, "caption", Font.Medium)
    color: Theme.secondaryTextColor
    horizontalAlignment: Text.AlignHCenter
    topPadding: 2
    bottomPadding: 2
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
