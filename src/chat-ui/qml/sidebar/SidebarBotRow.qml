import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.ChatUi

// A bot's own row, standing for its direct chat: avatar, name with its kind,
// the host when needed, the disclosure chevron when it has chats, and the
// indicator of what is not listed under it. The compose button shows while
// the pointer is anywhere in the bot's group.
SidebarRowButton {
    id: root

    required property string title
    required property bool isCurrent
    required property string indicator
    required property string hostLabel
    required property string badge
    required property bool hasChats
    required property bool isCollapsed
    required property string statusText

    signal toggleRequested()
    signal composeRequested()

    identifier: "bot-" + root.section
    isSelected: root.isCurrent
    topSpace: 8
    contentHeight: Math.max(30 * Theme.scale, labels.implicitHeight + 8)

    Item {
        anchors.fill: parent

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 30 * Theme.scale
            spacing: 0

            Item {
                Layout.preferredWidth: 22
                Layout.preferredHeight: avatar.height
                Accessible.ignored: true
                BotAvatarIcon {
                    id: avatar
                    size: 14
                    maxSize: 18
                }
            }

            ColumnLayout {
                id: labels
                spacing: 1
                // As wide as the name asks, up to all the room the row has left:
                // the spacer after it takes the rest, and gives way first.
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                Accessible.ignored: true

                RowLayout {
                    spacing: 0
                    Text {
                        objectName: "botName"
                        Layout.fillWidth: true
                        // Whole pixels: the layout rounds, and a width a fraction short elides.
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.maximumWidth: Math.ceil(implicitWidth)
                        text: root.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: Theme.body
                        color: Theme.textColor
                    }
                    BotTypeBadge {
                        objectName: "botBadge"
                        visible: root.badge.length > 0
                        title: root.badge
                        Layout.leftMargin: 6
                    }
                }
                Text {
                    objectName: "botHost"
                    visible: root.hostLabel.length > 0
                    Layout.fillWidth: true
                    text: root.hostLabel
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.caption
                    color: Theme.secondaryTextColor
                }
            }

            AbstractButton {
                id: chevron
                objectName: "bot-" + root.section + "-toggle"
                visible: root.hasChats
                Layout.leftMargin: 6
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                hoverEnabled: true
                focusPolicy: Qt.NoFocus
                Accessible.name: root.isCollapsed ? qsTr("Show chats") : qsTr("Hide chats")
                onClicked: root.toggleRequested()
                contentItem: Item {
                    Icon {
                        anchors.centerIn: parent
                        name: "chevron.down"
                        size: 12 * Theme.scale
                        rotation: root.isCollapsed ? -90 : 0
                        color: chevron.hovered ? Theme.textColor : Theme.secondaryTextColor
                    }
                }
                background: null
            }

            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 6
            }

            Item {
                objectName: "botIndicator"
                Layout.preferredWidth: 16 * Theme.scale
                Layout.preferredHeight: 16 * Theme.scale
                Accessible.ignored: true

                SmallSpinner {
                    objectName: "botSpinner"
                    anchors.centerIn: parent
                    visible: root.indicator === "spinner"
                }
                Rectangle {
                    objectName: "unreadDot"
                    anchors.centerIn: parent
                    visible: root.indicator === "unread"
                    width: 6 * Theme.scale
                    height: width
                    radius: width / 2
                    color: Theme.accentColor
                }
                StatusDot {
                    id: statusDot
                    objectName: "statusDot"
                    anchors.centerIn: parent
                    visible: root.indicator === "statusDot" || root.indicator === "warningDot"
                    color: root.indicator === "warningDot" ? "orange" : Theme.secondaryTextColor
                    HoverHandler {
                        id: dotHover
                        onHoveredChanged: {
                            if (dotHover.hovered && !dotTip.item) {
                                dotTip.setSource(Qt.resolvedUrl("PlainToolTip.qml"), {
                                    parent: statusDot,
                                    text: Qt.binding(() => root.statusText),
                                    visible: Qt.binding(() => statusDot.visible && dotHover.hovered)
                                });
                            }
                        }
                    }
                    // Status texts may quote a server's error: shown plain. Made at the first hover.
                    Loader {
                        id: dotTip
                    }
                }
            }
        }

        SidebarIconButton {
            objectName: "bot-" + root.section + "-compose"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            symbol: "square.and.pencil"
            label: "New chat with " + root.title
            isShown: root.sidebar.hoveredSection === root.section
            lift: 1
            onClicked: root.composeRequested()
        }
    }
}
