pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// The frame of the add and edit dialogs: a title line, the caller's form rows
// (from the top, scrolling when the window is too short for them), a divider
// and the buttons. Modal; Escape cancels only when there is a cancel button
// (or confirms where asked to), Return confirms only while confirming is
// enabled. Closing is the caller's business.
Popup {
    id: root

    property string title
    property string confirmLabel: "Save"
    property bool isConfirmEnabled: true
    property string cancelLabel: "Cancel"
    property bool showsCancel: true
    // Without a cancel button: whether Escape confirms (a sheet whose one button closes it).
    property bool escapeConfirms: false
    // Above zero: exactly this wide.
    property real fixedWidth: 0
    // The editor is its window's content: no title line, no minimum height.
    property bool windowRoot: false
    default property alias content: form.data

    signal confirmed()
    signal cancelled()

    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    padding: 0
    width: root.fixedWidth > 0 ? root.fixedWidth : Math.max(460, implicitContentWidth)
    // Never taller than the window (its form scrolls inside, the buttons stay in reach).
    readonly property real roomHeight: root.parent ? root.parent.height - 2 * root.windowMargin : Infinity
    readonly property real windowMargin: root.windowRoot ? 0 : 12
    height: Math.min(root.roomHeight, root.windowRoot ? implicitContentHeight : Math.max(460, implicitContentHeight))

    background: Rectangle {
        color: Theme.windowColor
        radius: 10
        border.color: Theme.separatorColor
    }

    onOpened: {
        // No field starts focused; the confirm button takes the keys when it can.
        keys.forceActiveFocus();
        if (root.isConfirmEnabled)
            confirmButton.forceActiveFocus();
    }

    contentItem: FocusScope {
        id: keys
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight

        Keys.onEscapePressed: event => {
            if (root.showsCancel)
                root.cancelled();
            else if (root.escapeConfirms && root.isConfirmEnabled)
                root.confirmed();
        }
        Keys.onReturnPressed: event => {
            if (root.isConfirmEnabled)
                root.confirmed();
        }
        Keys.onEnterPressed: event => {
            if (root.isConfirmEnabled)
                root.confirmed();
        }

        ColumnLayout {
            id: column
            anchors.fill: parent
            spacing: 0

            Text {
                objectName: "sheetTitle"
                visible: !root.windowRoot
                text: root.title
                textFormat: Text.PlainText
                font: Theme.headline
                color: Theme.textColor
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 16
            }

            Flickable {
                id: formScroll
                objectName: "sheetFormScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                implicitWidth: form.implicitWidth + 40
                implicitHeight: formScroll.contentHeight
                contentWidth: width
                contentHeight: form.implicitHeight + 40
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: formScroll.contentHeight > formScroll.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                }

                ColumnLayout {
                    id: form
                    x: 20
                    y: 20
                    width: formScroll.width - 40
                    spacing: 12 * Theme.scale
                }
            }

            Rectangle {
                color: Theme.separatorColor
                implicitHeight: 1
                Layout.fillWidth: true
            }

            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                Layout.margins: 12

                Item { Layout.fillWidth: true }

                Button {
                    objectName: "sheetCancel"
                    visible: root.showsCancel
                    text: root.cancelLabel
                    Accessible.name: root.cancelLabel
                    onClicked: root.cancelled()
                }

                DefaultButton {
                    id: confirmButton
                    objectName: "sheetConfirm"
                    text: root.confirmLabel
                    enabled: root.isConfirmEnabled
                    Accessible.name: root.confirmLabel
                    onClicked: root.confirmed()
                }
            }
        }
    }
}
