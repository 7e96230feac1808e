import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// A chat in the sidebar: its title, then a spinner, the unread dot or the
// draft dot; while hovered the archive button takes the accessory's place.
SidebarRowButton {
    id: root

    required property string chatID
    required property string title
    required property bool isCurrent
    required property string indicator
    required property bool indented

    signal archiveRequested()

    property bool archiveWanted: false
    onHoveringChanged: {
        if (root.hovering)
            root.archiveWanted = true;
    }

    identifier: "chat-" + root.chatID
    isSelected: root.isCurrent

    Item {
        anchors.fill: parent

        Text {
            objectName: "chatTitle"
            anchors.left: parent.left
            anchors.leftMargin: root.indented ? 32 : 10
            anchors.right: accessory.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Theme.body
            color: Theme.textColor
        }

        Item {
            id: accessory
            objectName: "chatAccessory"
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 12 * Theme.scale
            height: width
            opacity: root.hovering ? 0 : 1
            Accessible.ignored: true

            // Made while a reply runs only: most rows never show it.
            Loader {
                anchors.centerIn: parent
                active: root.indicator === "spinner"
                sourceComponent: SmallSpinner {
                    objectName: "chatSpinner"
                }
            }
            Rectangle {
                anchors.centerIn: parent
                visible: root.indicator === "unread" || root.indicator === "draft"
                width: 6 * Theme.scale
                height: width
                radius: width / 2
                color: root.indicator === "unread" ? Theme.accentColor : Theme.secondaryTextColor
            }
        }

        // Made at the row's first hover: every row has one, few are pointed at.
        Loader {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            active: root.archiveWanted
            sourceComponent: SidebarIconButton {
                objectName: "archiveButton"
                symbol: "archivebox"
                label: "Archive chat"
                isShown: root.hovering
                onClicked: root.archiveRequested()
            }
        }
    }
}
