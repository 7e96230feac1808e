import QtQuick
import Nemba.Ui
import Nemba.Settings

// A chat without messages that goes to one bot: the bot's avatar and where
// the messages written here go.
Item {
    id: root
    objectName: "emptyFixedChat"

    property string botName
    // The bot's own direct-message chat rather than a new chat with it.
    property bool isDM: false

    Column {
        anchors.centerIn: parent
        width: Math.max(0, root.width - 48)
        spacing: 8

        BotAvatarIcon {
            objectName: "emptyFixedChatAvatar"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 48
            Accessible.ignored: true
        }
        Item {
            width: 1
            height: 4
        }
        Text {
            objectName: "emptyFixedChatTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.isDM ? qsTr("Chat with %1").arg(root.botName) : qsTr("New chat with %1").arg(root.botName)
            textFormat: Text.PlainText
            font: Theme.fontAt(Theme.scale, "body", Font.DemiBold)
            color: Theme.textColor
            wrapMode: Text.WordWrap
        }
        Text {
            objectName: "emptyFixedChatDetail"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.isDM ? qsTr("Messages here always go directly to %1.").arg(root.botName)
                            : qsTr("Goes directly to %1, in a new separate chat.").arg(root.botName)
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.secondaryTextColor
            wrapMode: Text.WordWrap
        }
    }
}
