import QtQuick
import Nemba.Ui
import Nemba.Settings

// The pairing code as selectable text: monospaced, wrapping at any character.
// A press selects the whole code for copying; a press elsewhere in the window
// lets go of the selection.
TextEdit {
    id: root

    property string code

    objectName: "pairingCodeText"
    text: root.code
    textFormat: TextEdit.PlainText
    readOnly: true
    selectByMouse: false
    wrapMode: TextEdit.WrapAnywhere
    font: Theme.fixedFontAt(Theme.scale, 11, Font.Normal, "monospaced")
    color: Theme.textColor
    selectionColor: Theme.accentColor
    Accessible.name: "Pairing code"

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.IBeamCursor
        onPressed: {
            root.forceActiveFocus();
            root.selectAll();
        }
    }

    OutsidePressMonitor {
        objectName: "pairingCodeMonitor"
        target: root
        onPressedOutside: {
            if (root.selectedText.length === 0)
                return;
            root.deselect();
            root.focus = false;
        }
    }
}
