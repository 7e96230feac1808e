import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// The one chat as the main window's pane shows it: the transcript, and the
// composer or the card of the interaction that waits.
ApplicationWindow {
    id: window

    required property QtObject chatAgent
    required property string botID

    objectName: "cardsHarness"
    title: "Cards harness"
    width: 900
    height: 760
    visible: true
    color: Theme.windowColor

    ChatView {
        objectName: "chatView"
        anchors.fill: parent
        agent: window.chatAgent
        title: "Build folder"
        fixedBot: window.botID
        isDM: true
    }
}
