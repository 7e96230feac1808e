pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Nemba.Ui

// One device of the gateway: its symbol, name and state, then the host's buttons.
RowLayout {
    id: root

    property string title
    property string subtitle
    property string symbol: "iphone"
    default property alias actions: actionRow.data

    spacing: 10 * Theme.scale
    Layout.fillWidth: true

    Icon {
        objectName: "deviceSymbol"
        name: root.symbol
        color: Theme.secondaryTextColor
        size: 18 * Theme.scale
        Accessible.ignored: true
    }

    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true

        Text {
            objectName: "deviceTitle"
            text: root.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.fontAt(Theme.scale, "body", Font.Medium)
            color: Theme.textColor
            Layout.fillWidth: true
        }
        Text {
            objectName: "deviceSubtitle"
            text: root.subtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.caption
            color: Theme.secondaryTextColor
            Layout.fillWidth: true
        }
    }

    RowLayout {
        id: actionRow
        spacing: 8 * Theme.scale
    }
}
