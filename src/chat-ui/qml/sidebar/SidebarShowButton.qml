import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// "Show more" or "Show less" under a bot's chats.
SidebarRowButton {
    id: root

    required property string key
    required property string title

    identifier: root.key
    contentHeight: 26

    Text {
        anchors.fill: parent
        anchors.leftMargin: 32
        anchors.rightMargin: 10
        verticalAlignment: Text.AlignVCenter
        text: root.title
        textFormat: Text.PlainText
        font: Theme.callout
        color: root.hovering ? Theme.textColor : Theme.secondaryTextColor
    }
}
