import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// A settings pane: its title and its grouped form, scrolling when tall.
ScrollView {
    id: root

    property string title
    default property alias sections: column.data

    contentWidth: availableWidth

    ColumnLayout {
        id: column
        width: root.availableWidth - 48 * Theme.scale
        x: 24 * Theme.scale
        spacing: 20 * Theme.scale

        Text {
            text: root.title
            textFormat: Text.PlainText
            font: Theme.title2
            color: Theme.textColor
            Layout.topMargin: 20 * Theme.scale
        }
    }
}
