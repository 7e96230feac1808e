pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// One stage of a setup run: a status symbol, the stage's name, a detail line when the status carries one.
RowLayout {
    id: root

    property string label
    // "done", "partial", "failed", "pending" or "running".
    property string status: "pending"
    property string detail

    spacing: 10 * Theme.scale
    Accessible.role: Accessible.StaticText
    Accessible.name: root.detail.length > 0 ? root.label + ", " + root.detail : root.label

    Item {
        implicitWidth: 18 * Theme.scale
        implicitHeight: 18 * Theme.scale

        BusyIndicator {
            objectName: "stageSpinner"
            anchors.centerIn: parent
            visible: root.status === "running"
            running: visible
            width: 16 * Theme.scale
            height: 16 * Theme.scale
        }
        Icon {
            objectName: "stageSymbol"
            anchors.centerIn: parent
            visible: root.status !== "running"
            name: root.status === "done" ? "checkmark.circle.fill"
                : root.status === "partial" ? "exclamationmark.triangle.fill"
                : root.status === "failed" ? "xmark.circle.fill" : "circle.dashed"
            color: root.status === "done" ? "#34c759"
                : root.status === "partial" ? "#ff9500"
                : root.status === "failed" ? "#ff3b30" : Theme.secondaryTextColor
        }
    }

    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true

        Text {
            objectName: "stageLabel"
            text: root.label
            textFormat: Text.PlainText
            font: Theme.body
            color: root.status === "pending" ? Theme.secondaryTextColor : Theme.textColor
            Layout.fillWidth: true
        }
        Text {
            objectName: "stageDetail"
            visible: root.detail.length > 0 && root.status !== "pending" && root.status !== "running"
            text: root.detail
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.caption
            color: root.status === "failed" ? "#ff3b30" : Theme.secondaryTextColor
            Layout.fillWidth: true
        }
    }
}
