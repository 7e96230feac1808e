import QtQuick
import Nemba.Ui
import Nemba.Files

// A file's kind as a tinted tile: its symbol and, once no picture came, its extension.
Rectangle {
    id: root

    required property var attachment
    property bool showsHint: false
    readonly property string hint: AttachmentLayout.badgeHintOf(attachment)

    objectName: "fileTypeBadge"
    color: Qt.alpha(Theme.secondaryTextColor, 0.2)

    Column {
        anchors.centerIn: parent
        spacing: 2
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: AttachmentLayout.badgeSymbolOf(root.attachment)
            color: Theme.secondaryTextColor
            size: Math.min(18 * Theme.scale, root.height * 0.45)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.showsHint && root.hint.length > 0
            text: root.hint
            textFormat: Text.PlainText
            font: Theme.fontAt(Theme.scale, "caption2", Font.Medium)
            color: Theme.secondaryTextColor
            elide: Text.ElideRight
            width: Math.min(implicitWidth, root.width - 4)
        }
    }
}
