import QtQuick
import QtQuick.Controls
import Nemba.Ui

// An open chat without messages in which the manager picks the bot: an
// invitation to ask anything and, with no bot set up, the way to set one up.
Item {
    id: root
    objectName: "emptyChat"

    // "ready", "connecting", "notConnected" or "needsSetup".
    property string connection: "ready"

    signal startSetup()

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.max(0, root.width - 48)
        spacing: 8

        Image {
            objectName: "emptyChatGraphic"
            anchors.horizontalCenter: parent.horizontalCenter
            source: "image://icon/EmptyChatGraphic"
            width: 70
            height: 60
            sourceSize: Qt.size(140, 120)
            fillMode: Image.PreserveAspectFit
            Accessible.ignored: true
        }
        // The graphic's padding below it.
        Item {
            width: 1
            height: 4
        }
        Text {
            objectName: "emptyChatTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Ask me anything")
            textFormat: Text.PlainText
            font: Theme.fontAt(Theme.scale, "body", Font.DemiBold)
            color: Theme.textColor
            wrapMode: Text.WordWrap
        }
        Text {
            objectName: "emptyChatDetail"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("I'll pick the bot that fits\nand bring the answer back here.")
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryTextColor
            wrapMode: Text.WordWrap
        }
        Item {
            visible: root.connection === "needsSetup"
            width: 1
            height: 4
        }
        DefaultButton {
            objectName: "empty-chat-setup"
            visible: root.connection === "needsSetup"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Connect a bot")
            font: Theme.body
            Accessible.name: text
            onClicked: root.startSetup()
        }
    }
}
