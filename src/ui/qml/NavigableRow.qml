pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Nemba.Ui

// A settings-list row that leads to a detail page: title, detail, optional badge and status dot.
RowLayout {
    id: root

    property string title
    property string detail
    property int detailLineLimit: 2
    property string badge
    property color status: "transparent"
    property bool showsStatus: false

    spacing: 10

    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true

        Text {
            objectName: "rowTitle"
            text: root.title
            textFormat: Text.PlainText
            font: Theme.fontAt(Theme.scale, "body", Font.Medium)
            color: Theme.textColor
            elide: Text.ElideRight
            Layout.fillWidth: true
        }

        Text {
            objectName: "rowDetail"
            text: root.detail
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryTextColor
            wrapMode: Text.Wrap
            maximumLineCount: root.detailLineLimit
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }

    Text {
        objectName: "rowBadge"
        visible: root.badge.length > 0
        text: root.badge
        textFormat: Text.PlainText
        font: Theme.caption
        color: Theme.secondaryTextColor
    }

    StatusDot {
        objectName: "rowStatus"
        visible: root.showsStatus
        color: root.status
        size: 8
    }
}
