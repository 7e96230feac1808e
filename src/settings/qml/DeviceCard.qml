import QtQuick
import QtQuick.Layouts
import Nemba.Ui

// A device in the add-device sheet: its symbol, name and what is happening to it.
ColumnLayout {
    id: root

    property string symbol: "iphone"
    property string name
    property string subtitle
    property bool spins: false

    spacing: 10 * Theme.scale
    Layout.fillWidth: true
    Layout.minimumHeight: 280 * Theme.scale
    Layout.topMargin: 8 * Theme.scale
    Layout.bottomMargin: 8 * Theme.scale

    Item { Layout.fillHeight: true }
    Icon {
        name: root.symbol
        color: Theme.secondaryTextColor
        size: 44 * Theme.scale
        Accessible.ignored: true
        Layout.alignment: Qt.AlignHCenter
    }
    Text {
        objectName: "deviceCardName"
        text: root.name
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font: Theme.fontAt(Theme.scale, "title3", Font.DemiBold)
        color: Theme.textColor
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 6 * Theme.scale
        Layout.alignment: Qt.AlignHCenter
        SmallSpinner {
            visible: root.spins
        }
        Text {
            objectName: "deviceCardSubtitle"
            text: root.subtitle
            textFormat: Text.PlainText
            font: Theme.footnote
            color: Theme.secondaryTextColor
        }
    }
    Item { Layout.fillHeight: true }
}
