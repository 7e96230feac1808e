pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Nemba.Ui

// The gateway's problems: each active warning in orange, then its failure in red.
ColumnLayout {
    id: root

    // {text, isFailure} per row.
    property var rows: []

    visible: root.rows.length > 0
    spacing: 6 * Theme.scale
    Layout.fillWidth: true

    Repeater {
        model: root.rows
        delegate: RowLayout {
            id: statusRow
            required property var modelData
            readonly property color tint: statusRow.modelData.isFailure ? (Theme.dark ? "#ff453a" : "#ff3b30")
                                                                        : (Theme.dark ? "#ff9f0a" : "#ff9500")
            objectName: statusRow.modelData.isFailure ? "gatewayFailure" : "gatewayWarning"
            spacing: 6 * Theme.scale
            Layout.fillWidth: true
            Icon {
                name: statusRow.modelData.isFailure ? "xmark.octagon.fill" : "exclamationmark.triangle.fill"
                color: statusRow.tint
                size: 14 * Theme.scale
                Accessible.ignored: true
                Layout.alignment: Qt.AlignTop
            }
            Text {
                text: statusRow.modelData.text
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: Theme.footnote
                color: statusRow.tint
                Layout.fillWidth: true
            }
        }
    }
}
