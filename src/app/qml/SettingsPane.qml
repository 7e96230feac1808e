import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// A settings pane: its grouped form, scrolling when tall. The window's bar shows its title.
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

        Item {
            implicitHeight: 4 * Theme.scale
        }
    }
}
