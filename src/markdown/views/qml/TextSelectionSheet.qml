import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.Markdown

// The whole reply as one plain, selectable text in a window of its own.
Window {
    id: sheet

    required property string text
    required property var sheetStyle
    signal dismissed

    objectName: "textSelectionSheet"
    title: sheetStyle.title
    modality: Qt.WindowModal
    width: 640
    height: 680
    minimumWidth: 520
    minimumHeight: 480
    visible: true
    color: Theme.dark ? sheetStyle.backgroundDark : sheetStyle.backgroundLight

    onClosing: sheet.dismissed()
    // The first line is selected and the text focused once the window shows.
    Component.onCompleted: Qt.callLater(sheet.selectFirstLine)

    function selectFirstLine() {
        edit.select(0, SheetText.firstLineLength(sheet.text));
        edit.forceActiveFocus();
        sheet.requestActivate();
    }

    Item {
        id: header
        width: parent.width
        height: title.implicitHeight + 36

        Text {
            id: title
            anchors.centerIn: parent
            text: sheet.sheetStyle.title
            textFormat: Text.PlainText
            font: sheet.sheetStyle.titleFont
            color: Theme.dark ? sheet.sheetStyle.titleColorDark : sheet.sheetStyle.titleColorLight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ToolButton {
            objectName: "textSelectionClose"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            flat: true
            icon.source: "image://icon/xmark"
            icon.color: title.color
            Accessible.name: sheet.sheetStyle.closeLabel
            onClicked: sheet.dismissed()
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.dark ? sheet.sheetStyle.ruleColorDark : sheet.sheetStyle.ruleColorLight
        }
    }

    ScrollView {
        id: scroll
        anchors.top: header.bottom
        anchors.topMargin: 14
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        TextEdit {
            id: edit
            objectName: "textSelectionText"
            width: scroll.availableWidth
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            persistentSelection: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: sheet.text
            font: sheet.sheetStyle.bodyFont
            color: Theme.dark ? sheet.sheetStyle.bodyColorDark : sheet.sheetStyle.bodyColorLight
            selectionColor: Theme.selectedTextFill
            selectedTextColor: color
            // The body's preferred line height; a new text comes with plain paragraphs.
            onTextChanged: SheetText.applyLineSpacing(edit.textDocument, sheet.sheetStyle.bodyLineSpacing)
            Component.onCompleted: SheetText.applyLineSpacing(edit.textDocument, sheet.sheetStyle.bodyLineSpacing)
        }
    }
}
