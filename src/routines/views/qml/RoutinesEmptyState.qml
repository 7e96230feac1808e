import QtQuick
import QtQuick.Layouts
import Nemba.Ui

// A screen's centred explanation of why it shows nothing.
ColumnLayout {
    id: root

    property string title
    property string description

    spacing: 8 * Theme.scale

    Icon {
        name: "clock.arrow.circlepath"
        size: 32 * Theme.scale
        color: Theme.secondaryTextColor
        Layout.alignment: Qt.AlignHCenter
    }
    Text {
        objectName: "emptyTitle"
        text: root.title
        textFormat: Text.PlainText
        font: Theme.title3
        color: Theme.textColor
        Layout.alignment: Qt.AlignHCenter
    }
    Text {
        objectName: "emptyDescription"
        text: root.description
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.secondaryTextColor
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        Layout.maximumWidth: 360 * Theme.scale
        Layout.alignment: Qt.AlignHCenter
    }
}
