pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Nemba.Ui

// One group of a grouped form: a header, rows on a rounded surface, a footer.
ColumnLayout {
    id: root

    property string header
    property string footer
    default property alias rows: body.data

    spacing: 6 * Theme.scale
    Layout.fillWidth: true

    Text {
        visible: root.header.length > 0
        text: root.header
        textFormat: Text.PlainText
        font: Theme.fontAt(Theme.scale, "subheadline", Font.DemiBold)
        color: Theme.secondaryTextColor
        Layout.leftMargin: 4 * Theme.scale
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 2 * body.anchors.margins
        radius: 8 * Theme.scale
        color: Theme.surfaceColor
        border.color: Theme.separatorColor
        border.width: 1

        ColumnLayout {
            id: body
            anchors.fill: parent
            anchors.margins: 10 * Theme.scale
            spacing: 10 * Theme.scale
        }
    }

    Text {
        visible: root.footer.length > 0
        text: root.footer
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font: Theme.footnote
        color: Theme.secondaryTextColor
        Layout.fillWidth: true
        Layout.leftMargin: 4 * Theme.scale
    }
}
